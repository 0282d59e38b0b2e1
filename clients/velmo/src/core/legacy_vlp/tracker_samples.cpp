// The decoders of the gaze, wearable and image collection streams: each
// walks one row of columns, looks every column id up directly in its table
// (the kind the column must carry), copies the known ones into a record on
// the stack and lends that record to the stream's receiver.
#include <algorithm>
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"

namespace kavri_tracker {

namespace {

// The kind each column id must carry; NONE: skipped.
template <size_t N>
struct ColumnKinds {
  // Ids a table leaves out, such as 15 and 16 in kGazeColumns, keep the zero value from `{}`, so
  // walk skips them only as long as VLP_VALUE_TYPE_NONE is zero.
  vlp_value_type_t kinds[N]{};
  constexpr ColumnKinds(std::initializer_list<std::pair<uint32_t, vlp_value_type_t>> entries) {
    // The index is not tested here: the tables are constexpr, so an id of N or more stops the
    // build. An id listed twice takes its later kind.
    for (const auto& [id, kind] : entries) kinds[id] = kind;
  }
  // Column ids come from the package, so they are bounded before indexing. With N = 45, id 44
  // finds its kind and id 45 reads as NONE.
  vlp_value_type_t operator[](uint32_t id) const { return id < N ? kinds[id] : VLP_VALUE_TYPE_NONE; }
};

constexpr auto U32 = VLP_VALUE_TYPE_U32;
constexpr auto S64 = VLP_VALUE_TYPE_S64;
constexpr auto F = VLP_VALUE_TYPE_FLOAT;
constexpr auto P2 = VLP_VALUE_TYPE_POINT2D;
constexpr auto P3 = VLP_VALUE_TYPE_POINT3D;

// The size is the highest id plus one, here 44 + 1. An id must stand both here and in copy_gaze:
// without an entry walk never passes it on, and without a case its value is dropped.
constexpr ColumnKinds<45> kGazeColumns{
    {1, S64},  {2, P3},   {3, P3},   {4, P3},   {5, P2},   {6, F},    {7, U32},  {8, P3},   {9, P3},
    {10, P3},  {11, P2},  {12, F},   {13, U32}, {14, U32}, {17, U32}, {20, U32}, {21, U32}, {22, U32},
    {23, P3},  {24, P3},  {27, U32}, {28, P2},  {41, F},   {42, U32}, {43, F},   {44, U32},
};

// Ids 1 to 21 are all in use, and copy_wearable has a case for each. The kind given here decides
// which member of the value may be read there.
constexpr ColumnKinds<22> kWearableColumns{
    {1, S64},  {2, P3},   {3, U32},  {4, P3},   {5, U32},  {6, F},    {7, F},    {8, P3},   {9, U32},  {10, P3},
    {11, U32}, {12, F},   {13, F},   {14, U32}, {15, U32}, {16, P2},  {17, P2},  {18, P3},  {19, U32}, {20, P3},
    {21, U32},
};

// Ids 8 and 14 arrive as lists and 15 as a blob, so the copy lambda in process_image_collection
// needs more than a plain assignment for them.
constexpr ColumnKinds<16> kImageCollectionColumns{
    {1, S64},  {2, U32},  {3, U32},  {4, U32},  {5, U32},  {6, U32},  {7, U32},  {8, VLP_VALUE_TYPE_REGION_GROUP_LIST},
    {9, U32},  {10, U32}, {11, U32}, {12, U32}, {13, U32}, {14, VLP_VALUE_TYPE_LED_CONFIG_LIST},
    {15, VLP_VALUE_TYPE_BLOB},
};

// The package's one row, or null (logged) when it holds anything else.
const vlp_value_t* the_row(tracker_t* tracker, const vlp_package_t& package, const char* decoder) {
  // The tests run left to right, so values[0] is touched only once the count is one and the
  // pointer is set. Callers rely on the type test to read value.row.
  if (package.value_count != 1 || !package.values || package.values[0].type != VLP_VALUE_TYPE_ROW) {
    TRACKER_FAIL(decoder_logging(tracker), TRACKER_ERROR_INTERNAL, decoder);
    return nullptr;
  }
  return &package.values[0];
}

// Walks the row: every column of a known id must carry its kind; `copy`
// takes the ones that do. INTERNAL (logged) at the first that does not.
template <size_t N, class Copy>
tracker_error_t walk(tracker_t* tracker, const vlp_value_t& row, const ColumnKinds<N>& kinds, const char* decoder,
                     Copy copy) {
  // A row without columns succeeds and leaves the record all zero. When an id occurs twice, the
  // later column overwrites the earlier one.
  for (uint32_t i = 0; i < row.value.row.count; ++i) {
    const vlp_column_t& column = row.value.row.columns[i];
    const vlp_value_type_t kind = kinds[column.id];
    // This comes before the kind test, so a column with an id outside the table cannot fail the
    // row, whatever it carries.
    if (kind == VLP_VALUE_TYPE_NONE) continue;
    // Columns before this one are already copied, so the record may be half filled. The decoders
    // return the error before delivering it.
    if (column.value.type != kind) return TRACKER_FAIL(decoder_logging(tracker), TRACKER_ERROR_INTERNAL, decoder);
    // The kind has been checked by now, so copy can choose the union member from the id alone.
    copy(column.id, column.value.value);
  }
  return TRACKER_ERROR_NO_ERROR;
}

using Value = decltype(vlp_value_t::value);

// Writes only the field of the given id. Fields whose column is absent keep the zeros that
// process_gaze starts with.
void copy_gaze(tracker_gaze_data_t& g, uint32_t id, const Value& v) {
  switch (id) {
    case 1: g.timestamp_us = v.s64; break;
    case 2: g.left.gaze_origin = v.point3d; break;
    case 3: g.left.eye_position_normalized = v.point3d; break;
    case 4: g.left.gaze_point_3d = v.point3d; break;
    case 5: g.left.gaze_point_2d = v.point2d; break;
    case 6: g.left.pupil_diameter = v.f; break;
    case 7: g.left.validity = v.s32; break;
    case 8: g.right.gaze_origin = v.point3d; break;
    case 9: g.right.eye_position_normalized = v.point3d; break;
    case 10: g.right.gaze_point_3d = v.point3d; break;
    case 11: g.right.gaze_point_2d = v.point2d; break;
    case 12: g.right.pupil_diameter = v.f; break;
    case 13: g.right.validity = v.s32; break;
    // The flag tells a column that was sent with value 0 from one that was not sent. Columns 14,
    // 17 and 20 to 24 have such a flag; 27, 28 and 41 to 44 do not.
    case 14: g.sync_port_present = 1, g.sync_port = v.s32; break;
    case 17: g.column17_present = 1, g.column17 = v.s32; break;
    case 20: g.column20_present = 1, g.column20 = v.s32; break;
    case 21: g.column21_present = 1, g.column21 = v.s32; break;
    case 22: g.column22_present = 1, g.column22 = v.s32; break;
    case 23: g.left_eyeball_center_present = 1, g.left_eyeball_center = v.point3d; break;
    case 24: g.right_eyeball_center_present = 1, g.right_eyeball_center = v.point3d; break;
    case 27: g.combined_gaze_point_validity = v.s32; break;
    case 28: g.combined_gaze_point = v.point2d; break;
    case 41: g.left_eye_openness = v.f; break;
    case 42: g.left_eye_openness_validity = v.s32; break;
    case 43: g.right_eye_openness = v.f; break;
    case 44: g.right_eye_openness_validity = v.s32; break;
    default: break;
  }
}

void copy_wearable(tracker_wearable_data_t& w, uint32_t id, const Value& v) {
  switch (id) {
    case 1: w.timestamp_us = v.s64; break;
    case 2: w.left.gaze_origin = v.point3d; break;
    case 3: w.left.gaze_origin_validity = v.u32; break;
    case 4: w.left.gaze_direction = v.point3d; break;
    case 5: w.left.gaze_direction_validity = v.u32; break;
    case 6: w.left.pupil_diameter = v.f; break;
    case 7: w.left.eye_openness = v.f; break;
    case 8: w.right.gaze_origin = v.point3d; break;
    case 9: w.right.gaze_origin_validity = v.u32; break;
    case 10: w.right.gaze_direction = v.point3d; break;
    case 11: w.right.gaze_direction_validity = v.u32; break;
    case 12: w.right.pupil_diameter = v.f; break;
    case 13: w.right.eye_openness = v.f; break;
    case 14: w.column14 = v.u32; break;
    case 15: w.column15 = v.u32; break;
    case 16: w.left.pupil_position = v.point2d; break;
    case 17: w.right.pupil_position = v.point2d; break;
    // Only the two combined vectors, columns 18 and 20, carry a presence flag. For the other
    // wearable columns, absent and zero look the same.
    case 18: w.combined_gaze_direction_present = 1, w.combined_gaze_direction = v.point3d; break;
    case 19: w.combined_gaze_direction_validity = v.u32; break;
    case 20: w.combined_gaze_origin_present = 1, w.combined_gaze_origin = v.point3d; break;
    case 21: w.combined_gaze_origin_validity = v.u32; break;
    default: break;
  }
}

// A list longer than the record's room keeps its first items; the count
// says how many were kept (a count that indexes a fixed array is clamped).
template <class Item>
int32_t copy_list(Item* into, int32_t room, const Value& v) {
  // With 10 items and room for 4, kept is 4. The room must not be negative, since the cast would
  // turn it into a huge limit.
  const uint32_t kept = std::min<uint32_t>(v.list.count, static_cast<uint32_t>(room));
  // The bytes are copied unconverted, so Item must have the same layout as the elements of the
  // list.
  if (kept > 0 && v.list.elements) std::memcpy(into, v.list.elements, kept * sizeof(Item));
  // A list with a count but no elements reports 0, so the count never covers items that were not
  // copied.
  return v.list.elements ? static_cast<int32_t>(kept) : 0;
}

}  // namespace

tracker_error_t process_gaze(tracker_t* tracker, const vlp_package_t& package) {
  const vlp_value_t* row = the_row(tracker, package, "process_gaze");
  if (!row) return TRACKER_ERROR_INTERNAL;
  tracker_gaze_data_t sample{};
  // The test relies on TRACKER_ERROR_NO_ERROR being zero: any other result ends the call before
  // the receiver sees the record.
  if (const tracker_error_t error = walk(tracker, *row, kGazeColumns, "process_gaze",
                                         [&](uint32_t id, const Value& v) { copy_gaze(sample, id, v); }))
    return error;
  // The record is a local, so its address is good only until this function returns; a receiver
  // that wants to keep the sample has to copy it.
  return deliver(tracker, tracker->config.gaze, &sample);
}

tracker_error_t process_wearable(tracker_t* tracker, const vlp_package_t& package) {
  const vlp_value_t* row = the_row(tracker, package, "process_wearable");
  if (!row) return TRACKER_ERROR_INTERNAL;
  tracker_wearable_data_t sample{};
  if (const tracker_error_t error = walk(tracker, *row, kWearableColumns, "process_wearable",
                                         [&](uint32_t id, const Value& v) { copy_wearable(sample, id, v); }))
    return error;
  return deliver(tracker, tracker->config.wearable, &sample);
}

tracker_error_t process_image_collection(tracker_t* tracker, const vlp_package_t& package) {
  const vlp_value_t* row = the_row(tracker, package, "process_image_collection");
  if (!row) return TRACKER_ERROR_INTERNAL;
  tracker_image_collection_t sample{};
  // The blob stays outside the record: only its size goes in, and the pointer travels beside it to
  // deliver.
  const void* data = nullptr;
  const auto copy = [&](uint32_t id, const Value& v) {
    if (id == 1) {
      sample.timestamp_us = v.s64;
    } else if (id >= 2 && id <= 7) {
      // Six ids map onto indices 0 to 5: id 2 goes to 0 and id 7 to 5. The range test above keeps
      // the index within them.
      sample.column2_to_7[id - 2] = v.u32;
    } else if (id == 8) {
      sample.region_group_count = copy_list(sample.region_groups, TRACKER_MAX_REGION_GROUPS, v);
    } else if (id >= 9 && id <= 13) {
      // Ids 9 to 13 map onto indices 0 to 4 in the same way, so id 11 goes to 2.
      sample.column9_to_13[id - 9] = v.u32;
    } else if (id == 14) {
      sample.led_count = copy_list(sample.leds, TRACKER_MAX_LEDS, v);
    } else if (id == 15) {
      sample.data_size = v.blob.size;
      // The pointer is borrowed from the package, not copied, so the package must outlive the
      // deliver call.
      data = v.blob.data;
    }
  };
  if (const tracker_error_t error = walk(tracker, *row, kImageCollectionColumns, "process_image_collection", copy))
    return error;
  // A row without a blob, or with a null one, counts as handled but is not delivered. The test
  // follows walk, so a wrong kind is still reported for such a row.
  if (!data) return TRACKER_ERROR_NO_ERROR;
  return deliver(tracker, tracker->config.image_collection, &sample, data);
}

}  // namespace kavri_tracker
