// The single internal stream pairs against the peer: each starts and stops
// its own PRP stream and delivers its record from a package; refusals are
// logged in the pair's name too.
#include <cstring>
#include <string>
#include <vector>

#include "kavri/kavri_internal.h"
#include "tests/clients/velmo/internal/internal_fixture.h"
#include "tests/clients/velmo/streams/stream_commands.h"

namespace {

using kavri_test::CommandAndId;
using kavri_test::InternalOnPeer;
using kavri_test::starts_and_stops;

// Nonzero on purpose: the rest of the package and Calls::first_word both start at zero, so finding
// this number in a record proves it came from the package.
constexpr int64_t kDeviceTime = 123456789;

// Every record's callback: counts the calls and keeps the record's first eight bytes.
struct Calls {
  int count = 0;
  // Keeps its zero until on_record runs.
  int64_t first_word = 0;
};
// Stands in for every callback type in the table, since each one takes a record pointer and the
// subscriber's own pointer. The copy needs at least eight readable bytes in the record, and memcpy
// spares any assumption about its type or alignment.
void on_record(const void* record, void* self) {
  auto* calls = static_cast<Calls*>(self);
  ++calls->count;
  std::memcpy(&calls->first_word, record, sizeof calls->first_word);
}

// One row of the table: the two calls under test, the PRP stream they must drive, and how the
// record can be checked.
struct Pair {
  const char* name;
  // The Calls pointer is handed through as the callback's user pointer, so each round counts into
  // its own object.
  kavri_error_t (*subscribe)(kavri_device_t*, Calls*);
  kavri_error_t (*unsubscribe)(kavri_device_t*);
  prp_stream_enum_t stream;
  bool device_time_first;  // the record opens with the package's own time stamp
};

// Builds a row from one name, so the logged name, the two functions and the PRP stream cannot
// drift apart. PAIR(device_log, ..., DEVICE_LOG, false) yields "kavri_device_log",
// kavri_device_log_subscribe, kavri_device_log_unsubscribe and PRP_STREAM_ENUM_DEVICE_LOG. The
// lambda captures nothing, which lets it convert to the plain function pointer in Pair.
#define PAIR(name, callback_type, stream, device_time_first)                                       \
  Pair {                                                                                           \
    "kavri_" #name,                                                                                \
        [](kavri_device_t* d, Calls* c) {                                                          \
          return kavri_##name##_subscribe(d, reinterpret_cast<callback_type>(&on_record), c);      \
        },                                                                                         \
        kavri_##name##_unsubscribe, PRP_STREAM_ENUM_##stream, device_time_first                    \
  }

// A row marked false still has its delivery counted, but its first word is not compared.
const Pair kPairs[] = {
    PAIR(low_frequency_head_rotation, kavri_low_frequency_head_pose_callback_t, LOW_FREQUENCY_HEAD_ROTATION, false),
    PAIR(low_frequency_head_position, kavri_low_frequency_head_pose_callback_t, LOW_FREQUENCY_HEAD_POSITION, false),
    PAIR(multiple_faces, kavri_multiple_faces_callback_t, MULTIPLE_FACES, true),
    PAIR(image_collection, kavri_image_collection_callback_t, IMAGE_COLLECTION, true),
    PAIR(wearable_limited_image, kavri_wearable_limited_image_callback_t, WEARABLE_LIMITED_IMAGE, false),
    PAIR(proximity_data_collection, kavri_proximity_data_collection_callback_t, PROXIMITY_DATA_COLLECTION, true),
    PAIR(wearable_entrance_pupil_position, kavri_wearable_entrance_pupil_position_callback_t,
         WEARABLE_ENTRANCE_PUPIL_POSITION, true),
    PAIR(wearable_diagnostics_image, kavri_wearable_image_callback_t, WEARABLE_DIAGNOSTICS_IMAGE, true),
    PAIR(wearable_image, kavri_wearable_image_callback_t, WEARABLE_IMAGE, true),
    PAIR(device_log, kavri_device_log_callback_t, DEVICE_LOG, false),
    PAIR(absolute_eye_openness, kavri_absolute_eye_openness_callback_t, ABSOLUTE_EYE_OPENNESS, true),
    PAIR(diagnostics_image, kavri_diagnostics_image_callback_t, DIAGNOSTICS_IMAGE, true),
};

using InternalStreams = InternalOnPeer;

TEST_F(InternalStreams, EveryPairStartsItsStreamAndDeliversItsRecord) {
  prp_command_device_connect_response_t response = internal_device();
  // The streams must be listed before create(), so this test sets its own response instead of
  // calling create_internal().
  for (const Pair& pair : kPairs) response.streams[response.stream_count++] = pair.stream;
  ASSERT_TRUE(peer.set_connect_response(response));
  create();
  for (const Pair& pair : kPairs) {
    SCOPED_TRACE(pair.name);
    // Cleared for each pair, so the comparison at the end of the round sees one start and one stop
    // and nothing from earlier rounds.
    peer.clear_events();
    Calls calls;
    ASSERT_EQ(pair.subscribe(device, &calls), KAVRI_ERROR_NO_ERROR) << log_text();
    prp_stream_union_t package;
    // Clears the whole union, whichever member the stream uses, so fields the test does not set
    // are zero.
    std::memset(&package, 0, sizeof package);
    // Every package but the device log opens with its time stamp.
    if (pair.stream != PRP_STREAM_ENUM_DEVICE_LOG) std::memcpy(&package, &kDeviceTime, sizeof kDeviceTime);
    send({peer.stream_package(pair.stream, package)});
    ASSERT_TRUE(pump_until([&] { return calls.count > 0; })) << log_text();
    // The pump stops at the first call or later, so the exact count is checked separately to catch
    // a double delivery.
    EXPECT_EQ(calls.count, 1);
    if (pair.device_time_first) {
      EXPECT_EQ(calls.first_word, kDeviceTime);
    }
    ASSERT_EQ(pair.unsubscribe(device), KAVRI_ERROR_NO_ERROR) << log_text();
    const std::vector<CommandAndId> expected = {{PRP_COMMAND_ENUM_STREAM_START, pair.stream},
                                                {PRP_COMMAND_ENUM_STREAM_STOP, pair.stream}};
    EXPECT_EQ(starts_and_stops(peer), expected);
  }
  // Starts at the opposite of the expected answer, which shows that the call really wrote its
  // result.
  kavri_supported_t supported = KAVRI_SUPPORTED;
  EXPECT_EQ(kavri_internal_stream_supported(device, KAVRI_INTERNAL_STREAM_NONE, &supported), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(supported, KAVRI_NOT_SUPPORTED) << "internal stream 12 on a device that lists every stream";
}

TEST_F(InternalStreams, RefusalsAreLoggedInThePairsName) {
  create_internal();
  Calls calls;
  EXPECT_EQ(kavri_wearable_image_subscribe(nullptr, reinterpret_cast<kavri_wearable_image_callback_t>(&on_record),
                                           &calls),
            KAVRI_ERROR_INVALID_PARAMETER);
  // With no device there is no log to write to, so this refusal shows up in the return value
  // alone.
  EXPECT_TRUE(capture.lines().empty()) << log_text();
  // The device does not list PRP stream 31.
  EXPECT_EQ(kavri_wearable_image_subscribe(device, reinterpret_cast<kavri_wearable_image_callback_t>(&on_record),
                                           &calls),
            KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(two_lines_naming("kavri_wearable_image_subscribe", KAVRI_ERROR_NOT_SUPPORTED)) << log_text();
  // two_lines_naming wants exactly two failure lines, so those of the previous refusal have to go
  // first.
  capture.clear();
  EXPECT_EQ(kavri_absolute_eye_openness_subscribe(device, nullptr, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(two_lines_naming("kavri_absolute_eye_openness_subscribe", KAVRI_ERROR_INVALID_PARAMETER))
      << log_text();
  // Covers the three refusals together: none of them got as far as a request to the peer.
  EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
