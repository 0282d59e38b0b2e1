// What the lean library alone offers on a platform runtime service:
// illumination modes and face types as properties, facial landmarks and
// their groups, the gaze pair and the diagnostics and configuration-key
// commands, each against the lean PRP service peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kavri/kavri_internal.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/clients/velmo/config/config_fixture.h"

namespace kavri_test {
namespace {

// Appends to one of the fixed arrays of the connect response and advances its count. The count
// must be below the array's size beforehand, as the function does not compare it with N. T is
// deduced from the array and the value, so both need the same enum type.
template <class T, size_t N>
void add(T (&list)[N], uint32_t* count, T value) {
  list[(*count)++] = value;
}

// Connects as the base fixture does, then again with the lean entries added to the offering. The
// base setup has to come first, because the reconnect replaces the connection it made.
class LeanOperations : public ConfigOnPeer {
 protected:
  void SetUp() override {
    ConfigOnPeer::SetUp();
    reconnect_offering(lean_offering());
  }
  // Builds a fresh response on each call, so a test can take one, change a list and reconnect with
  // it, as the names test does. The entries are added to the base offering and do not replace it.
  static prp_command_device_connect_response_t lean_offering() {
    prp_command_device_connect_response_t r = offering();
    // Both name properties go into three lists, since the tests read, write and enumerate them.
    // The landmark groups below are only enumerated.
    for (prp_property_enum_t p : {PRP_PROPERTY_ENUM_FACE_TYPE, PRP_PROPERTY_ENUM_ILLUMINATION_MODE}) {
      add(r.property_gets, &r.property_get_count, p);
      add(r.property_sets, &r.property_set_count, p);
      add(r.property_enumerations, &r.property_enumeration_count, p);
    }
    add(r.property_enumerations, &r.property_enumeration_count, PRP_PROPERTY_ENUM_FACIAL_LANDMARK_GROUPS);
    for (prp_command_enum_t c : {PRP_COMMAND_ENUM_VALUE_PAIR_36, PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET,
                                 PRP_COMMAND_ENUM_CONFIGURATION_KEY_GET})
      add(r.commands, &r.command_count, c);
    add(r.streams, &r.stream_count, PRP_STREAM_ENUM_FACIAL_LANDMARKS_3D);
    // The gaze stream is offered on purpose: the gaze test expects a refusal all the same, which
    // then cannot come from a stream missing in this list.
    add(r.streams, &r.stream_count, PRP_STREAM_ENUM_GAZE);
    return r;
  }
};

using name_receiver_t = void (*)(const char*, void*);
// User data for on_name: the names in order of arrival, and the result of the device call tried
// during each delivery. The device is needed for that call.
struct Names {
  kavri_device_t* device;
  std::vector<std::string> names;
  std::vector<kavri_error_t> nested;
};
// Copies the name and then tries to read the face type from within the enumeration. The error is
// stored, not checked here, so that the test can compare all the results at once.
void on_name(const char* name, void* self) {
  auto* n = static_cast<Names*>(self);
  n->names.emplace_back(name);
  char current[64];
  n->nested.push_back(kavri_get_face_type(n->device, current));
}

// Illumination modes (property 30) and face types (property 29) behave alike.
struct NameProperty {
  const char* label;
  prp_property_enum_t property;
  // Pointers to members let one test body reach a different field for each row. Two are needed
  // because enumerated elements and property values are separate unions.
  prp_enumerable_name_t prp_enumerable_property_union_t::*element;
  prp_enumerable_name_t prp_property_union_t::*value;
  kavri_error_t (*enumerate)(kavri_device_t*, name_receiver_t, void*);
  kavri_error_t (*set)(kavri_device_t*, const char*);
  kavri_error_t (*get)(kavri_device_t*, char*);
};
// A further property of this kind needs only a row here, provided that lean_offering lists it for
// reading, writing and enumeration.
const NameProperty kNameProperties[] = {
    {"illumination mode", PRP_PROPERTY_ENUM_ILLUMINATION_MODE, &prp_enumerable_property_union_t::illumination_mode,
     &prp_property_union_t::illumination_mode, kavri_enumerate_illumination_modes, kavri_set_illumination_mode,
     kavri_get_illumination_mode},
    {"face type", PRP_PROPERTY_ENUM_FACE_TYPE, &prp_enumerable_property_union_t::face_type,
     &prp_property_union_t::face_type, kavri_enumerate_face_types, kavri_set_face_type, kavri_get_face_type},
};

// Runs the same steps for both rows: enumerate, write, read, then the refusals. The limit of 63
// characters and a terminator has to hold in each direction, whether the long text comes from the
// device or from the caller.
TEST_F(LeanOperations, NamesAreEnumeratedSetAndReadCutTo63Characters) {
  for (const NameProperty& p : kNameProperties) {
    SCOPED_TRACE(p.label);
    capture.clear();
    // Three names, the last filling all 64 bytes without a terminator.
    std::vector<prp_enumerable_property_union_t> elements(3);
    std::strcpy((elements[0].*p.element).text, "bright");
    // An empty name is a valid element: it is delivered as an empty string and does not end the
    // enumeration, so the third name still arrives.
    std::strcpy((elements[1].*p.element).text, "");
    std::memset((elements[2].*p.element).text, 'n', 64);
    ASSERT_TRUE(peer.set_enumeration(p.property, elements));
    Names seen{device, {}, {}};
    ASSERT_EQ(p.enumerate(device, on_name, &seen), KAVRI_ERROR_NO_ERROR) << log_text();
    EXPECT_EQ(seen.names, (std::vector<std::string>{"bright", "", std::string(63, 'n')}));
    EXPECT_EQ(seen.nested, std::vector<kavri_error_t>(3, KAVRI_ERROR_CALLBACK_IN_PROGRESS))
        << "a device call from the receiver is refused instead of waiting on the API mutex";
    EXPECT_EQ(lines_naming("kavri_property_enumerate"), 0u) << log_text();

    // A 70-character name is written as its first 63.
    peer.clear_events();
    // Nothing tells the caller about the cut: the call succeeds with 70 characters and the request
    // holds 63.
    ASSERT_EQ(p.set(device, std::string(70, 's').c_str()), KAVRI_ERROR_NO_ERROR) << log_text();
    const auto request = last_request();
    EXPECT_EQ(request->kind, static_cast<uint32_t>(p.property));
    EXPECT_EQ(std::string((request->payload.property.*p.value).text), std::string(63, 's'));

    // A stored value of 64 characters reads back as 63, terminated.
    prp_property_union_t value{};
    std::memset((value.*p.value).text, 'g', 64);
    set_value(p.property, value);
    char name[64];
    // The 0x7F filling holds no zero byte, so the terminator found at index 63 must have been
    // written by the read.
    std::memset(name, 0x7F, sizeof name);
    ASSERT_EQ(p.get(device, name), KAVRI_ERROR_NO_ERROR) << log_text();
    EXPECT_EQ(name[63], '\0');
    EXPECT_EQ(std::string(name), std::string(63, 'g'));

    capture.clear();
    EXPECT_EQ(p.enumerate(device, nullptr, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(p.set(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(p.get(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
    // One line for each null argument with a valid device, three together. The count stays at
    // three after the call with a null device.
    EXPECT_EQ(capture.lines().size(), 3u) << log_text();
    EXPECT_EQ(p.enumerate(nullptr, on_name, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(capture.lines().size(), 3u) << "a null device leaves no line";
  }
  // A property the device does not list as enumerable: 3, logged, nothing sent.
  prp_command_device_connect_response_t response = lean_offering();
  // Setting the count to 0 empties the list, even though the old entries are still in the array.
  // Reading and writing remain offered, so only enumeration is refused.
  response.property_enumeration_count = 0;
  reconnect_offering(response);
  for (const NameProperty& p : kNameProperties) {
    SCOPED_TRACE(p.label);
    capture.clear();
    EXPECT_EQ(p.enumerate(device, on_name, nullptr), KAVRI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(lines_naming("kavri_property_enumerate"), 1u) << log_text();
    EXPECT_EQ(capture.lines().size(), 1u) << log_text();
  }
  EXPECT_EQ(request_count(), 0u);
}

// A changed face type reaches the general notification callback as a string, while a changed
// illumination mode does not reach it at all.
TEST_F(LeanOperations, AFaceTypeChangeIsANotificationWithItsNameCut) {
  struct Seen {
    std::vector<kavri_notification_t> notifications;
    static void on(const kavri_notification_t* n, void* self) {
      static_cast<Seen*>(self)->notifications.push_back(*n);
    }
  } seen;
  // The callback is put straight into the device's table, which stores one generic function type
  // for different signatures, hence the cast. The function must be called through its real type
  // again, and `seen` must outlive its entry.
  device->callbacks.notifications = {reinterpret_cast<kavri_generic_callback_t>(&Seen::on), &seen};
  prp_property_union_t face{};
  std::memset(face.face_type.text, 'f', sizeof face.face_type.text);  // 64 bytes, no terminator
  prp_property_union_t mode{};
  std::strcpy(mode.illumination_mode.text, "dim");
  // The illumination mode is sent first, so that by the time the face type arrives a notification
  // for the mode would have been seen. A size of exactly one then shows that there was none.
  send({peer.notification(PRP_PROPERTY_ENUM_ILLUMINATION_MODE, mode),  // produces nothing
        peer.notification(PRP_PROPERTY_ENUM_FACE_TYPE, face)});
  ASSERT_TRUE(pump_until([&] { return !seen.notifications.empty(); })) << log_text();
  ASSERT_EQ(seen.notifications.size(), 1u);
  EXPECT_EQ(seen.notifications[0].type, KAVRI_NOTIFICATION_TYPE_FACE_TYPE_CHANGED);
  EXPECT_EQ(seen.notifications[0].value_type, KAVRI_NOTIFICATION_VALUE_TYPE_STRING);
  EXPECT_EQ(std::string(seen.notifications[0].value.string), std::string(63, 'f'));
}

// Sends one group with absent entries and one with 40 present ones, to check how each kind comes
// out in the wider public structure.
TEST_F(LeanOperations, FacialLandmarkGroupsWidenTheirEntries) {
  std::vector<prp_enumerable_property_union_t> elements(2);
  elements[0].facial_landmark_group.group_id = 7;  // every entry absent
  prp_enumerable_facial_landmark_group_t& full = elements[1].facial_landmark_group;
  full.group_id = 0xABCD;
  // Entry 39, for example, has kind 4, value 139 and second value 0xFFFFFFF7. The second values
  // have their top bit set, so treating them as signed while widening would show.
  for (uint32_t i = 0; i < 40; ++i) full.entries[i] = {true, i % 7, 100 + i, 0xFFFFFFF0u + i % 16};
  for (int i = 0; i < 200; i += 3) full.flags[i] = true;
  ASSERT_TRUE(peer.set_enumeration(PRP_PROPERTY_ENUM_FACIAL_LANDMARK_GROUPS, elements));
  struct Groups {
    kavri_device_t* device;
    std::vector<kavri_facial_landmark_group_t> groups;
    std::vector<kavri_error_t> nested;
  } seen{device, {}, {}};
  ASSERT_EQ(kavri_facial_landmarks_groups_enumerate(
                device,
                [](const kavri_facial_landmark_group_t* group, void* self) {
                  auto* s = static_cast<Groups*>(self);
                  s->groups.push_back(*group);
                  // The device call tried here is a command and not a property read, and it is
                  // refused during the enumeration just the same.
                  s->nested.push_back(kavri_diagnostics_dump_images(s->device, 1, 2));
                },
                &seen),
            KAVRI_ERROR_NO_ERROR)
      << log_text();
  ASSERT_EQ(seen.groups.size(), 2u);
  EXPECT_EQ(seen.nested, std::vector<kavri_error_t>(2, KAVRI_ERROR_CALLBACK_IN_PROGRESS));
  EXPECT_EQ(seen.groups[0].group_id, 7u);
  for (const kavri_facial_landmark_group_entry_t& e : seen.groups[0].entries) {
    EXPECT_EQ(e.present, 0u);
    // An absent entry gets the kind 0x7FFFFFFF and not 0, because 0 is a kind that present entries
    // use: in the full group entries 0, 7, 14 and so on have it.
    EXPECT_EQ(e.kind, 0x7FFFFFFFu);
    EXPECT_EQ(e.value_1, 0u);
    EXPECT_EQ(e.value_2, 0u);
  }
  const kavri_facial_landmark_group_t& g = seen.groups[1];
  EXPECT_EQ(g.group_id, 0xABCDu);
  for (uint32_t i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g.entries[i].present, 1u);
    EXPECT_EQ(g.entries[i].kind, i % 7);
    EXPECT_EQ(g.entries[i].value_1, 100 + i);
    EXPECT_EQ(g.entries[i].value_2, 0xFFFFFFF0u + i % 16);
  }
  // Each flag becomes the number 1 or 0. Every third one was set, and the loop covers all 200, the
  // cleared ones included.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(g.flags[i], i % 3 == 0 ? 1u : 0u) << i;
}

// Follows three records from subscription to callback. The subscription must first ask the device
// to start this stream, and the records must then arrive in the order they were sent.
TEST_F(LeanOperations, FacialLandmarksArriveInOrderWithWidenedBytesAndHostTime) {
  Received<kavri_facial_landmarks_3d_t> received;
  ASSERT_EQ(kavri_facial_landmarks_3d_subscribe(device, &Received<kavri_facial_landmarks_3d_t>::callback, &received),
            KAVRI_ERROR_NO_ERROR)
      << log_text();
  const auto start = last_request();
  EXPECT_EQ(start->kind, static_cast<uint32_t>(PRP_COMMAND_ENUM_STREAM_START));
  EXPECT_EQ(start->payload.command_request.stream_start, PRP_STREAM_ENUM_FACIAL_LANDMARKS_3D);
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < 3; ++k) {
    prp_stream_union_t record{};
    prp_stream_facial_landmarks_3d_t& p = record.facial_landmarks_3d;
    p.timestamp = 1000000 + k;
    // Only the middle record has the flag set, so a flag that stuck from one record to the next
    // would be noticed.
    p.flag = static_cast<uint8_t>(k == 1 ? 1 : 0);
    p.first_group[0] = 1.5f * k;
    p.second_group[2] = -2.0f;
    // Validity alternates along the points and flips from record to record. In record 1, point 37
    // has validity 0 and position (37, 1, 0.25), so a mixed-up record or index gives a different
    // number.
    for (int i = 0; i < 200; ++i) p.landmarks[i] = {static_cast<uint8_t>((i + k) % 2), {float(i), float(k), 0.25f}};
    frames.push_back(peer.stream_package(PRP_STREAM_ENUM_FACIAL_LANDMARKS_3D, record));
    // An empty package means that the peer could not build the record. Stopping here avoids
    // waiting for a record that was never sent.
    ASSERT_FALSE(frames.back().empty());
  }
  send(frames);
  ASSERT_TRUE(pump_until([&] { return received.records.size() == 3; })) << log_text();
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const kavri_facial_landmarks_3d_t& r = received.records[k];
    EXPECT_EQ(r.device_time_stamp, 1000000 + k);
    // The record keeps the device's time and also carries the host's, which is the device's plus
    // the offset.
    EXPECT_EQ(r.system_time_stamp, 1000000 + k + offset());
    EXPECT_EQ(r.flag, k == 1 ? 1u : 0u);
    EXPECT_EQ(r.first_group[0], 1.5f * k);
    EXPECT_EQ(r.second_group[2], -2.0f);
    // A step of 37 visits points 0, 37, 74, 111, 148 and 185. The step is odd, so both validity
    // values are checked in each record.
    for (int i = 0; i < 200; i += 37) {
      EXPECT_EQ(r.landmarks[i].validity, static_cast<uint32_t>((i + k) % 2));
      EXPECT_EQ(r.landmarks[i].position_xyz[0], float(i));
      EXPECT_EQ(r.landmarks[i].position_xyz[1], float(k));
    }
  }
  ASSERT_EQ(kavri_facial_landmarks_3d_unsubscribe(device), KAVRI_ERROR_NO_ERROR);
  capture.clear();
  EXPECT_EQ(kavri_facial_landmarks_3d_unsubscribe(device), KAVRI_ERROR_NOT_SUBSCRIBED);
  EXPECT_EQ(lines_naming("kavri_facial_landmarks_3d_unsubscribe"), 1u) << log_text();
}

// The refusal is decided within the library: it is logged once and no request reaches the peer,
// although the fixture offers the gaze stream.
TEST_F(LeanOperations, GazeOverAServiceIsNotSupportedAndSendsNothing) {
  capture.clear();
  EXPECT_EQ(kavri_gaze_subscribe(device, [](const kavri_gaze_point_t*, void*) {}, nullptr),
            KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(lines_naming("kavri_gaze_subscribe"), 1u) << log_text();
  // The refused call must leave no half-made subscription behind, so there is nothing to remove.
  EXPECT_EQ(kavri_gaze_unsubscribe(device), KAVRI_ERROR_NOT_SUBSCRIBED);
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(LeanOperations, DiagnosticsAndConfigurationKeyCommands) {
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_VALUE_PAIR_36, PRP_ERROR_ENUM_NO_ERROR, {}));
  // Both numbers are sent as unsigned 32-bit words: -3 keeps its bits and becomes 0xFFFFFFFD, and
  // 70000 would not survive a cut to 16 bits.
  ASSERT_EQ(kavri_diagnostics_dump_images(device, -3, 70000), KAVRI_ERROR_NO_ERROR) << log_text();
  auto request = last_request();
  EXPECT_EQ(request->kind, static_cast<uint32_t>(PRP_COMMAND_ENUM_VALUE_PAIR_36));
  EXPECT_EQ(request->payload.command_request.value_pair_36.value_1, 0xFFFFFFFDu);
  EXPECT_EQ(request->payload.command_request.value_pair_36.value_2, 70000u);

  std::string block(3000, '\0');
  // As 7 is odd, 256 successive bytes take each value once, and zeros appear at 0, 256, 512 and so
  // on. Code that treated the block as text would stop at the first byte.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  prp_command_response_union_t answer{};
  answer.diagnostics_data_get = {block.data(), block.size()};
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET, PRP_ERROR_ENUM_NO_ERROR, answer));
  std::vector<std::string> data;
  ASSERT_EQ(kavri_diagnostics_get_data(
                device, 5,
                [](const void* bytes, size_t size, void* self) {
                  // The string is built from pointer and size, which keeps the zero bytes. Each
                  // call adds an element, so the comparison below also requires the block to
                  // arrive whole and in a single call.
                  static_cast<std::vector<std::string>*>(self)->emplace_back(static_cast<const char*>(bytes), size);
                },
                &data),
            KAVRI_ERROR_NO_ERROR)
      << log_text();
  EXPECT_EQ(data, std::vector<std::string>{block});
  EXPECT_EQ(last_request()->payload.command_request.diagnostics_data_get, 5u);

  answer = {};
  // The answer fills its field without a terminator. The caller's 512 bytes must therefore receive
  // 511 characters and a terminator of the library's own.
  std::memset(answer.configuration_key_get.text, 'v', sizeof answer.configuration_key_get.text);
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CONFIGURATION_KEY_GET, PRP_ERROR_ENUM_NO_ERROR, answer));
  unsigned char value[512];
  std::memset(value, 0x7F, sizeof value);
  // The output buffer comes before the key. The key is cut like the value: 600 characters go in
  // and 511 are sent.
  ASSERT_EQ(kavri_get_configuration_key(device, value, std::string(600, 'k').c_str()), KAVRI_ERROR_NO_ERROR)
      << log_text();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value)), std::string(511, 'v'));
  EXPECT_EQ(std::string(last_request()->payload.command_request.configuration_key_get.text), std::string(511, 'k'));

  // Own checks: 8, two lines, nothing sent, the buffer untouched.
  peer.clear_events();
  capture.clear();
  // Filled again because the read above left its text here. An unchanged first byte then shows
  // that the refused call wrote nothing, not even an empty string.
  std::memset(value, 0x7F, sizeof value);
  EXPECT_EQ(kavri_get_configuration_key(device, value, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(value[0], 0x7F);
  EXPECT_EQ(lines_naming("kavri_get_configuration_key"), 2u) << log_text();
  EXPECT_EQ(kavri_diagnostics_get_data(device, 0, nullptr, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_diagnostics_dump_images(nullptr, 0, 0), KAVRI_ERROR_INVALID_PARAMETER);
  // Two of the four lines come from the null key above, the other two from the two calls after it,
  // one with a null callback and one with a null device.
  EXPECT_EQ(capture.lines().size(), 4u) << log_text();
  EXPECT_EQ(request_count(), 0u);
}

}  // namespace
}  // namespace kavri_test
