// Notifications: the parser has turned the package's message id into a
// notification code and read its values by the message's definition; the
// code's row says what record the notification receiver gets.
#include <cstring>

#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"

namespace kavri_tracker {

namespace {

// Ties a row to the values it needs. Both values_fit and the switch in process_notification go by
// it, so a new enumerator needs a case in each.
enum class Reads : uint8_t { nothing, state, display_area, frequency, frequency_pair, paused, enabled_eye, text, u32 };

struct NotificationRow {
  int32_t code;
  // For the Reads::paused row this is only a starting value: process_notification replaces it once
  // it has read the state.
  uint32_t type;
  Reads reads;
  int32_t state;  // for Reads::state
};

// The codes have gaps, such as 3 to 7, so rows are searched by code and not indexed. Codes 12 and
// 16 report the same type but read different values, a float and an integer pair.
constexpr NotificationRow kRows[] = {
    {1, TRACKER_NOTIFICATION_CALIBRATION_STARTED, Reads::state, 1},
    {2, TRACKER_NOTIFICATION_CALIBRATION_STOPPED, Reads::state, 0},
    {8, TRACKER_NOTIFICATION_EXCLUSIVE_MODE_ENTERED, Reads::state, 1},
    {9, TRACKER_NOTIFICATION_EXCLUSIVE_MODE_LEFT, Reads::state, 0},
    {10, TRACKER_NOTIFICATION_TRACK_BOX_CHANGED, Reads::nothing, 0},
    {11, TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED, Reads::display_area, 0},
    {12, TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED, Reads::frequency, 0},
    {13, TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED, Reads::state, 1},
    {14, TRACKER_NOTIFICATION_POWER_SAVE_DEACTIVATED, Reads::state, 0},
    {15, TRACKER_NOTIFICATION_DEVICE_RESUMED, Reads::paused, 0},
    {16, TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED, Reads::frequency_pair, 0},
    {17, TRACKER_NOTIFICATION_CALIBRATION_ID_CHANGED, Reads::u32, 0},
    {18, TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED, Reads::enabled_eye, 0},
    {19, TRACKER_NOTIFICATION_FAULTS_CHANGED, Reads::text, 0},
    {20, TRACKER_NOTIFICATION_WARNINGS_CHANGED, Reads::text, 0},
    {21, TRACKER_NOTIFICATION_FACE_TYPE_CHANGED, Reads::text, 0},
};

// The values a row reads: their count and kind.
bool values_fit(const vlp_package_t& package, Reads reads) {
  // The count is a minimum: further values are neither checked nor read.
  const auto has = [&](int32_t count, vlp_value_type_t kind) {
    if (package.value_count < count || !package.values) return false;
    for (int32_t i = 0; i < count; ++i)
      if (package.values[i].type != kind) return false;
    return true;
  };
  switch (reads) {
    case Reads::nothing:
    // These rows read no values, so a package without any still fits.
    case Reads::state: return true;
    case Reads::display_area: return has(3, VLP_VALUE_TYPE_POINT3D);
    case Reads::frequency: return has(1, VLP_VALUE_TYPE_FLOAT);
    case Reads::frequency_pair: return has(1, VLP_VALUE_TYPE_U32_PAIR);
    case Reads::paused:
    case Reads::enabled_eye:
    case Reads::u32: return has(1, VLP_VALUE_TYPE_U32);
    // The type alone is not enough, because a string value can hold a null pointer, which strnlen
    // must not be given.
    case Reads::text: return has(1, VLP_VALUE_TYPE_STRING) && package.values[0].value.string;
  }
  return false;
}

}  // namespace

// The record is a local that ends with this call, so a receiver that needs it later must copy it.
tracker_error_t process_notification(tracker_t* tracker, const vlp_package_t& package) {
  const NotificationRow* row = nullptr;
  for (const NotificationRow& candidate : kRows)
    if (candidate.code == package.notification) row = &candidate;
  // A code without a row is ignored and counts as success.
  if (!row) return TRACKER_ERROR_NO_ERROR;
  // Has to come before the switch, whose cases read the values without checking count, type or
  // null.
  if (!values_fit(package, row->reads))
    return TRACKER_FAIL(decoder_logging(tracker), TRACKER_ERROR_INTERNAL, "process_notification");
  tracker_notification_t notification{};
  notification.type = row->type;
  // May be null for the rows that read nothing.
  const vlp_value_t* values = package.values;
  switch (row->reads) {
    case Reads::nothing: notification.value_type = TRACKER_NOTIFICATION_VALUE_NONE; break;
    case Reads::state:
      notification.value_type = TRACKER_NOTIFICATION_VALUE_STATE;
      notification.value.state = row->state;
      break;
    case Reads::display_area:
      notification.value_type = TRACKER_NOTIFICATION_VALUE_DISPLAY_AREA;
      notification.value.display_area = {values[0].value.point3d, values[1].value.point3d, values[2].value.point3d};
      break;
    case Reads::frequency:
      notification.value_type = TRACKER_NOTIFICATION_VALUE_FLOAT;
      notification.value.frequency = values[0].value.f;
      break;
    case Reads::frequency_pair:
      notification.value_type = TRACKER_NOTIFICATION_VALUE_FLOAT;
      // Takes the second number of the pair and leaves the first unread. The cast to float gives
      // the receiver the same kind of record as code 12: 60 arrives as 60.0.
      notification.value.frequency = static_cast<float>(values[0].value.u32_pair.second);
      break;
    case Reads::paused: {
      const uint32_t paused = values[0].value.u32;
      // Neither resumed nor paused: nothing to report (the dispatcher logs it).
      if (paused > 1) return TRACKER_ERROR_INTERNAL;
      // One code reports both directions: 1 gives the paused type with state 1, and 0 gives the
      // resumed type with state 0.
      notification.type = paused ? TRACKER_NOTIFICATION_DEVICE_PAUSED : TRACKER_NOTIFICATION_DEVICE_RESUMED;
      notification.value_type = TRACKER_NOTIFICATION_VALUE_STATE;
      notification.value.state = static_cast<int32_t>(paused);
      break;
    }
    case Reads::enabled_eye: {
      const uint32_t eye = values[0].value.u32;
      notification.value_type = TRACKER_NOTIFICATION_VALUE_ENABLED_EYE;
      // Values 1 to 3 pass through; anything else becomes 3, so both 0 and 7 are reported as 3.
      notification.value.enabled_eye = eye >= 1 && eye <= 3 ? static_cast<int32_t>(eye) : 3;
      break;
    }
    case Reads::u32:
      notification.value_type = TRACKER_NOTIFICATION_VALUE_UNSIGNED;
      notification.value.unsigned_value = values[0].value.u32;
      break;
    case Reads::text: {
      notification.value_type = TRACKER_NOTIFICATION_VALUE_TEXT;
      // Stops one short of the size to leave room for the terminator written below. A text of
      // exactly TRACKER_NOTIFICATION_TEXT_SIZE characters loses its last one.
      const size_t n = strnlen(values[0].value.string, TRACKER_NOTIFICATION_TEXT_SIZE - 1);
      std::memcpy(notification.value.text, values[0].value.string, n);
      notification.value.text[n] = 0;
      break;
    }
  }
  // Only a filled record gets here: unknown codes, values that do not fit and a pause state above
  // 1 have all returned earlier.
  return deliver(tracker, tracker->config.notification, &notification);
}

}  // namespace kavri_tracker
