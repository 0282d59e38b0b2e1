// The tracker's device operations against the simulated legacy eye tracker:
// every member's request as the peer logs it, its result and its record; the
// request bytes of four members written by hand; the protocol gate, the
// argument checks, the parsing of answers, the calibration machine, and
// what the device sends before its answers.
#include "clients/velmo/src/core/legacy_vlp/tracker_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/clients/velmo/legacy_vlp/tracker_fixture.h"
#include "tests/clients/velmo/legacy_vlp/tracker_receivers.h"

namespace kavri_test {
namespace {

using Bytes = std::vector<uint8_t>;

// What the peer logged since `from`: requests, and the bytes of the answers.
struct Logged {
  // Request ids in the order the peer received them. since() fills both vectors in one pass, so
  // payloads[i] holds the bytes of the request whose id is messages[i].
  std::vector<uint32_t> messages;
  std::vector<Bytes> payloads;
};

// Adds a way to ask what one step put on the wire: mark() before the step, since() after it, and
// answered() for what the peer wrote back. The peer's log covers the whole connection, so a test
// that skips mark() sees the earlier requests too.
class TrackerOperationsTest : public TrackerTest {
 protected:
  // The version has to be set before connect(): reading the protocol version later sends no
  // request, so the client works from what it learned while connecting.
  void connect_at(uint32_t version) {
    ASSERT_TRUE(peer_.set_version(version));
    connect();
  }
  // An index into the peer's request log, equal to the number of requests so far. Passing it to
  // since() leaves out everything sent earlier, the connection's own requests included.
  size_t mark() { return peer_.requests().size(); }
  Logged since(size_t from) {
    Logged logged;
    // One copy of the log serves the loop bound and the elements, so both describe the same
    // moment. When nothing was sent after `from`, the loop does not run and both vectors stay
    // empty.
    const auto requests = peer_.requests();
    for (size_t i = from; i < requests.size(); ++i) {
      logged.messages.push_back(requests[i].message_id);
      logged.payloads.push_back(requests[i].bytes);
    }
    return logged;
  }
  // The bytes the peer wrote for the answer to the latest request of `message`.
  Bytes answered(uint32_t message) {
    // Each match overwrites the one before, so the last answer in the log wins. Without any answer
    // to `message` the result is empty, which fails the comparisons made with it.
    Bytes found;
    for (const auto& event : peer_.events())
      if (event.kind == LegacyPeerEventKind::answered && event.message_id == message) found = event.bytes;
    return found;
  }
};

// The bytes start with the two-byte prefix, so the result compares whole with a logged request:
// u32(1) gives 2 + 1 + 4 + 4 = 11 bytes. A comparison against a part of a request has to drop the
// first two.
Bytes payload(const LegacyPayload& fields) { return fields.bytes(); }

// Receivers that collect what they are given.
void collect_blob(const void* data, size_t length, void* user) {
  auto* out = static_cast<Bytes*>(user);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // assign replaces what an earlier call left, so one Bytes can serve several rows of a table. If
  // a member handed its data over in pieces, only the last piece would remain and the comparison
  // would fail.
  out->assign(bytes, bytes + length);
}
// Appends, and copies the text into a std::string so that it outlives the call. A vector used for
// a second listing has to be cleared first.
void collect_text(const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); }
// Flattens each pair into two neighbouring elements, output first: (120, 60) and then (60, 30)
// become {120, 60, 60, 30}.
void collect_pair(uint32_t output, uint32_t paired, void* user) {
  static_cast<std::vector<uint32_t>*>(user)->insert(static_cast<std::vector<uint32_t>*>(user)->end(), {output, paired});
}
void collect_float(float value, void* user) { static_cast<std::vector<float>*>(user)->push_back(value); }
// Copies the whole record, since the pointer belongs to the caller and is not kept. It appends
// like collect_text, so a second listing needs a cleared vector.
void collect_extension(const tracker_extension_t* extension, void* user) {
  static_cast<std::vector<tracker_extension_t>*>(user)->push_back(*extension);
}

// ---- Every member against the device, in an order that shows its state.

TEST_F(TrackerOperationsTest, MembersAgainstTheDevice) {
  // The rows below share this one connection and the locals that follow. A set row leaves the
  // device in the state the next get row expects, so moving, adding or dropping a row can change
  // what later rows must see.
  connect();
  tracker_device_info_t info{};
  tracker_display_area_t area{};
  // Differs from the area the device starts with (top left x is -2 here and -1 there), so the row
  // that reads it back cannot pass on the old value. The coordinates are exact in binary, which
  // lets that row compare the structs with memcmp.
  const tracker_display_area_t new_area{{-2, 1, 0.5f}, {2, 1, 0.5f}, {-2, -1, 0.5f}};
  tracker_lens_configuration_t lens{};
  const tracker_lens_configuration_t new_lens{{0.25f, 0, 1}, {-0.25f, 0, 1}};
  tracker_track_box_t box{};
  char name[TRACKER_NAME_SIZE] = {};
  tracker_geometry_mounting_t mounting{};
  tracker_device_properties_t properties{};
  tracker_device_status_t status{};
  tracker_capabilities_t capabilities{};
  uint8_t key[TRACKER_CONFIGURATION_KEY_SIZE] = {};
  uint32_t word = 0, output = 0, paired = 0;
  tracker_enabled_eye_t eye = 0;
  std::vector<std::string> texts;
  std::vector<uint32_t> pairs;
  std::vector<tracker_extension_t> extensions;
  Bytes blob;
  uint8_t command[] = {1, 2, 3, 4, 5};
  // One step of the table: the loop at the end runs `call`, compares the requests it caused, and
  // then runs `check` on the locals that the call filled.
  struct Row {
    const char* name;
    std::function<tracker_error_t()> call;
    // The complete list of requests the call may cause, in order. A low-blink member needs two
    // entries, 1800 and then its own message; a request too many fails the row just as a missing
    // one does.
    std::vector<uint32_t> messages;
    // Left empty, the payload is not compared at all, so an empty value here does not claim that
    // the request had no fields.
    Bytes fields;  // of the last request
    std::function<void()> check;
  };
  // The lambdas capture by reference, so a check sees what the calls before it wrote, and a local
  // reused by several rows (word, name, blob) holds the value of the latest one.
  const std::vector<Row> rows = {
      {"device info",
       [&] { return tracker_get_device_info(tracker_, &info); },
       {1420},
       {},
       [&] {
         EXPECT_STREQ(info.serial_number, "SIM-0001");
         EXPECT_STREQ(info.model, "simulated");
         EXPECT_STREQ(info.generation, "gen 1");
         EXPECT_STREQ(info.firmware_version, "1.2.3");
       }},
      {"display area",
       [&] { return tracker_get_display_area(tracker_, &area); },
       {1430},
       {},
       [&] {
         // The struct started as zeros, so these values can only come from the answer. One is from
         // the first corner and one from the last, which covers both ends of the record.
         EXPECT_EQ(area.top_left.x, -1.0f);
         EXPECT_EQ(area.bottom_left.y, -1.0f);
       }},
      {"set display area",
       [&] { return tracker_set_display_area(tracker_, &new_area); },
       {1440},
       payload(LegacyPayload().point3d(-2, 1, 0.5).point3d(2, 1, 0.5).point3d(-2, -1, 0.5).list(0, 12345)),
       [] {}},
      {"display area stored",
       [&] { return tracker_get_display_area(tracker_, &area); },
       {1430},
       {},
       [&] { EXPECT_EQ(0, std::memcmp(&area, &new_area, sizeof area)); }},
      {"display area writable",
       [&] { return tracker_display_area_writable(tracker_, &word); },
       {1460},
       {},
       [&] { EXPECT_EQ(word, 1u); }},
      {"set lens",
       [&] { return tracker_set_lens_configuration(tracker_, &new_lens); },
       {1470},
       payload(LegacyPayload().point3d(0.25, 0, 1).point3d(-0.25, 0, 1)),
       [] {}},
      {"lens",
       [&] { return tracker_get_lens_configuration(tracker_, &lens); },
       {1480},
       {},
       [&] {
         // The two x values have opposite signs, so a mix-up of the two points would show.
         EXPECT_EQ(lens.first.x, 0.25f);
         EXPECT_EQ(lens.second.x, -0.25f);
       }},
      {"lens writable",
       [&] { return tracker_lens_configuration_writable(tracker_, &word); },
       {1485},
       {},
       [&] { EXPECT_EQ(word, 1u); }},
      {"track box",
       [&] { return tracker_get_track_box(tracker_, &box); },
       {1400},
       {},
       [&] {
         // Points 0 and 7 have different depths, 50 and 70, so coordinates read from the wrong
         // place in the answer do not pass by chance.
         EXPECT_EQ(box.points[0].z, 50.0f);
         EXPECT_EQ(box.points[7].x, 1.0f);
         EXPECT_EQ(box.points[7].z, 70.0f);
       }},
      {"set name",
       [&] { return tracker_set_device_name(tracker_, "lab tracker"); },
       {1710},
       payload(LegacyPayload().text("lab tracker")),
       [] {}},
      {"name",
       [&] { return tracker_get_device_name(tracker_, &name); },
       {1700},
       {},
       [&] { EXPECT_STREQ(name, "lab tracker"); }},
      {"geometry",
       [&] { return tracker_get_geometry_mounting(tracker_, &mounting); },
       {2110},
       {},
       [&] {
         EXPECT_EQ(mounting.first, 1u);
         EXPECT_EQ(mounting.third, 1.5f);
         EXPECT_EQ(mounting.fifth.y, 1.0f);
       }},
      {"properties",
       [&] { return tracker_get_properties(tracker_, &properties); },
       {1330},
       {},
       [&] {
         EXPECT_STREQ(properties.device_class, "ET");
         EXPECT_EQ(properties.device_class_valid, 1);
         // The valid flag tells a property that was reported as false (value 0, valid 1) from one
         // for which no value was stored, such as flag_1 below (valid 0). The value alone is 0 in
         // both cases.
         EXPECT_EQ(properties.gaze_hid_enabled, 0);
         EXPECT_EQ(properties.gaze_hid_enabled_valid, 1);
         EXPECT_EQ(properties.flag_1_valid, 0);
       }},
      {"capabilities",
       [&] { return tracker_get_capabilities(tracker_, &capabilities); },
       {1350},
       {},
       [&] {
         // Entries 0 and 4 are set and the other four are clear, so an off-by-one in the index of
         // a capability would fail the comparison of the 24 bytes.
         const uint32_t expected[6] = {1, 0, 0, 0, 1, 0};
         EXPECT_EQ(0, std::memcmp(capabilities.flags, expected, sizeof expected));
       }},
      {"configuration key",
       [&] { return tracker_get_configuration_key(tracker_, key, "gain"); },
       {1310},
       payload(LegacyPayload().text("gain")),
       [&] { EXPECT_STREQ(reinterpret_cast<const char*>(key), "value of gain"); }},
      {"set frequencies",
       [&] { return tracker_set_frequencies(tracker_, 240, 120); },
       {1660},
       payload(LegacyPayload().u32_pair(120, 240)),
       [] {}},
      {"frequencies",
       [&] { return tracker_get_frequencies(tracker_, &output, &paired); },
       {1650},
       {},
       [&] {
         // The row above passed output 240 and paired 120, and its payload carries them as (120,
         // 240), paired first. Getting 240 back as output shows that the request and the answer
         // use the same swapped order.
         EXPECT_EQ(output, 240u);
         EXPECT_EQ(paired, 120u);
       }},
      {"enumerate frequencies",
       [&] { return tracker_enumerate_frequencies(tracker_, collect_pair, &pairs); },
       {1670},
       {},
       [&] {
         // Two pairs, (120, 60) and (60, 30), each flattened with the output frequency first by
         // collect_pair.
         EXPECT_EQ(pairs, (std::vector<uint32_t>{120, 60, 60, 30}));
       }},
      {"single frequency below its version",
       [&] {
         // The loop accepts nothing but TRACKER_ERROR_NO_ERROR, so this lambda turns the expected
         // refusal into success and any other result, success included, into an error. The row
         // still lists message 1610: the request is sent, and the refusal comes from the answer
         // rather than from a check before sending.
         float frequency = 0;
         return tracker_get_output_frequency(tracker_, &frequency) == TRACKER_ERROR_NOT_SUPPORTED
                    ? TRACKER_ERROR_NO_ERROR
                    : TRACKER_ERROR_INTERNAL;
       },
       {1610},
       {},
       [] {}},
      {"set low blink",
       [&] { return tracker_set_lowblinkmode(tracker_, 2); },
       {1800, 1930},
       payload(LegacyPayload().u32(2)),
       [] {}},
      {"low blink",
       [&] { return tracker_get_lowblinkmode(tracker_, &word); },
       {1800, 1920},
       {},
       [&] { EXPECT_EQ(word, 2u); }},
      {"set illumination",
       [&] { return tracker_set_illumination_mode(tracker_, "bright"); },
       {2020},
       payload(LegacyPayload().text("bright")),
       [] {}},
      {"illumination",
       [&] { return tracker_get_illumination_mode(tracker_, &name); },
       {2010},
       {},
       [&] { EXPECT_STREQ(name, "bright"); }},
      {"illumination modes",
       [&] {
         // collect_text appends and this vector also serves the face types further down, so each
         // listing starts from an empty one.
         texts.clear();
         return tracker_enumerate_illumination_modes(tracker_, collect_text, &texts);
       },
       {2030},
       {},
       [&] {
         EXPECT_EQ(texts, (std::vector<std::string>{"default", "bright"}));
       }},
      {"set face type",
       [&] { return tracker_set_face_type(tracker_, "other"); },
       {3310},
       payload(LegacyPayload().text("other")),
       [] {}},
      {"face type",
       [&] { return tracker_get_face_type(tracker_, &name); },
       {3300},
       {},
       [&] { EXPECT_STREQ(name, "other"); }},
      {"face types",
       [&] {
         // Without this, the two illumination modes would still stand in front of the face types
         // and the comparison would see four texts.
         texts.clear();
         return tracker_enumerate_face_types(tracker_, collect_text, &texts);
       },
       {3320},
       {},
       [&] {
         EXPECT_EQ(texts, (std::vector<std::string>{"human", "other"}));
       }},
      {"extensions",
       [&] { return tracker_enumerate_extensions(tracker_, collect_extension, &extensions); },
       {1810},
       {},
       [&] {
         // ASSERT returns from the lambda only, not from the test. It keeps the indexing below
         // within the vector, and the loop then goes on with the next row.
         ASSERT_EQ(extensions.size(), 2u);
         EXPECT_EQ(extensions[0].first, 1u);
         EXPECT_STREQ(extensions[0].name, "low blink");
       }},
      {"enable extension",
       [&] { return tracker_enable_extension(tracker_, 2); },
       {1800},
       payload(LegacyPayload().u32(2)),
       [] {}},
      {"enabled extensions",
       [&] {
         // The row that listed all extensions left two records here; without the clear, the size
         // check below would count four.
         extensions.clear();
         return tracker_enumerate_enabled_extensions(tracker_, collect_extension, &extensions);
       },
       {1820},
       {},
       [&] {
         // Two are enabled by this point: extension 1, low blink, by the 1800 requests that the
         // low-blink members sent ahead of their own, and extension 2 by the row just above.
         ASSERT_EQ(extensions.size(), 2u);
         EXPECT_EQ(extensions[1].first, 2u);
       }},
      {"set eye", [&] { return tracker_set_enabled_eye(tracker_, 0); }, {3160}, payload(LegacyPayload().u32(3)), [] {}},
      {"eye", [&] { return tracker_get_enabled_eye(tracker_, &eye); }, {3170}, {}, [&] { EXPECT_EQ(eye, 3u); }},
      {"custom command",
       [&] { return tracker_send_custom_command(tracker_, command, 5, collect_blob, &blob); },
       {5000},
       payload(LegacyPayload().blob({1, 2, 3, 4, 5})),
       [&] {
         EXPECT_EQ(blob, (Bytes{1, 2, 3, 4, 5}));
       }},
      {"diagnostics dump",
       [&] { return tracker_diagnostics_dump_images(tracker_, 3, -1); },
       {1500},
       payload(LegacyPayload().u32(3).u32(0xffffffffu)),
       [] {}},
      {"diagnostics data",
       [&] { return tracker_diagnostics_get_data(tracker_, 7, collect_blob, &blob); },
       {1510},
       payload(LegacyPayload().u32(7)),
       [&] { EXPECT_EQ(blob, Bytes(16, 7)); }},
      {"pause", [&] { return tracker_pause_device(tracker_); }, {3100}, payload(LegacyPayload().u32(1)), [] {}},
      {"power save", [&] { return tracker_power_save_activate(tracker_); }, {3000}, {}, [] {}},
      {"remote wake", [&] { return tracker_remote_wake_activate(tracker_); }, {3040}, {}, [] {}},
      {"status",
       [&] { return tracker_get_status(tracker_, &status); },
       {1490},
       {},
       [&] {
         // These three are set because the pause, power save and remote wake rows ran just before.
         // The rows after this one switch them off again, so this check has to stay between the
         // two groups.
         EXPECT_EQ(status.device_paused, 1);
         EXPECT_EQ(status.power_save_active, 1);
         EXPECT_EQ(status.remote_wake_active, 1);
         // No calibration has run on this connection, and the device says so explicitly: value 0
         // with its valid flag at 1. The faults below have no value at all.
         EXPECT_EQ(status.calibration_active, 0);
         EXPECT_EQ(status.calibration_active_valid, 1);
         EXPECT_EQ(status.faults_valid, 0);
       }},
      {"resume", [&] { return tracker_resume_device(tracker_); }, {3100}, payload(LegacyPayload().u32(0)), [] {}},
      {"power save off", [&] { return tracker_power_save_deactivate(tracker_); }, {3010}, {}, [] {}},
      {"remote wake off", [&] { return tracker_remote_wake_deactivate(tracker_); }, {3050}, {}, [] {}},
      {"frame sequence",
       [&] { return tracker_force_frame_sequence(tracker_, -2, 9); },
       {3360},
       payload(LegacyPayload().s32(-2).s32(9)),
       [] {}},
      {"algorithm box",
       [&] { return tracker_set_algo_box_mode(tracker_, 4); },
       {3361},
       payload(LegacyPayload().s32(4)),
       [] {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken anew for every row, so the comparison sees the requests of this row alone.
    const size_t from = mark();
    // ASSERT ends the whole test here, since the rows after a failed one would run against a
    // device in a state they do not expect.
    ASSERT_EQ(row.call(), TRACKER_ERROR_NO_ERROR);
    const Logged logged = since(from);
    // Compares whole vectors, so order and number of requests count as well as the ids.
    EXPECT_EQ(logged.messages, row.messages);
    // The second condition protects back(): a row that sent nothing has already been reported by
    // the EXPECT above, which does not stop the loop.
    if (!row.fields.empty() && !logged.payloads.empty()) {
      EXPECT_EQ(logged.payloads.back(), row.fields);
    }
    row.check();
  }
  uint32_t version = 0;
  // A new mark, so that the last check covers the version call alone.
  const size_t from = mark();
  EXPECT_EQ(tracker_get_protocol_version(tracker_, &version), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(version, 0x00010008u);
  // The client answers from the version it holds since the connection; no request goes out for it.
  EXPECT_TRUE(since(from).messages.empty());
}

// ---- Request payloads written by hand from the field and node tables:
// fields are a tag byte, a big-endian length word and the body; nodes a
// prolog field (tag 5) of child count << 16 | node id, then the children.

TEST_F(TrackerOperationsTest, RequestBytesByHand) {
  connect();
  // All of these are exact in fixed point with 42 fraction bits: 1 is 1 << 42, whose big-endian
  // bytes are 00 00 04 00 00 00 00 00, so 3 has 0C and 0.5 has 02 in the third byte.
  const tracker_display_area_t area{{1, 2, 3}, {0.5f, 0, 0}, {0, 0.25f, 1}};
  // The expected bytes are literals and do not pass through LegacyPayload, so a mistake in that
  // builder cannot hide the same mistake in the client's encoder.
  const struct {
    const char* name;
    std::function<tracker_error_t()> call;
    uint32_t message;
    Bytes payload;  // with its two-byte prefix
  } cases[] = {
      {"calibration point",
       [&] {
         // The device refuses a point while no calibration runs. The start request this sends does
         // not disturb the comparison, because only the latest request is looked at.
         tracker_calibration_start(tracker_);
         return tracker_calibration_add_point(tracker_, 0.5f, 0.25f);
       },
       1030,
       {0x00, 0x00,                                                                    // prefix
        0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,  // fixed22x42 0.5
        0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // fixed22x42 0.25
        0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03}},                        // u32 both eyes
      {"display area",
       [&] { return tracker_set_display_area(tracker_, &area); },
       1440,
       {0x00, 0x00,
        // point3d (1, 2, 3): prolog 3 << 16 | 8001
        0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x1F, 0x41, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x04, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
        0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
        // point3d (0.5, 0, 0)
        0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x1F, 0x41, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x02, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
        0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        // point3d (0, 0.25, 1)
        0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x1F, 0x41, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
        0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
        // the empty list of 12345: prolog 1 << 16 | 256, u32 12345
        0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x30, 0x39}},
      {"frequencies (120, 60)",
       [&] { return tracker_set_frequencies(tracker_, 120, 60); },
       1660,
       {0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x2A, 0xF8,  // u32_pair: 2 << 16 | 11000
        0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x3C,              // paired 60 first
        0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x78}},
      {"pause",
       [&] { return tracker_pause_device(tracker_); },
       3100,
       {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last request is read below, so a failed call must end the test here; otherwise the bytes
    // of an earlier request might be compared.
    ASSERT_EQ(c.call(), TRACKER_ERROR_NO_ERROR);
    const auto requests = peer_.requests();
    // back() on an empty log would be undefined.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().message_id, c.message);
    EXPECT_EQ(requests.back().bytes, c.payload);
  }
}

// Older trackers have one output frequency instead of pairs.
TEST_F(TrackerOperationsTest, SingleOutputFrequenciesBeforePairs) {
  // At this version the members for a single frequency work and those for pairs do not, the
  // reverse of what the table in MembersAgainstTheDevice finds at 0x00010008.
  connect_at(0x00010005);
  std::vector<float> frequencies;
  ASSERT_EQ(tracker_enumerate_output_frequencies(tracker_, collect_float, &frequencies), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(frequencies, (std::vector<float>{60, 120}));
  ASSERT_EQ(tracker_set_output_frequency(tracker_, 120), TRACKER_ERROR_NO_ERROR);
  // One field with 16 fraction bits: 120 is sent as 120 << 16, or 0x00780000. There is no paired
  // value in this older form.
  EXPECT_EQ(peer_.requests().back().bytes, payload(LegacyPayload().fixed16x16(120)));
  float frequency = 0;
  ASSERT_EQ(tracker_get_output_frequency(tracker_, &frequency), TRACKER_ERROR_NO_ERROR);
  // Starts at 0 and has to come back as the value set above, so it shows that the device took the
  // new frequency.
  EXPECT_EQ(frequency, 120.0f);
  // The counterpart of the checks above: the pair member reports that this version lacks it.
  EXPECT_EQ(tracker_set_frequencies(tracker_, 120, 60), TRACKER_ERROR_NOT_SUPPORTED);
}

// ---- Protocol gate and argument checks: nothing sent, logged as the table
// says.

TEST_F(TrackerOperationsTest, BelowTheirVersionMembersSendAndLogNothing) {
  connect_at(0x00010003);
  tracker_device_status_t status{};
  tracker_device_properties_t properties{};
  tracker_lens_configuration_t lens{};
  tracker_capabilities_t capabilities{};
  tracker_enabled_eye_t eye = 0;
  // Every member here must be refused at version 0x00010003. The output arguments are valid, so
  // the result comes from the version and not from an argument check.
  const std::function<tracker_error_t()> gated[] = {
      [&] { return tracker_get_status(tracker_, &status); },
      [&] { return tracker_get_properties(tracker_, &properties); },
      [&] { return tracker_get_lens_configuration(tracker_, &lens); },
      [&] { return tracker_set_lens_configuration(tracker_, &lens); },
      [&] { return tracker_lens_configuration_writable(tracker_, &eye); },
      [&] { return tracker_calibration_add_point_3d(tracker_, 0, 0, 0); },
      [&] { return tracker_calibration_remove_point_3d(tracker_, 0, 0, 0); },
      [&] { return tracker_pause_device(tracker_); },
      [&] { return tracker_resume_device(tracker_); },
      [&] { return tracker_get_capabilities(tracker_, &capabilities); },
      [&] { return tracker_get_enabled_eye(tracker_, &eye); },
      [&] { return tracker_set_enabled_eye(tracker_, 1); },
      [&] { return tracker_calibration_add_point_per_eye(tracker_, 0, 0, 1, &eye); },
      [&] { return tracker_calibration_remove_point_per_eye(tracker_, 0, 0, 1); },
      [&] { return tracker_calibration_compute_and_apply_per_eye(tracker_, &eye); },
  };
  // Taken after connecting, like the cleared log below, so that what the connection sent and
  // logged does not count.
  const size_t from = mark();
  log_.clear();
  // The index is written with a failure, since these entries have no names: 0 is the status
  // member, 14 the last one.
  for (size_t i = 0; i < std::size(gated); ++i) EXPECT_EQ(gated[i](), TRACKER_ERROR_NOT_SUPPORTED) << i;
  // With both a null argument and too old a version, the argument error is the one returned, so
  // this member checks its argument ahead of the version. It logs nothing either, as the empty log
  // below confirms.
  EXPECT_EQ(tracker_get_capabilities(tracker_, nullptr), TRACKER_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(log_.size(), 0u);
  EXPECT_TRUE(since(from).messages.empty());
  // A member without a version gate still gets through on the same connection. That rules out that
  // the silence above came from a connection that no longer worked.
  EXPECT_EQ(tracker_power_save_activate(tracker_), TRACKER_ERROR_NO_ERROR);
  // Counted from the same mark as before the refused calls, so this one request is all that the
  // whole sequence sent.
  EXPECT_EQ(since(from).messages, std::vector<uint32_t>{3000});
}

TEST_F(TrackerOperationsTest, NullArgumentsGiveTheMembersErrorUnsent) {
  // The connection is up and new enough for these members, so each error below comes from the
  // argument check alone.
  connect();
  const struct {
    const char* name;
    std::function<tracker_error_t()> call;
    tracker_error_t error;
    // False only for the capabilities member, which returns its error without a log entry. The
    // others must write exactly one.
    bool logged;
  } cases[] = {
      {"device info", [&] { return tracker_get_device_info(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"display area", [&] { return tracker_get_display_area(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"set display area", [&] { return tracker_set_display_area(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"writable", [&] { return tracker_display_area_writable(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"track box", [&] { return tracker_get_track_box(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"name", [&] { return tracker_get_device_name(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"set name", [&] { return tracker_set_device_name(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"properties", [&] { return tracker_get_properties(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"key value", [&] { return tracker_get_configuration_key(tracker_, nullptr, "k"); },
       TRACKER_ERROR_INVALID_PARAMETER, true},
      {"key name",
       [&] {
         // Needs no initial value: the null key name makes the call fail, and the test does not
         // read the buffer.
         uint8_t value[TRACKER_CONFIGURATION_KEY_SIZE];
         return tracker_get_configuration_key(tracker_, value, nullptr);
       },
       TRACKER_ERROR_INVALID_PARAMETER, true},
      {"capabilities", [&] { return tracker_get_capabilities(tracker_, nullptr); }, TRACKER_ERROR_INVALID_PARAMETER,
       false},
      {"eye", [&] { return tracker_get_enabled_eye(tracker_, nullptr); }, TRACKER_ERROR_INVALID_PARAMETER, true},
      {"apply", [&] { return tracker_calibration_apply(tracker_, nullptr, 4); }, TRACKER_ERROR_INTERNAL, true},
      {"retrieve", [&] { return tracker_calibration_retrieve(tracker_, nullptr, nullptr); }, TRACKER_ERROR_INTERNAL,
       true},
      {"frequencies", [&] { return tracker_enumerate_frequencies(tracker_, nullptr, nullptr); },
       TRACKER_ERROR_INVALID_PARAMETER, true},
      {"get frequencies",
       [&] {
         // One pointer is valid and the other null, which shows that both are checked and not just
         // the first.
         uint32_t output = 0;
         return tracker_get_frequencies(tracker_, &output, nullptr);
       },
       TRACKER_ERROR_INVALID_PARAMETER, true},
      {"output frequencies", [&] { return tracker_enumerate_output_frequencies(tracker_, nullptr, nullptr); },
       TRACKER_ERROR_INVALID_PARAMETER, true},
      {"output frequency", [&] { return tracker_get_output_frequency(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL,
       true},
      {"low blink", [&] { return tracker_get_lowblinkmode(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"illumination", [&] { return tracker_get_illumination_mode(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"set illumination", [&] { return tracker_set_illumination_mode(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL,
       true},
      {"illumination modes", [&] { return tracker_enumerate_illumination_modes(tracker_, nullptr, nullptr); },
       TRACKER_ERROR_INVALID_PARAMETER, true},
      {"face type", [&] { return tracker_get_face_type(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"set face type", [&] { return tracker_set_face_type(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"face types", [&] { return tracker_enumerate_face_types(tracker_, nullptr, nullptr); },
       TRACKER_ERROR_INVALID_PARAMETER, true},
      {"geometry", [&] { return tracker_get_geometry_mounting(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"extensions", [&] { return tracker_enumerate_extensions(tracker_, nullptr, nullptr); }, TRACKER_ERROR_INTERNAL,
       true},
      {"enabled extensions", [&] { return tracker_enumerate_enabled_extensions(tracker_, nullptr, nullptr); },
       TRACKER_ERROR_INTERNAL, true},
      {"custom data", [&] { return tracker_send_custom_command(tracker_, nullptr, 1, collect_blob, nullptr); },
       TRACKER_ERROR_INTERNAL, true},
      {"custom receiver",
       [&] {
         // Here the data is valid and the receiver is missing, the opposite of the case before it;
         // either one alone is enough to refuse the call.
         uint8_t byte = 0;
         return tracker_send_custom_command(tracker_, &byte, 1, nullptr, nullptr);
       },
       TRACKER_ERROR_INTERNAL, true},
      {"diagnostics", [&] { return tracker_diagnostics_get_data(tracker_, 1, nullptr, nullptr); },
       TRACKER_ERROR_INTERNAL, true},
      {"lens", [&] { return tracker_get_lens_configuration(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"set lens", [&] { return tracker_set_lens_configuration(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL, true},
      {"lens writable", [&] { return tracker_lens_configuration_writable(tracker_, nullptr); }, TRACKER_ERROR_INTERNAL,
       true},
  };
  const size_t from = mark();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the entry looked at below belongs to this call.
    log_.clear();
    EXPECT_EQ(c.call(), c.error);
    // An ASSERT, since the next step reads entry 0. It also refuses a second entry for the same
    // error.
    ASSERT_EQ(log_.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      // The log entry has to contain the text that tracker_string_from_error gives for the
      // returned error, so the logged and the returned error cannot drift apart.
      EXPECT_NE(log_.entries()[0].message.find(tracker_string_from_error(c.error)), std::string::npos);
    }
  }
  // One mark covers the whole table: none of the refused calls may have reached the peer.
  EXPECT_TRUE(since(from).messages.empty());
}

// ---- Answers parsed by the member's rules: texts cut, eyes folded, key
// tables.

TEST_F(TrackerOperationsTest, AnswersAreReadByTheMembersRules) {
  connect();
  // Both texts are longer than the fields that receive them, so the two cases that use them show
  // where the client cuts.
  const std::string serial(200, 's');
  const std::string long_name(100, 'n');
  // `answer` replaces what the peer would say to `message`, and `check` makes the call that reads
  // it. No device state is involved, which is how answers the simulated device would not give by
  // itself can be tried.
  struct Case {
    const char* name;
    uint32_t message;
    LegacyPayload answer;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"serial of 200", 1420, LegacyPayload().text(serial).text("m").text("g").text("f"),
       [&] {
         tracker_device_info_t info{};
         ASSERT_EQ(tracker_get_device_info(tracker_, &info), TRACKER_ERROR_NO_ERROR);
         // 127 of the 200 characters are kept and followed by a terminator, without which building
         // the std::string would read past the field. Cutting a text is no error: the call
         // succeeds.
         EXPECT_EQ(std::string(info.serial_number), serial.substr(0, 127));
       }},
      {"name of 100", 1700, LegacyPayload().text(long_name),
       [&] {
         // Left without initial values, so the terminator after the 63 kept characters has to come
         // from the call itself.
         char name[TRACKER_NAME_SIZE];
         ASSERT_EQ(tracker_get_device_name(tracker_, &name), TRACKER_ERROR_NO_ERROR);
         EXPECT_EQ(std::string(name), long_name.substr(0, 63));
       }},
      {"per eye 2", 1032, LegacyPayload().u32(2),
       [&] {
         tracker_enabled_eye_t collected = 0;
         ASSERT_EQ(tracker_calibration_add_point_per_eye(tracker_, 0, 0, 1, &collected), TRACKER_ERROR_NO_ERROR);
         // 2 names a single eye and is passed on as it is; the next two cases show values that are
         // not.
         EXPECT_EQ(collected, 2u);
       }},
      {"per eye 9", 1071, LegacyPayload().u32(9),
       [&] {
         tracker_enabled_eye_t computed = 0;
         ASSERT_EQ(tracker_calibration_compute_and_apply_per_eye(tracker_, &computed), TRACKER_ERROR_NO_ERROR);
         // 9 is no known selection and is read as 3, both eyes, instead of failing the call. The 0
         // in the following case is treated the same way.
         EXPECT_EQ(computed, 3u);
       }},
      {"eye 0", 3170, LegacyPayload().u32(0),
       [&] {
         tracker_enabled_eye_t eye = 0;
         ASSERT_EQ(tracker_get_enabled_eye(tracker_, &eye), TRACKER_ERROR_NO_ERROR);
         EXPECT_EQ(eye, 3u);
       }},
      {"property TRUE", 1330, LegacyPayload().key_value(0, "HMD").key_value(1, "TRUE"),
       [&] {
         tracker_device_properties_t properties{};
         // Only lower-case "true" and "false" are taken as flags here. Keys are handled in the
         // order of the answer, so key 0 has been stored by the time key 1 fails the call, and a
         // caller that gets an error may hold a partly filled record.
         EXPECT_EQ(tracker_get_properties(tracker_, &properties), TRACKER_ERROR_INTERNAL);
         EXPECT_EQ(properties.device_class_valid,
                   1);  // stored before the bad flag stays
         EXPECT_EQ(properties.flag_1_valid, 0);
       }},
      {"property true", 1330, LegacyPayload().key_value(1, "true").key_value(2, "x").key_value(12, "y"),
       [&] {
         tracker_device_properties_t properties{};
         // Set beforehand to show that the call clears the record first: the answer has no key 0,
         // so the flag must be 0 again afterwards.
         properties.device_class_valid = 1;
         // Keys 2 and 12 carry texts that are no flags, and the call succeeds all the same; only a
         // key that is read as a flag can fail on its text.
         ASSERT_EQ(tracker_get_properties(tracker_, &properties), TRACKER_ERROR_NO_ERROR);
         EXPECT_EQ(properties.flag_1, 1);
         EXPECT_EQ(properties.flag_1_valid, 1);
         EXPECT_EQ(properties.device_class_valid, 0);
       }},
      {"status 0x10, maybe, no 6", 1490,
       LegacyPayload().key_value(7, "0x10").key_value(4, "maybe").key_value(5, "fan").key_value(3, "true"),
       [&] {
         tracker_device_status_t status{};
         ASSERT_EQ(tracker_get_status(tracker_, &status), TRACKER_ERROR_NO_ERROR);
         // The number is read with its prefix: "0x10" is hexadecimal and gives 16, while "010" in
         // a later case is octal and gives 8.
         EXPECT_EQ(status.calibration_id, 16u);
         EXPECT_EQ(status.calibration_id_valid, 1);
         EXPECT_STREQ(status.faults, "fan");
         EXPECT_EQ(status.warnings_valid, 0);
         // Key 3 comes last in the answer, after 7, 4 and 5, so the keys need no particular order
         // and the "maybe" ahead of it did not stop the parsing.
         EXPECT_EQ(status.device_paused, 1);
         EXPECT_EQ(status.exclusive_mode_valid, 0);
       }},
      {"status key 4 false", 1490, LegacyPayload().key_value(4, "false"),
       [&] {
         tracker_device_status_t status{};
         // The same key 4 that was accepted with "maybe" in the case before fails the call when it
         // says "false".
         EXPECT_EQ(tracker_get_status(tracker_, &status), TRACKER_ERROR_INTERNAL);
       }},
      {"status flag not a flag", 1490, LegacyPayload().key_value(7, "010").key_value(8, "yes"),
       [&] {
         tracker_device_status_t status{};
         // "yes" under key 8 is neither "true" nor "false", which fails the call after key 7 has
         // been stored.
         EXPECT_EQ(tracker_get_status(tracker_, &status), TRACKER_ERROR_INTERNAL);
         EXPECT_EQ(status.calibration_id, 8u);  // octal, and kept
       }},
      {"capabilities", 1350, LegacyPayload().list(3).key_value(3, "false").key_value(4, "true").key_value(9, "true"),
       [&] {
         tracker_capabilities_t capabilities;
         // Fills the record with ones, so the zeros expected below prove that the call wrote every
         // flag and did not rely on a zeroed record.
         std::memset(&capabilities, 0xff, sizeof capabilities);
         ASSERT_EQ(tracker_get_capabilities(tracker_, &capabilities), TRACKER_ERROR_NO_ERROR);
         // The key is the index: key 4 sets entry 4, and key 3 with "false" leaves entry 3 at 0.
         // Key 9 lies beyond the six entries and is dropped without an error.
         const uint32_t expected[6] = {0, 0, 0, 0, 1, 0};
         EXPECT_EQ(0, std::memcmp(capabilities.flags, expected, sizeof expected));
       }},
      {"frequencies (60, 120)", 1650, LegacyPayload().u32_pair(60, 120),
       [&] {
         uint32_t output = 0, paired = 0;
         ASSERT_EQ(tracker_get_frequencies(tracker_, &output, &paired), TRACKER_ERROR_NO_ERROR);
         // On the wire the paired value stands first, so (60, 120) is read as output 120 and
         // paired 60.
         EXPECT_EQ(output, 120u);
         EXPECT_EQ(paired, 60u);
       }},
      {"display area of two points", 1430, LegacyPayload().point3d(0, 0, 0).point3d(1, 1, 1),
       [&] {
         tracker_display_area_t area{};
         // An area needs three points. With only two the answer has the wrong shape and the call
         // fails as a whole.
         EXPECT_EQ(tracker_get_display_area(tracker_, &area), TRACKER_ERROR_INTERNAL);
       }},
      {"another message's answer", 1400, LegacyPayload().u32(1),
       [&] {
         tracker_track_box_t box{};
         // A lone u32 where the points of the track box belong is likewise refused by its shape.
         EXPECT_EQ(tracker_get_track_box(tracker_, &box), TRACKER_ERROR_INTERNAL);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the check, which makes the request. Several cases use the same message
    // (1330, 1490), and each new answer takes the place of the one before it.
    ASSERT_TRUE(peer_.set_answer(c.message, 0, c.answer));
    c.check();
  }
  // A caller that passes no output still makes the request; 7 goes as 3.
  EXPECT_EQ(tracker_calibration_add_point_per_eye(tracker_, 0, 0, 7, nullptr), TRACKER_ERROR_NO_ERROR);
  // Only the eye selection is of interest, and it is the last field of a request that has other
  // fields in front. The u32 makes 11 bytes with its prefix, so the last 9 bytes of the request
  // are compared with bytes 2 to 10 of this one.
  const Bytes both_eyes = payload(LegacyPayload().u32(3));
  const Bytes sent = peer_.requests().back().bytes;
  // Keeps the step back from the end of `sent` within the vector.
  ASSERT_GE(sent.size(), both_eyes.size());
  EXPECT_TRUE(std::equal(both_eyes.begin() + 2, both_eyes.end(), sent.end() - (both_eyes.size() - 2)));
  // The result is not looked at; the two checks below read what was sent. As with the point above,
  // the unknown selection 7 goes out as 3.
  tracker_calibration_start_ex(tracker_, 7);
  EXPECT_EQ(peer_.requests().back().message_id, 1011u);
  EXPECT_EQ(peer_.requests().back().bytes, payload(LegacyPayload().u32(3)));
}

// ---- Calibration against the device's machine.

TEST_F(TrackerOperationsTest, CalibrationRunsThroughTheDevicesMachine) {
  connect();
  // The device starts outside calibration, so both adding a point and stopping are refused until
  // the start below.
  EXPECT_EQ(tracker_calibration_add_point(tracker_, 0.1f, 0.1f), TRACKER_ERROR_BAD_STATE);
  EXPECT_EQ(tracker_calibration_stop(tracker_), TRACKER_ERROR_BAD_STATE);
  ASSERT_EQ(tracker_calibration_start(tracker_), TRACKER_ERROR_NO_ERROR);
  // A second start is refused as well and leaves the running calibration alone, as the steps after
  // it show.
  EXPECT_EQ(tracker_calibration_start(tracker_), TRACKER_ERROR_BAD_STATE);
  EXPECT_EQ(tracker_calibration_compute_and_apply(tracker_),
            TRACKER_ERROR_OPERATION_FAILED);  // no points
  // Three points at x 0.1, 0.5 and 0.9. An ASSERT, because the size of the computed block below
  // depends on each of them being taken.
  for (const float x : {0.1f, 0.5f, 0.9f}) ASSERT_EQ(tracker_calibration_add_point(tracker_, x, 0.5f), 0);
  // A point is removed by its coordinates, so they must be the ones it was added with. Two points
  // remain.
  ASSERT_EQ(tracker_calibration_remove_point(tracker_, 0.9f, 0.5f), TRACKER_ERROR_NO_ERROR);
  // Added and removed again with the same coordinates, so the 3D point does not count in the block
  // computed below.
  ASSERT_EQ(tracker_calibration_add_point_3d(tracker_, 0.2f, 0.2f, 600), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_calibration_remove_point_3d(tracker_, 0.2f, 0.2f, 600), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_calibration_compute_and_apply(tracker_), TRACKER_ERROR_NO_ERROR);
  tracker_device_status_t status{};
  ASSERT_EQ(tracker_get_status(tracker_, &status), TRACKER_ERROR_NO_ERROR);
  // Computing does not end the calibration: it stays active until the stop below. The id is 1
  // after this first computation.
  EXPECT_EQ(status.calibration_active, 1);
  EXPECT_EQ(status.calibration_id, 1u);
  ASSERT_EQ(tracker_calibration_stop(tracker_), TRACKER_ERROR_NO_ERROR);
  Bytes computed;
  ASSERT_EQ(tracker_calibration_retrieve(tracker_, collect_blob, &computed), TRACKER_ERROR_NO_ERROR);
  // 8 bytes and then 40 for each point: 88 for two. If the removed 2D or 3D point were still
  // there, it would be 128.
  EXPECT_EQ(computed.size(), 8u + 2u * 40u);  // the two points left
  // After the stop, clearing is refused like the other steps that need a running calibration.
  EXPECT_EQ(tracker_calibration_clear(tracker_), TRACKER_ERROR_BAD_STATE);

  // Apply stores the block retrieve then gives; the send buffer grows first.
  Bytes block(5000);
  // The factor 7 makes neighbouring bytes differ, so lost or shifted data does not compare equal.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(tracker_calibration_apply(tracker_, block.data(), block.size()), TRACKER_ERROR_NO_ERROR);
  // The 5000 bytes do not fit the buffer the client starts with, so it grew to the size of the
  // data plus 1024.
  EXPECT_EQ(tracker_->send_buffer_size, 6024u);
  EXPECT_EQ(peer_.requests().back().message_id, 1110u);
  // The two-byte prefix, then the 5000 bytes of the block and 9 bytes that the encoding adds to
  // them.
  EXPECT_EQ(peer_.requests().back().bytes.size(), 2u + 5009u);
  Bytes retrieved;
  ASSERT_EQ(tracker_calibration_retrieve(tracker_, collect_blob, &retrieved), TRACKER_ERROR_NO_ERROR);
  // The applied block has replaced the computed one of 88 bytes, and it comes back byte for byte.
  EXPECT_EQ(retrieved, block);

  // A custom command larger than the copy area comes back whole.
  Bytes command(100000);
  // Mixing in the higher bits makes adjacent runs of 256 bytes differ: byte 0 is 0 and byte 256 is
  // 1. A piece copied to the place of its neighbour would therefore be noticed, which a plain
  // counter would not show.
  for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i ^ (i >> 8));
  Bytes echoed;
  ASSERT_EQ(tracker_send_custom_command(tracker_, command.data(), command.size(), collect_blob, &echoed),
            TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(echoed, command);
}

// A send buffer that cannot grow fails the request unsent and keeps the old one.
TEST_F(TrackerOperationsTest, CallerDataThatCannotGrowTheBufferIsNotSent) {
  // An allocator with a switch: while `refuse` is set it returns null, as an exhausted heap would,
  // and otherwise it passes the request to malloc.
  struct Refusing {
    bool refuse = false;
    static void* allocate(void* context, size_t size) {
      return static_cast<Refusing*>(context)->refuse ? nullptr : std::malloc(size);
    }
    // Takes no notice of its context, which matters because TearDown destroys the tracker after
    // `refusing`, a local of this test, is gone.
    static void release(void*, void* block) { std::free(block); }
  } refusing;
  const tracker_custom_alloc_t alloc{&refusing, Refusing::allocate, Refusing::release};
  config_ = tracker_config(peer_.url());
  ASSERT_EQ(tracker_create(&tracker_, &config_, &alloc, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_NO_ERROR);
  // Switched on only after the tracker exists, so whatever creation allocates is still granted and
  // the refusal hits the growth of the send buffer.
  refusing.refuse = true;
  // 5000 bytes are more than the inline buffer takes, so both members below have to ask the
  // allocator for a larger one.
  Bytes data(5000, 9), echoed;
  const size_t from = mark();
  EXPECT_EQ(tracker_calibration_apply(tracker_, data.data(), data.size()), TRACKER_ERROR_ALLOCATION_FAILED);
  EXPECT_EQ(tracker_send_custom_command(tracker_, data.data(), data.size(), collect_blob, &echoed),
            TRACKER_ERROR_ALLOCATION_FAILED);
  // The tracker still points at the buffer inside itself and not at null, so it remains usable
  // after the failure.
  EXPECT_EQ(tracker_->send_buffer, tracker_->inline_send_buffer);
  EXPECT_TRUE(since(from).messages.empty());
  refusing.refuse = false;
  // The very call that failed now succeeds on the same tracker: a refused allocation leaves
  // nothing behind that blocks a later one.
  EXPECT_EQ(tracker_send_custom_command(tracker_, data.data(), data.size(), collect_blob, &echoed),
            TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(echoed, data);
}

// ---- Refusals, shapes and the diagnostics bound.

TEST_F(TrackerOperationsTest, LowBlinkModeStopsWhereTheExtensionIsRefused) {
  connect();
  // From here on the peer answers every 1800 with an error code, so the extension that low blink
  // needs cannot be enabled.
  ASSERT_TRUE(peer_.set_answer(1800, 0x20000509));
  const size_t from = mark();
  // The device's code reaches the caller as this error, the same for the setter and for the getter
  // below.
  EXPECT_EQ(tracker_set_lowblinkmode(tracker_, 1), TRACKER_ERROR_INVALID_PARAMETER);
  uint32_t mode = 0;
  EXPECT_EQ(tracker_get_lowblinkmode(tracker_, &mode), TRACKER_ERROR_INVALID_PARAMETER);
  // One 1800 from each member and neither 1930 nor 1920: once the extension is refused, the mode
  // request itself is not sent.
  EXPECT_EQ(since(from).messages, (std::vector<uint32_t>{1800, 1800}));
}

// The bound is the request-deadline setting here; the 45 s of the library
// only with KAVRI_TEST_REAL_DEADLINES.
TEST_F(TrackerOperationsTest, ASilentTrackerEndsDiagnosticsAtTheBound) {
  const bool real = std::getenv("KAVRI_TEST_REAL_DEADLINES") != nullptr;
  // With the short deadline the test takes a fraction of a second. A deadline of 0 leaves the
  // library's own bound in force.
  config_ = tracker_config(peer_.url(), real ? 0 : kTestDeadlineMs);
  ASSERT_EQ(tracker_create(&tracker_, &config_, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_NO_ERROR);
  // Silences one 1510 request. The later request with the same message is answered, and the end of
  // this test relies on that.
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::silence, 1510, 0, 1}));
  Bytes data;
  EXPECT_EQ(tracker_diagnostics_get_data(tracker_, 1, collect_blob, &data), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
  if (!real) {  // one real wait is enough
    ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::silence, 1500, 0, 1}));
    EXPECT_EQ(tracker_diagnostics_dump_images(tracker_, 1, 2), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
  }
  // The tracker still answers what follows.
  EXPECT_EQ(tracker_diagnostics_get_data(tracker_, 2, collect_blob, &data), TRACKER_ERROR_NO_ERROR);
  // Sixteen bytes of 2 belong to the second data request. Had the client taken a late answer to
  // the first one, they would be 1.
  EXPECT_EQ(data, Bytes(16, 2));
}

// ---- What the device sends when its state changes: notifications before
// the answer that caused them, none when turned off.

TEST_F(TrackerOperationsTest, StateChangesAreNotifiedBeforeTheAnswer) {
  Received received;
  config_ = tracker_config(peer_.url());
  // The receivers go into the configuration, so this has to happen before the tracker is created
  // from it.
  receive_into(&config_, &received);
  ASSERT_EQ(tracker_create(&tracker_, &config_, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_NO_ERROR);
  // Builds the complete package the peer is expected to send, header included, so that it can be
  // compared with raw bytes from the peer's log.
  const auto notification = [](uint32_t message, const LegacyPayload& values = {}) {
    return legacy_package(kPackageNotification, 0, message, 0, values);
  };
  // The size check comes first, because std::equal reads as many bytes as `head` has and would run
  // past a shorter `bytes`.
  const auto starts_with = [](const Bytes& bytes, const Bytes& head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
  };
  const tracker_display_area_t area{{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}};
  const struct {
    const char* name;
    std::function<tracker_error_t()> call;
    uint32_t message;
    // The notification that must stand at the front of the bytes the peer wrote for the answer to
    // `message`.
    Bytes sent_first;
    uint32_t received_type;  // what the notification receiver got before the step returned
  } cases[] = {
      {"calibration started", [&] { return tracker_calibration_start(tracker_); }, 1010, notification(1040),
       TRACKER_NOTIFICATION_CALIBRATION_STARTED},
      {"calibration stopped", [&] { return tracker_calibration_stop(tracker_); }, 1020, notification(1050),
       TRACKER_NOTIFICATION_CALIBRATION_STOPPED},
      {"paused", [&] { return tracker_pause_device(tracker_); }, 3100, notification(3110, LegacyPayload().u32(1)),
       TRACKER_NOTIFICATION_DEVICE_PAUSED},
      {"display area", [&] { return tracker_set_display_area(tracker_, &area); }, 1440,
       notification(1450, LegacyPayload().point3d(-1, 1, 0).point3d(1, 1, 0).point3d(-1, -1, 0)),
       TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED},
      {"frequencies", [&] { return tracker_set_frequencies(tracker_, 120, 60); }, 1660,
       notification(1680, LegacyPayload().u32_pair(60, 120)), TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED},
      {"eye selection", [&] { return tracker_set_enabled_eye(tracker_, 2); }, 3160,
       notification(3180, LegacyPayload().u32(2)), TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED},
      {"power save", [&] { return tracker_power_save_activate(tracker_); }, 3000, notification(3020),
       TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each step, so that the single notification expected below is the one this
    // step caused.
    received.notification.clear();
    ASSERT_EQ(c.call(), TRACKER_ERROR_NO_ERROR);
    // The peer logs the notification and the answer as one run of bytes, so a match at the front
    // proves the order: notification first, answer after it.
    EXPECT_TRUE(starts_with(answered(c.message), c.sent_first));
    // Must hold before element 0 is read. It also shows that the receiver ran before the call
    // returned, as nothing here waits for it.
    ASSERT_EQ(received.notification.size(), 1u);
    EXPECT_EQ(received.notification[0].type, c.received_type);
  }
  // Faults set while the peer runs go out at once.
  ASSERT_TRUE(peer_.set_device_value(3200, LegacyPayload().text("lamp")));
  tracker_device_status_t status{};
  // The fault was set from the peer's side and not by a request, and the next status already
  // contains it.
  ASSERT_EQ(tracker_get_status(tracker_, &status), TRACKER_ERROR_NO_ERROR);
  EXPECT_STREQ(status.faults, "lamp");

  // The client dispatches a notification on the thread of the step that
  // caused it, before the step returns (data processed is raised for it).
  const auto dispatched_during = [&](const std::function<tracker_error_t()>& step) {
    // The steps above may have left the signal raised. Without this reset, a step that dispatched
    // nothing would look as if it had.
    transport_signal_reset(tracker_->data_processed_signal);
    EXPECT_EQ(step(), TRACKER_ERROR_NO_ERROR);
    transport_wait_object_t* processed = transport_signal_get_wait_object(tracker_->data_processed_signal);
    int ready = -1;
    // A timeout of 0 only looks at the signal and does not wait, so a dispatch that happened after
    // the step returned would not be counted.
    return transport_wait(&processed, 1, 0, &ready) == TRANSPORT_ERROR_NO_ERROR;
  };
  EXPECT_TRUE(dispatched_during([&] { return tracker_calibration_start(tracker_); }));

  ASSERT_TRUE(peer_.set_notifications(false));
  // The same kind of step with notifications off: the stop succeeds, and the signal stays down
  // because nothing but the answer arrived.
  EXPECT_FALSE(dispatched_during([&] { return tracker_calibration_stop(tracker_); }));
  // The device has been paused since the table above, so this changes its state and would normally
  // be notified.
  ASSERT_EQ(tracker_resume_device(tracker_), TRACKER_ERROR_NO_ERROR);
  const Bytes answer = answered(3100);
  // Keeps the index below within the answer.
  ASSERT_GE(answer.size(), 4u);
  EXPECT_EQ(answer[3], 'R');  // the answer alone
}

}  // namespace
}  // namespace kavri_test
