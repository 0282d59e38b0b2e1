// Usage statistics: key tables and the gates in front of the logger.
#include "platform_runtimes/common/ipc_service/src/statistics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform_runtimes/common/ipc_service/src/device.h"

namespace pris {

namespace {

// Size of the local text buffers for suffixed subscription keys and for head-pose samples.
constexpr size_t kKeyCapacity = 512;

// The id is a plain 32-bit number, so one lookup serves the stream, compound-stream, property and
// command tables. Ids are meaningful only within their own table, so the caller must choose the
// table before searching.
struct key_row_t {
  uint32_t id;
  const char* key;
};

// Subscription keys before the "_subscribed" / "_unsubscribed" suffix.
constexpr key_row_t kStreamKeys[] = {
    {PRP_STREAM_ENUM_HEADPOSE, "velmo.usages.client.headpose"},
    {PRP_STREAM_ENUM_GAZE_POINT, "velmo.usages.client.gazepoint"},
    {PRP_STREAM_ENUM_GAZE_ORIGIN, "velmo.usages.client.gazeorigin"},
    {PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED, "velmo.usages.client.eye_position_normalized"},
    {PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT, "velmo.usages.client.responsive_gazepoint"},
    {PRP_STREAM_ENUM_WEARABLE_IMAGE, "velmo.usages.client.wearable_image"},
    {PRP_STREAM_ENUM_DEVICE_LOG, "velmo.usages.client.device_log"},
};
// Kept apart from the plain streams because compound streams are numbered by a different
// enumeration.
constexpr key_row_t kCompoundStreamKeys[] = {
    {PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, "velmo.usages.client.compound_user_position_guide"},
};
// These keys also get the subscribe or unsubscribe suffix, unlike the property keys further down,
// which are reported as they stand.
constexpr key_row_t kNotificationKeys[] = {
    {PRP_PROPERTY_ENUM_EXCLUSIVE_MODE, "velmo.usages.client.exclusive_mode_notification"},
    {PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, "velmo.usages.client.output_frequency_notification"},
    {PRP_PROPERTY_ENUM_USER_PRESENCE, "velmo.usages.client.user_presence"},
    {PRP_PROPERTY_ENUM_DISPLAY_ID, "velmo.usages.client.display_id_notification"},
};

// These keys are reported whole, without a suffix. A command with no row here is not reported.
constexpr key_row_t kCommandKeys[] = {
    {PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, "velmo.usages.client.notifications_start"},
    {PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP, "velmo.usages.client.notifications_stop"},
    {PRP_COMMAND_ENUM_CALIBRATION_START, "velmo.usages.client.calibration_start"},
    {PRP_COMMAND_ENUM_CALIBRATION_STOP, "velmo.usages.client.calibration_stop"},
    {PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, "velmo.usages.client.calibration_collect_data_2d"},
    {PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D, "velmo.usages.client.calibration_collect_data_3d"},
    {PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D, "velmo.usages.client.calibration_discard_data_2d"},
    {PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D, "velmo.usages.client.calibration_discard_data_3d"},
    {PRP_COMMAND_ENUM_CALIBRATION_CLEAR, "velmo.usages.client.calibration_clear"},
    {PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY, "velmo.usages.client.calibration_compute_and_apply"},
    {PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE, "velmo.usages.client.calibration_retrieve"},
    {PRP_COMMAND_ENUM_CALIBRATION_APPLY, "velmo.usages.client.calibration_apply"},
    {PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, "velmo.usages.client.calibration_collect_data_per_eye_2d"},
    {PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D, "velmo.usages.client.calibration_discard_data_per_eye_2d"},
    {PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE,
     "velmo.usages.client.calibration_compute_and_apply_per_eye"},
};

// Notification starts and stops of these properties report no command.
constexpr uint32_t kSilentNotificationProperties[] = {
    PRP_PROPERTY_ENUM_USER_PRESENCE,     PRP_PROPERTY_ENUM_FACE_ID_STATE,       PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS,
    PRP_PROPERTY_ENUM_FIELD_OF_USE,      PRP_PROPERTY_ENUM_DISPLAY_ID,          PRP_PROPERTY_ENUM_PRESENCE,
    PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL, PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER};

// Pairs the two keys of a property so that one lookup serves both the get and the set statistic.
struct property_keys_t {
  uint32_t property;
  const char* get;
  const char* set; // null: none
};
// A property without a row reports neither a get nor a set. A null `set` leaves the get reported
// while client_statistic drops the set.
constexpr property_keys_t kPropertyKeys[] = {
    {PRP_PROPERTY_ENUM_DISPLAY_AREA, "velmo.usages.client.get_display_area", "velmo.usages.client.set_display_area"},
    {PRP_PROPERTY_ENUM_DEVICE_NAME, "velmo.usages.client.get_device_name", "velmo.usages.client.set_device_name"},
    {PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, "velmo.usages.client.get_output_frequency",
     "velmo.usages.client.set_output_frequency"},
    {PRP_PROPERTY_ENUM_ENABLED_EYE, "velmo.usages.client.get_enabled_eye", "velmo.usages.client.set_enabled_eye"},
    {PRP_PROPERTY_ENUM_DISPLAY_ID, "velmo.usages.client.get_display_id", "velmo.usages.client.set_display_id"},
    {PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS, "velmo.usages.client.get_calibration_stimulus_point", nullptr},
};

// The table size is deduced from the array argument, so a table can grow without a separate count
// to maintain.
template <size_t N>
const char* find_key(const key_row_t (&table)[N], uint32_t id) {
  // A linear search in table order; if an id appeared twice, the first row would win.
  for (const key_row_t& row : table)
    if (row.id == id) return row.key;
  // A null key is the normal answer for something that is not counted, and callers treat it as
  // nothing to report.
  return nullptr;
}

// Returns the whole row, so the caller picks the get or the set key; null when the property is not
// counted.
const property_keys_t* property_keys_of(uint32_t property) {
  for (const property_keys_t& row : kPropertyKeys)
    if (row.property == property) return &row;
  return nullptr;
}

// The gate of every client statistic.
const pris_statistics_logger_t* client_logger(const server_t* server) {
  // A null server is accepted here, which lets the statistics functions be called without checking
  // it first.
  const pris_statistics_logger_t* logger = server ? server->statistics : nullptr;
  // The logger is used for client statistics when all three client functions are set; a partly
  // filled one counts as no logger. The runtime function is not required here.
  if (!logger || !logger->client_connected || !logger->client_disconnected || !logger->client_statistic)
    return nullptr;
  return logger;
}

// The gate of the runtime statistics of the module callbacks.
bool runtime_logger_complete(const pris_statistics_logger_t* logger) {
  // Stricter than the client gate: head-pose and exclusive-mode samples also need the three client
  // functions, although they call just the runtime one.
  return logger && logger->client_connected && logger->client_disconnected && logger->client_statistic &&
         logger->runtime_statistic;
}

// The common exit for client statistics. It applies the gate itself, so callers that have no other
// work to do can skip their own check. The value defaults to an empty text for events whose key
// says everything.
void client_statistic(server_t* server, pris_handle_t handle, const char* key, const char* value = "") {
  const pris_statistics_logger_t* logger = client_logger(server);
  // The null-key test is relied on by the property functions, which pass a row's `set` key without
  // looking at it.
  if (!logger || !key) return;
  logger->client_statistic(logger->user_data, statistics_client_key(handle), key, value);
}

// One process-wide value, written by every device's module thread.
std::atomic<int64_t> last_headpose_timestamp_us{0};

// Writes three numbers with three decimals, separated by commas: 1.5, -20 and 300.1234 become
// "1.500,-20.000,300.123". Even the largest finite floats need at most 44 characters each, 134
// with the commas, so the buffer does not cut them.
void format_three(char (&text)[kKeyCapacity], float a, float b, float c) {
  std::memset(text, 0, sizeof text);
  std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f", static_cast<double>(a), static_cast<double>(b),
                static_cast<double>(c));
}

}  // namespace

// For example 0x0000000100000002 becomes 0x0000000200000001. Applying it twice gives the handle
// back. Each call that identifies a client to the logger goes through this function, so one
// connection keeps the same key throughout.
uint64_t statistics_client_key(pris_handle_t handle) { return (handle << 32) | (handle >> 32); }

// Turns the field of use into the text sent as the value of the connected statistic. A value
// outside the two named ones gives "not_selected", so the result is never null.
const char* statistics_field_of_view_value_from(prp_field_of_use_t field_of_use) {
  switch (field_of_use) {
    case PRP_FIELD_OF_USE_STORE_OR_TRANSFER_FALSE: return "STORE_OR_TRANSFER_FALSE";
    case PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE: return "STORE_OR_TRANSFER_TRUE";
    default: return "not_selected";
  }
}

// Announces the client to the logger first and then reports the connected statistic under the same
// key. The disconnect function uses the reverse order, so both statistics fall between the
// logger's connected and disconnected calls.
void statistics_client_connected(server_t* server, pris_handle_t handle, const char* device_url,
                                 prp_field_of_use_t field_of_use, const char* process_name) {
  const pris_statistics_logger_t* logger = client_logger(server);
  if (!logger) return;
  // Missing texts are replaced by empty ones, so the logger receives no null pointer for the URL
  // or process name.
  logger->client_connected(logger->user_data, statistics_client_key(handle), device_url ? device_url : "",
                           process_name ? process_name : "");
  client_statistic(server, handle, "velmo.usages.client.connected", statistics_field_of_view_value_from(field_of_use));
}

void statistics_client_disconnected(server_t* server, pris_handle_t handle) {
  const pris_statistics_logger_t* logger = client_logger(server);
  if (!logger) return;
  // Reported before client_disconnected, while the logger has not yet been told that the client is
  // gone.
  client_statistic(server, handle, "velmo.usages.client.disconnected");
  logger->client_disconnected(logger->user_data, statistics_client_key(handle));
}

void statistics_log_subscription(server_t* server, pris_handle_t handle, uint32_t type, uint32_t id, bool subscribed) {
  // Checked early to avoid the lookup and formatting when nobody would receive the result.
  if (!client_logger(server)) return;
  const char* key = nullptr;
  // The type selects the table, since the same id may stand for different things in different
  // enumerations.
  switch (type) {
    case SUBSCRIPTION_TYPE_STREAM: key = find_key(kStreamKeys, id); break;
    case SUBSCRIPTION_TYPE_COMPOUND_STREAM: key = find_key(kCompoundStreamKeys, id); break;
    case SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION: key = find_key(kNotificationKeys, id); break;
    default: break;
  }
  // Reached with null for an unlisted type as well as for an id without a row; both are passed
  // over without an error.
  if (!key) return;
  char text[kKeyCapacity] = {};
  // A gaze-point subscription, for example, becomes "velmo.usages.client.gazepoint_subscribed".
  // The longest possible result with these tables has 62 characters. The text lives on this stack
  // frame, so the pointer handed on is valid only during the call.
  std::snprintf(text, sizeof text, "%s%s", key, subscribed ? "_subscribed" : "_unsubscribed");
  client_statistic(server, handle, text);
}

// Looks up the command's key, then drops notification starts and stops that concern a silent
// property; other listed commands are reported without looking at their payload.
void statistics_log_commands(server_t* server, pris_handle_t handle, prp_command_enum_t command,
                             const prp_command_request_union_t* request) {
  if (!client_logger(server)) return;
  const char* key = find_key(kCommandKeys, command);
  if (!key) return;
  if (command == PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START || command == PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP) {
    // Stays 0 when no payload was given, and that 0 is then compared with the list like a real
    // property.
    uint32_t property = 0;
    // Copying the first four bytes serves both payload types without naming the union member, so
    // both must keep the property as their first field.
    if (request) std::memcpy(&property, request, sizeof property);  // both carry the property first
    for (uint32_t silent : kSilentNotificationProperties)
      if (property == silent) return;
  }
  client_statistic(server, handle, key);
}

// Works from the requested property alone; the result of the request is not passed in, so it
// cannot influence the statistic.
void statistics_log_property_get(server_t* server, pris_handle_t handle, prp_property_enum_t property) {
  if (const property_keys_t* keys = property_keys_of(property)) client_statistic(server, handle, keys->get);
}

// Shares the get function's table; for the calibration stimulus points the set key is null and
// nothing is reported.
void statistics_log_property_set(server_t* server, pris_handle_t handle, prp_property_enum_t property) {
  if (const property_keys_t* keys = property_keys_of(property)) client_statistic(server, handle, keys->set);
}

// Enumeration is counted for this one property, so the key is written here and not in the property
// table.
void statistics_log_property_enumeration(server_t* server, pris_handle_t handle, prp_property_enum_t property) {
  if (property == PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY)
    client_statistic(server, handle, "velmo.usages.client.enumerate_output_frequency");
}

// Has its own gate: the logger needs just its tracker_id function, so this can report even where
// the client statistics are switched off by a missing function.
void statistics_log_tracker_id(server_t* server, const char* device_url) {
  const pris_statistics_logger_t* logger = server ? server->statistics : nullptr;
  if (!logger || !logger->tracker_id || !device_url) return;
  logger->tracker_id(logger->user_data, device_url);
}

// Reports position and rotation as two samples of one pose, at most once per interval across the
// whole process. Concurrent callers compete for the shared time stamp, and the one that replaces
// it does the reporting.
void log_statistics_headpose(const platmod_stream_head_pose_t* pose, pris_statistics_logger_t* statistics) {
  if (!pose || !runtime_logger_complete(statistics)) return;
  // Widened before the multiplication, so that long intervals do not overflow 32 bits: 3600
  // seconds become 3,600,000,000 microseconds.
  const int64_t interval_us = static_cast<int64_t>(statistics->headpose_interval_s) * 1000000;
  int64_t last = last_headpose_timestamp_us.load();
  // One sample per interval wins, whichever device's thread brings it.
  do {
    // With an interval of 60,000,000 and a last stamp of 100,000,000, a sample at 150,000,000 is
    // dropped and one at 160,000,000 passes. If the exchange fails, it reloads `last` and this
    // test runs again, so a thread that lost to a newer sample normally returns here. A stamp
    // older than the last one gives a negative difference and is dropped too.
    if (pose->timestamp_us - last < interval_us) return;
  } while (!last_headpose_timestamp_us.compare_exchange_weak(last, pose->timestamp_us));
  char text[kKeyCapacity];
  // One validity word covers the whole position, so an invalid position is reported as three
  // zeros.
  const bool position = pose->position_validity == 1;
  format_three(text, position ? pose->position[0] : 0.0f, position ? pose->position[1] : 0.0f,
               position ? pose->position[2] : 0.0f);
  statistics->runtime_statistic(statistics->user_data, "headpose.position", text);
  // Rotation has a validity word per axis, so one invalid axis becomes 0 while the others keep
  // their values.
  const auto rotation = [&](int i) { return pose->rotation_validity[i] == 1 ? pose->rotation[i] : 0.0f; };
  // Reuses the buffer, which is why the position must already have been handed to the logger.
  format_three(text, rotation(0), rotation(1), rotation(2));
  statistics->runtime_statistic(statistics->user_data, "headpose.rotation", text);
}

// Has no rate limit, unlike the head pose: each call with a complete logger reports.
void log_statistics_exclusive_mode(platmod_bool_t value, pris_statistics_logger_t* statistics) {
  if (!runtime_logger_complete(statistics)) return;
  // Any nonzero word counts as "on", not just 1.
  statistics->runtime_statistic(statistics->user_data, "exclusivemode.state", value ? "on" : "off");
}

// Matches the module's statistics function type, so it can be handed over directly. The last
// argument must really be a pris_statistics_logger_t, because the cast cannot check it.
void platmod_stat_to_pris_stat(const char* key, const char* text, void* statistics) {
  const auto* logger = static_cast<const pris_statistics_logger_t*>(statistics);
  // Needs just the runtime function, a looser gate than the head-pose and exclusive-mode
  // statistics use.
  if (!logger || !logger->runtime_statistic || !key) return;
  logger->runtime_statistic(logger->user_data, key, text ? text : "");
}

// The printf-style way to a runtime statistic; the declaration carries a format attribute, so the
// compiler can check the arguments against the format.
void pris_log_runtime_statistics(pris_statistics_logger_t* statistics, const char* key, const char* format, ...) {
  if (!statistics || !statistics->runtime_statistic || !key || !format) return;
  char text[512] = {};
  va_list arguments;
  va_start(arguments, format);
  // A result longer than 511 characters is cut to fit and still ends in a NUL.
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  statistics->runtime_statistic(statistics->user_data, key, text);
}

}  // namespace pris
