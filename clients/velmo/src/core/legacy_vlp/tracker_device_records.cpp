// Device operations that answer with key/value texts: properties, status and
// capabilities, each stored by its key table.
#include <cstdlib>
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/tracker_operation_shape.h"

using namespace kavri_tracker;

namespace {

constexpr uint32_t kRecordsVersion = 0x00010004;
constexpr uint32_t kCapabilitiesVersion = 0x00010007;

// "true" 1, "false" 0, compared exactly; -1 for any other text.
int flag_of(const char* text) {
  if (std::strcmp(text, "true") == 0) return 1;
  if (std::strcmp(text, "false") == 0) return 0;
  return -1;
}

// One key of the properties record: a text or a flag, and its valid flag.
struct property_slot_t {
  // In the slot of a known key either text or flag is set, not both; callers tell the two kinds
  // apart by which pointer is null.
  char* text = nullptr;
  size_t size = 0;
  int32_t* flag = nullptr;
  // Set for every known key, so a null here is the mark of a key the table does not hold.
  int32_t* valid = nullptr;
};

// The slot points into the caller's record and is good only while that record lives. One table
// serves both clearing and storing, so a key added here is covered by both as long as it is within
// the clearing loop's range.
property_slot_t property_slot(tracker_device_properties_t& p, uint32_t key) {
  switch (key) {
    case 0:
      return {p.device_class, sizeof p.device_class, nullptr, &p.device_class_valid};
    case 1:
      return {nullptr, 0, &p.flag_1, &p.flag_1_valid};
    case 3:
      return {p.text_3, sizeof p.text_3, nullptr, &p.text_3_valid};
    case 4:
      return {p.text_4, sizeof p.text_4, nullptr, &p.text_4_valid};
    case 5:
      return {nullptr, 0, &p.gaze_hid_enabled, &p.gaze_hid_enabled_valid};
    case 7:
      return {nullptr, 0, &p.flag_7, &p.flag_7_valid};
    case 8:
      return {p.text_8, sizeof p.text_8, nullptr, &p.text_8_valid};
    case 9:
      return {p.text_9, sizeof p.text_9, nullptr, &p.text_9_valid};
    case 10:
      return {p.text_10, sizeof p.text_10, nullptr, &p.text_10_valid};
    case 11:
      return {p.text_11, sizeof p.text_11, nullptr, &p.text_11_valid};
    // Takes keys 2 and 6 and everything above 11.
    default:
      return {};
  }
}

// The flag members of the status record by key (0, 1, 2, 3, 8); null else.
property_slot_t status_flag(tracker_device_status_t& s, uint32_t key) {
  // Keys 4 to 7 also end in the empty slot; tracker_get_status handles those itself.
  switch (key) {
    case 0:
      return {nullptr, 0, &s.remote_wake_active, &s.remote_wake_active_valid};
    case 1:
      return {nullptr, 0, &s.power_save_active, &s.power_save_active_valid};
    case 2:
      return {nullptr, 0, &s.exclusive_mode, &s.exclusive_mode_valid};
    case 3:
      return {nullptr, 0, &s.device_paused, &s.device_paused_valid};
    case 8:
      return {nullptr, 0, &s.calibration_active, &s.calibration_active_valid};
    default:
      return {};
  }
}

// The list's elements are untyped, so this cast holds only for values of the key/value types. An
// empty list may have null elements; callers loop up to its count and then never touch the
// pointer.
const vlp_key_value_t* pairs_of(const vlp_value_t& value) {
  return static_cast<const vlp_key_value_t*>(value.value.list.elements);
}

}  // namespace

tracker_error_t tracker_get_properties(tracker_t* tracker, tracker_device_properties_t* properties) {
  const member_t member{"tracker_get_properties", kRecordsVersion};
  if (below_version(tracker, member)) return TRACKER_ERROR_NOT_SUPPORTED;
  // Properties need an output, while tracker_get_status accepts a null one.
  if (!properties) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
  return request(tracker, member, TRACKER_BUILD(vlp_config_get_properties(tid, buffer, size)),
                 {VLP_VALUE_TYPE_KEY_VALUE_PAIRS}, [&](const vlp_value_t* values) {
                   // Clears the valid flags first, so that a key missing from this answer does not
                   // keep the flag of an earlier call. The stored texts and flags are not cleared,
                   // so only the valid flag says whether they are current. The bound is the
                   // highest key in property_slot and must rise with it.
                   for (uint32_t key = 0; key <= 11; ++key)
                     if (int32_t* valid = property_slot(*properties, key).valid) *valid = 0;
                   const vlp_key_value_t* pairs = pairs_of(values[0]);
                   for (uint32_t i = 0; i < values[0].value.list.count; ++i) {
                     const property_slot_t slot = property_slot(*properties, pairs[i].key);
                     // Keys without a slot are skipped, so a tracker that sends additional ones
                     // does not make the call fail.
                     if (!slot.valid) continue;
                     if (slot.text) {
                       copy_text(slot.text, slot.size, pairs[i].value);
                     } else {
                       const int flag = flag_of(pairs[i].value);
                       // Ends the call at once, but pairs already stored stay. For key 0 with some
                       // text followed by key 1 with "yes", flag_of gives -1 and the call fails
                       // with device_class_valid at 1 and flag_1_valid at 0.
                       if (flag < 0) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
                       *slot.flag = flag;
                     }
                     *slot.valid = 1;
                   }
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

tracker_error_t tracker_get_status(tracker_t* tracker, tracker_device_status_t* status) {
  const member_t member{"tracker_get_status", kRecordsVersion};
  if (below_version(tracker, member)) return TRACKER_ERROR_NOT_SUPPORTED;
  return request(tracker, member, TRACKER_BUILD(vlp_info_get_status(tid, buffer, size)),
                 {VLP_VALUE_TYPE_KEY_VALUE_PAIRS}, [&](const vlp_value_t* values) {
                   // The output is the caller's to give; without one the answer is
                   // checked and dropped.
                   tracker_device_status_t dropped;
                   tracker_device_status_t& s = status ? *status : dropped;
                   // Listed by hand because faults, warnings and the calibration id have no slot
                   // in status_flag; a new member with a valid flag has to be added here too.
                   s.power_save_active_valid = s.remote_wake_active_valid = s.device_paused_valid =
                       s.exclusive_mode_valid = s.calibration_active_valid = s.calibration_id_valid = s.faults_valid =
                           s.warnings_valid = 0;
                   const vlp_key_value_t* pairs = pairs_of(values[0]);
                   for (uint32_t i = 0; i < values[0].value.list.count; ++i) {
                     const uint32_t key = pairs[i].key;
                     const char* text = pairs[i].value;
                     // Worked out for every pair, though for keys 5 to 7 the result is not used.
                     const int flag = flag_of(text);
                     const property_slot_t slot = status_flag(s, key);
                     // Key 4 is checked but not stored: "true" or "false" fails the call, and any
                     // other text passes.
                     if (key == 4) {
                       if (flag >= 0) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
                     } else if (slot.flag) {
                       if (flag < 0) return fail(tracker, member, TRACKER_ERROR_INTERNAL);
                       *slot.flag = flag;
                       *slot.valid = 1;
                     } else if (key == 5) {
                       copy_text(s.faults, sizeof s.faults, text);
                       s.faults_valid = 1;
                     } else if (key == 6) {
                       copy_text(s.warnings, sizeof s.warnings, text);
                       s.warnings_valid = 1;
                     } else if (key == 7) {
                       // Base 0 lets the prefix choose the base: "31" and "0x1F" both give 31,
                       // while "010" is octal and gives 8. A text without a number gives 0.
                       s.calibration_id = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
                       s.calibration_id_valid = 1;
                     }
                   }
                   return TRACKER_ERROR_NO_ERROR;
                 });
}

tracker_error_t tracker_get_capabilities(tracker_t* tracker, tracker_capabilities_t* capabilities) {
  const member_t member{"tracker_get_capabilities", kCapabilitiesVersion};
  // Checked before the gate, and without a line.
  if (!capabilities) return TRACKER_ERROR_INVALID_PARAMETER;
  if (below_version(tracker, member)) return TRACKER_ERROR_NOT_SUPPORTED;
  return request(tracker, member, TRACKER_BUILD(vlp_get_capabilities(tid, buffer, size)),
                 {VLP_VALUE_TYPE_KEY_VALUE_LIST}, [&](const vlp_value_t* values) {
                   *capabilities = tracker_capabilities_t{};
                   // The value type here is a key/value list rather than the pairs of the other
                   // two operations, but its elements are read the same way.
                   const vlp_key_value_t* pairs = pairs_of(values[0]);
                   // Keys above 5 are skipped, which keeps the index inside the range used for
                   // flags. Any text but "true" counts as 0 and does not fail the call, and a
                   // missing key stays 0 from the reset above, so there are no valid flags. If a
                   // key comes twice, the last one wins.
                   for (uint32_t i = 0; i < values[0].value.list.count; ++i)
                     if (pairs[i].key <= 5)
                       capabilities->flags[pairs[i].key] = std::strcmp(pairs[i].value, "true") == 0;
                   return TRACKER_ERROR_NO_ERROR;
                 });
}
