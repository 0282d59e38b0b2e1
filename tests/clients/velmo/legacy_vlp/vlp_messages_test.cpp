// Request builders against hand-written requests, the field kinds and
// message ids of the whole catalogue, send buffers that are too small, and
// the response definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/vlp_messages.h"
#include "tests/support/golden.h"

namespace {

using kavri_test::golden;

using Builder = std::function<uint32_t(void* buffer, int32_t size, vlp_response_definition_t* def)>;

// Runs a builder on a buffer of `size` bytes and gives back the bytes it reports as written. A
// refused request reports 0 and comes back as an empty vector, so callers can check content and
// refusal through the same helper.
std::vector<uint8_t> built_by(const Builder& build, int32_t size = 1024) {
  // The 0xEE fill keeps bytes that a builder counts but does not write from passing as the zeros a
  // frame is full of.
  std::vector<uint8_t> buffer(static_cast<size_t>(size), 0xEE);
  // The definition pointer is null here, so builders that take one must also work without it.
  const uint32_t length = build(buffer.data(), size, nullptr);
  buffer.resize(length);
  return buffer;
}

// Three corners of a rectangle 1.0 wide and 0.5 high in the plane z = 0. They stand at namespace
// scope so that lambdas with an empty capture list can take their addresses.
const vlp_point3d_t kTopLeft{-0.5f, 0.25f, 0.0f};
const vlp_point3d_t kTopRight{0.5f, 0.25f, 0.0f};
const vlp_point3d_t kBottomLeft{-0.5f, -0.25f, 0.0f};

// Compares whole frames byte for byte, which covers header, field order and number encoding
// together. The transaction ids (7, 3, 4, 5, 6, 8) all differ, so an id that is ignored or fixed
// shows up.
TEST(VlpMessages, RequestsAgainstHandWrittenBytes) {
  const struct {
    const char* file;
    Builder build;
  } cases[] = {
      {"calibration_start_7", [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_start(7, b, n); }},
      {"set_tracker_pause_state_1",
       [](void* b, int32_t n, vlp_def_t*) { return vlp_set_tracker_pause_state(3, 1, b, n); }},
      {"xds_unsubscribe_12", [](void* b, int32_t n, vlp_def_t*) { return vlp_xds_unsubscribe(4, 12, b, n); }},
      {"xconfig_set",
       [](void* b, int32_t n, vlp_def_t*) { return vlp_xconfig_set(5, &kTopLeft, &kTopRight, &kBottomLeft, b, n); }},
      {"frequencies_set", [](void* b, int32_t n, vlp_def_t*) { return vlp_frequencies_set(6, 120, 60, b, n); }},
      {"calibration_add_point",
       [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_add_point(8, 0.25f, 0.75f, 3, b, n); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(built_by(c.build), golden(std::string("vlp/requests/") + c.file + ".frame"));
  }
  // The lengths are checked apart from the golden files. Index 1 is the pause request: 24 bytes of
  // header and 11 of payload for its one u32 field make 35. Rows are picked by position, so
  // reordering the table moves these two checks to other requests.
  EXPECT_EQ(built_by(cases[1].build).size(), 35u);
  // Index 3 is the xconfig request: its three points and the list take 164 bytes after the header,
  // 188 in all.
  EXPECT_EQ(built_by(cases[3].build).size(), 24u + 164u);
}

// What a payload holds at its top level: a field's tag, or a node's id (negative).
constexpr int U32 = WPK_FIELD_U32, S32 = WPK_FIELD_S32, F16 = WPK_FIELD_FIXED16X16, F22 = WPK_FIELD_FIXED22X42,
              TEXT = WPK_FIELD_STRING, BLOB = WPK_FIELD_BLOB, U32S = WPK_FIELD_U32_ARRAY;
// Nodes are negated so that a node id and a field tag with the same number stay distinct in one
// list of ints. top_level_of() applies the same sign.
constexpr int P3 = -WPK_NODE_POINT3D, PAIR = -WPK_NODE_U32_PAIR, LIST = -WPK_NODE_LIST;

// Walks the payload with the codec's own reader and notes one entry for each top-level item. The
// queue works on the bytes of `request`, which therefore has to outlive the walk.
std::vector<int> top_level_of(std::vector<uint8_t> request) {
  std::vector<int> items;
  wpk_ipq_t queue;
  // A request without fields is just the 24-byte header and leaves here with an empty list, which
  // matches {} in the table. A request with fields that the reader cannot open also gives an empty
  // list and so fails the comparison.
  if (request.size() < 26 || wpk_ipq_init_from_raw_buffer(&queue, request.data(), request.size()) != 0) return items;
  field_peek_t peek{};
  // Peeking does not move the queue; the skip below does. The loop ends when there is nothing left
  // to peek at.
  while (wpk_ipq_peek_next(&queue, &peek) == 0) {
    // A node begins with a prolog field, so the prolog's tag says nothing about which node it is;
    // its node id does.
    items.push_back(peek.tag == WPK_FIELD_PROLOG ? -peek.node_id : peek.tag);
    // The skip passes over a node together with its contents, which keeps nested fields out of the
    // list. If it fails, the walk stops rather than risk meeting the same item again without end.
    if (wpk_ipq_skip_next(&queue) != 0) break;
  }
  return items;
}

// Calls each builder with simple arguments and reads the result back through the codec, so this
// test covers ids, field kinds and sizes while the golden frames cover exact bytes. A new builder
// needs a row here and a higher row count below.
TEST(VlpMessages, EveryBuilderWritesItsMessageAndFields) {
  // These arrays are captured by reference in some rows, which is sound because the builders run
  // before the test returns.
  const uint32_t versions[] = {0x10005, 0x10006};
  const uint8_t data[] = {1, 2, 3};
  const struct {
    uint32_t id;
    std::vector<int> fields;
    bool defined;  // takes a definition pointer
    Builder build;
  } cases[] = {
      // clang-format off
      {1000, {U32S}, true, [&](void* b, int32_t n, vlp_def_t* d) { return vlp_upgrade_channel_protocol(1, versions, 2, b, n, d); }},
      {1010, {}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_start(1, b, n); }},
      {1011, {U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_start_enabled_eye(1, 3, b, n); }},
      {1020, {}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_stop(1, b, n); }},
      {1030, {F22, F22, U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_add_point(1, 0.1f, 0.2f, 3, b, n); }},
      {1031, {F22, F22, F22, U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_add_point_3d(1, 1, 2, 3, 3, b, n); }},
      {1032, {F22, F22, U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_add_point_per_eye(1, 0.1f, 0.2f, 1, b, n); }},
      {1060, {}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_clear(1, b, n); }},
      {1070, {}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_calculate_and_set(1, b, n); }},
      {1071, {}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_calculate_and_set_per_eye(1, b, n); }},
      {1080, {F22, F22, U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_remove_point(1, 0.1f, 0.2f, 3, b, n); }},
      {1081, {F22, F22, F22, U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_remove_point_3d(1, 1, 2, 3, 3, b, n); }},
      {1100, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_calibration_get_data(1, b, n, d); }},
      {1110, {BLOB}, false, [&](void* b, int32_t n, vlp_def_t*) { return vlp_calibration_set_data(1, data, 3, b, n); }},
      {1200, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_xds_enumerate_stream_types(1, b, n, d); }},
      {1210, {U32}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_xds_enumerate_stream_type_columns(1, 1, b, n, d); }},
      {1220, {U32, U32S}, false, [&](void* b, int32_t n, vlp_def_t*) { return vlp_xds_subscribe(1, 1, nullptr, 0, b, n); }},
      {1230, {U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_xds_unsubscribe(1, 1, b, n); }},
      {1310, {TEXT}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_config_get_key(1, "key", b, n, d); }},
      {1330, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_config_get_properties(1, b, n, d); }},
      {1350, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_get_capabilities(1, b, n, d); }},
      {1400, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_info_get_head_movement_box(1, b, n, d); }},
      {1420, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_info_get_unit_information(1, b, n, d); }},
      {1430, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_xconfig_get(1, b, n, d); }},
      {1440, {P3, P3, P3, LIST}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_xconfig_set(1, &kTopLeft, &kTopRight, &kBottomLeft, b, n); }},
      {1460, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_info_xconfig_get_writable(1, b, n, d); }},
      {1470, {P3, P3}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_lens_configuration_set(1, &kTopLeft, &kTopRight, b, n); }},
      {1480, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_lens_configuration_get(1, b, n, d); }},
      {1485, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_info_lens_configuration_get_writable(1, b, n, d); }},
      {1490, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_info_get_status(1, b, n, d); }},
      {1500, {U32, U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_diagnostics_dump_images(1, 4, 5, b, n); }},
      {1510, {U32}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_diagnostics_get_diag(1, 4, b, n, d); }},
      {1610, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_framerate_get(1, b, n, d); }},
      {1620, {F16}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_framerate_set(1, 60.0f, b, n); }},
      {1630, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_framerate_enumerate(1, b, n, d); }},
      {1650, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_frequencies_get(1, b, n, d); }},
      {1660, {PAIR}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_frequencies_set(1, 120, 60, b, n); }},
      {1670, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_frequencies_enumerate(1, b, n, d); }},
      {1700, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_name_get(1, b, n, d); }},
      {1710, {TEXT}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_name_set(1, "name", b, n); }},
      {1800, {U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_extension_enable(1, 2, b, n); }},
      {1810, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_extension_enumerate_available(1, b, n, d); }},
      {1820, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_extension_enumerate_enabled(1, b, n, d); }},
      {1920, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_lowblinkmode_get(1, b, n, d); }},
      {1930, {U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_lowblinkmode_set(1, 1, b, n); }},
      {2010, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_diode_config_get(1, b, n, d); }},
      {2020, {TEXT}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_diode_config_set(1, "mode", b, n); }},
      {2030, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_diode_config_enumerate(1, b, n, d); }},
      {2110, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_geometry_mounting_get(1, b, n, d); }},
      {3000, {}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_power_save_activate(1, b, n); }},
      {3010, {}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_power_save_deactivate(1, b, n); }},
      {3040, {}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_remote_wake_activate(1, b, n); }},
      {3050, {}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_remote_wake_deactivate(1, b, n); }},
      {3100, {U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_set_tracker_pause_state(1, 0, b, n); }},
      {3160, {U32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_combined_gaze_eye_selection_set(1, 2, b, n); }},
      {3170, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_combined_gaze_eye_selection_get(1, b, n, d); }},
      {3300, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_face_type_get(1, b, n, d); }},
      {3310, {TEXT}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_face_type_set(1, "face", b, n); }},
      {3320, {}, true, [](void* b, int32_t n, vlp_def_t* d) { return vlp_face_type_enumerate(1, b, n, d); }},
      {3360, {S32, S32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_force_frame_sequence(1, -1, 2, b, n); }},
      {3361, {S32}, false, [](void* b, int32_t n, vlp_def_t*) { return vlp_set_algo_box_mode(1, 1, b, n); }},
      {5000, {BLOB}, true, [&](void* b, int32_t n, vlp_def_t* d) { return vlp_custom_command(1, data, 3, b, n, d); }},
      // clang-format on
  };
  // Pins the size of the table, so a row lost in an edit fails the test instead of quietly
  // dropping a message.
  EXPECT_EQ(std::size(cases), 62u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<uint8_t> buffer(1024);
    vlp_response_definition_t def{};
    // 99 marks a definition nobody has touched. Rows with `defined` false do not pass the pointer
    // on, so it has to survive there; the other builders have to overwrite it.
    def.value_count = 99;
    const uint32_t length = c.build(buffer.data(), 1024, &def);
    // This has to be an ASSERT: with a shorter result the header could not be read, and the
    // unsigned `length - 24` below would wrap round to a huge number.
    ASSERT_GE(length, 24u);
    // Cuts off the unused part of the 1024 bytes, so that the reader below sees the request alone.
    buffer.resize(length);
    wpk_header_t header{};
    ASSERT_EQ(wpk_get_header_from_raw_buffer(&header, buffer.data(), length), 0);
    EXPECT_EQ(header.package_type, uint32_t{'Q'});
    EXPECT_EQ(header.message_id, c.id);
    // The payload length leaves out the header: the 35-byte pause request announces 11. Without
    // fields it is 0.
    EXPECT_EQ(header.payload_length, c.fields.empty() ? 0u : length - 24);
    EXPECT_EQ(top_level_of(buffer), c.fields);
    // The definition is filled by those that take one, and then it is theirs.
    vlp_response_definition_t expected{};
    // Looks the definition up by message id on its own, to show that the builder filled in the one
    // belonging to its message.
    vlp_response_definition(c.id, &expected);
    if (c.defined) {
      EXPECT_EQ(def.value_count, expected.value_count);
      // Equality alone would also hold if both counts were 0, as they are for a message without a
      // definition, so the count must be above 0 as well.
      EXPECT_GT(def.value_count, 0u);
    } else {
      EXPECT_EQ(def.value_count, 99u);
    }
    // 24 bytes hold a request without fields only; 25 bytes none.
    EXPECT_EQ(built_by(c.build, 24).size(), c.fields.empty() ? 24u : 0u);
    EXPECT_EQ(built_by(c.build, 25).size(), 0u);
  }
}

// A refusal is a return value of 0. The cases pair a null pointer with a count above 0, and with
// 0, to show that it is the missing data that is refused and not the null pointer as such.
TEST(VlpMessages, BuildersRefuseWhatWouldNotBeWhole) {
  // A blob request announcing bytes it does not carry is not built.
  std::vector<uint8_t> buffer(1024);
  EXPECT_EQ(vlp_custom_command(1, nullptr, 3, buffer.data(), 1024), 0u);
  // No data with a size of 0 is a valid empty blob: 24 bytes of header, 2 ahead of the field and 9
  // for the field itself, 35 in all.
  EXPECT_EQ(vlp_custom_command(1, nullptr, 0, buffer.data(), 1024), 24u + 2 + 9);
  // So is an array request announcing elements it does not carry.
  EXPECT_EQ(vlp_xds_subscribe(1, 1, nullptr, 3, buffer.data(), 1024), 0u);
  EXPECT_EQ(vlp_upgrade_channel_protocol(1, nullptr, 1, buffer.data(), 1024), 0u);
  // A text longer than the send buffer gives 0.
  const std::string name(2000, 'n');
  EXPECT_EQ(vlp_name_set(1, name.c_str(), buffer.data(), 1024), 0u);
  // A null buffer is refused even though the size given with it would be large enough.
  EXPECT_EQ(vlp_calibration_start(1, nullptr, 1024), 0u);
}

// Checks definitions picked by message id, then the table that maps stream indexes to message ids
// and back.
TEST(VlpMessages, ResponseDefinitionsAndStreamTable) {
  vlp_response_definition_t def{};
  vlp_response_definition(1400, &def);
  // The count is asserted first because the loop reads that many entries of the arrays.
  ASSERT_EQ(def.value_count, 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    // All eight values share id 6 and one type, so their position is what tells them apart.
    EXPECT_EQ(def.value_ids[i], 6u);
    EXPECT_EQ(def.value_types[i], VLP_VALUE_TYPE_POINT3D);
  }
  // `def` still holds the eight values of 1400. Message 1440 sets something and returns no values,
  // so the lookup has to bring the count back to 0 rather than leave the struct alone.
  vlp_response_definition(1440, &def);
  EXPECT_EQ(def.value_count, 0u);
  vlp_response_definition(2110, &def);
  EXPECT_EQ(def.value_count, 5u);
  EXPECT_EQ(def.value_types[1], VLP_VALUE_TYPE_FLOAT);
  // 3330 has no row in the builder table above, yet it has a definition of its own.
  vlp_response_definition(3330, &def);
  EXPECT_EQ(def.value_count, 1u);
  EXPECT_EQ(def.value_types[0], VLP_VALUE_TYPE_STRING);

  // The position in this array is the stream index. The ids do not rise with it: 1290 and 6000 sit
  // at 7 and 8, ahead of 1286 at 9, so an index cannot be worked out by subtracting 1280. The
  // zeros at both ends stand for indexes without a stream.
  const uint32_t ids[] = {0, 1280, 1281, 1282, 1283, 1284, 1285, 1290, 6000, 1286, 1287, 1288, 0};
  for (uint32_t index = 0; index <= 12; ++index) {
    EXPECT_EQ(vlp_stream_message_id(index), ids[index]) << index;
    // The zeros are left out of the way back, since 0 is not a message id.
    if (ids[index]) {
      EXPECT_EQ(vlp_stream_index(ids[index]), index);
    }
  }
  // 1289 lies between two ids that are in use but has no stream itself, so the reverse lookup
  // gives 0, the index that stands for none.
  EXPECT_EQ(vlp_stream_index(1289), 0u);
}

}  // namespace
