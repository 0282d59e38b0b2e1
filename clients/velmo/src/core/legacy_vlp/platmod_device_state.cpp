// The legacy platform module's device state: the cache read at every
// connection, the model switches derived from it, and the device-list record
// with the capability lists reported once at start.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"

namespace kavri_platmod {
namespace {

// Rebuilds the module's picture of the tracker at each connection and turns it into the capability
// record. on_connected_init stores the tracker and goes on to restart_after_reconnect, which
// empties old data, reads the device state, picks the stream modes, computes the view matrix,
// exchanges clocks and restarts the streams whose callbacks are filled. build_device_list_record
// later combines that cache with a few live probes. The state mutex covers the cached device
// values, the data mutex the rings, filters and matrix, and the callback mutex the slots and gaze
// start count.
constexpr tracker_stream_id_t kGazeStream = 1;
constexpr tracker_stream_id_t kImageStream = 2;
constexpr tracker_stream_id_t kCleanIrStream = 3;
constexpr tracker_stream_id_t kPresenceStream = 4;
constexpr tracker_stream_id_t kWearableStream = 5;
constexpr tracker_stream_id_t kDiagnosticsImageStream = 8;
constexpr tracker_stream_id_t kSyncportStream = 9;
constexpr tracker_stream_id_t kImageCollectionStream = 11;
constexpr int kTimesyncRounds = 4;

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The precision bounds how far the source is read as well as what is copied, so a text without a
// terminator within the limit does not run on. snprintf cuts to the target's size and terminates
// it.
void copy_text(char* to, size_t size, const char* from, size_t limit) {
  snprintf(to, size, "%.*s", static_cast<int>(limit), from);
}

// A value that finds the list full is dropped silently; the count never passes the capacity.
void add(platmod_capability_list_t& list, uint32_t value) {
  if (list.count < PLATMOD_CAPABILITY_LIST_CAPACITY) list.values[list.count++] = value;
}

// Gettable, settable, notification: any of the three.
void add_to(platmod_device_list_changed_data_t* record, uint32_t value, bool get, bool set, bool notify) {
  if (get) add(record->property_get, value);
  if (set) add(record->property_set, value);
  if (notify) add(record->property_notification, value);
}

// Sets tuning and starting rate. The rate must not wait for the first sample, because filtered()
// can derive one only from the second time stamp on.
void reset_filters(platmod_t* module) {
  for (one_euro_filter_t& filter : module->filters) {
    filter.initial_rate = 120;
    filter.minimum_cutoff = 1;
    filter.beta = 1;
    filter.derivative_cutoff = 1;
    filter.rate = 120;
  }
}

// Runs once for each stream type the tracker lists. A listed presence or sync port stream sets its
// mode to 1, replacing the 0 or 2 chosen just before the enumeration.
void stream_type_counter(const tracker_stream_type_t* type, void* user_data) {
  auto* module = static_cast<platmod_t*>(user_data);
  if (type->id == kPresenceStream) module->presence_mode = 1;
  if (type->id == kSyncportStream) module->syncport_mode = 1;
  if (module->stream_type_count < platmod_stream_type_capacity) module->stream_types[module->stream_type_count] = *type;
  // Counts even what no longer fits, so that restart_after_reconnect can see an overflow and
  // refuse the connection.
  ++module->stream_type_count;
}

// Carries the wanted column ids into the enumeration callback and the number of matches out of it.
struct column_count_t {
  const uint32_t* columns;
  int count;
  int found;
};

void column_counter(const tracker_stream_type_column_t* column, void* user_data) {
  auto* counter = static_cast<column_count_t*>(user_data);
  for (int i = 0; i < counter->count; ++i)
    if (counter->columns[i] == column->id) ++counter->found;
}

// Reads device information, properties, status and capabilities under the
// state mutex (step 3 of a connection; the derived streams' part of it is
// forgotten under the data mutex before).
tracker_error_t read_state(platmod_t* module, tracker_t* tracker) {
  // The status, display, stream and capability fields are blanked before any read, so a read that
  // fails below leaves them absent and does not show values from the previous connection.
  module->power_save = module->remote_wake = module->device_paused = module->exclusive_mode =
      module->calibration_active = platmod_status_flag_t{};
  module->calibration_id = 0;
  module->calibration_id_present = 0;
  memset(module->faults, 0, sizeof module->faults);
  module->faults_present = 0;
  memset(module->warnings, 0, sizeof module->warnings);
  module->warnings_present = 0;
  module->status_read = 0;
  memset(module->display_area, 0, sizeof module->display_area);
  module->display_area_valid = 0;
  memset(module->stream_types, 0, sizeof module->stream_types);
  module->stream_type_count = 0;
  module->enabled_eye_supported = module->tracker_combined_gaze = module->per_eye_calibration = 0;
  module->capabilities_read = 0;

  tracker_device_info_t info{};
  const tracker_error_t info_read = tracker_get_device_info(tracker, &info);
  // Device information is the one read here that must succeed; serial number and generation decide
  // much of what follows. Failures of properties, status and capabilities are tolerated and show
  // in their own read flags.
  if (info_read != TRACKER_ERROR_NO_ERROR) {
    log_tracker_error(module, info_read, "setup_device_info", __LINE__);
    return info_read;
  }
  copy_text(module->serial_number, sizeof module->serial_number, info.serial_number, 255);
  copy_text(module->model, sizeof module->model, info.model, 255);
  copy_text(module->generation, sizeof module->generation, info.generation, 255);
  copy_text(module->firmware_version, sizeof module->firmware_version, info.firmware_version, 255);

  tracker_device_properties_t properties{};
  module->properties_read = 0;
  if (tracker_get_properties(tracker, &properties) == TRACKER_ERROR_NO_ERROR) {
    if (properties.device_class_valid)
      copy_text(module->property_text_0, sizeof module->property_text_0, properties.device_class, 255);
    if (properties.text_3_valid)
      copy_text(module->property_text_3, sizeof module->property_text_3, properties.text_3, 127);
    if (properties.text_4_valid)
      copy_text(module->property_text_4, sizeof module->property_text_4, properties.text_4, 127);
    // A value and valid pair: only a reported 1 counts as enabled.
    module->gaze_hid = {static_cast<uint8_t>(properties.gaze_hid_enabled == 1),
                        static_cast<uint8_t>(properties.gaze_hid_enabled_valid != 0)};
    module->properties_read = 1;
  }

  tracker_device_status_t status{};
  if (tracker_get_status(tracker, &status) == TRACKER_ERROR_NO_ERROR) {
    module->status_read = 1;
    // Leaves the blank flag in place when the tracker marks the value as not valid, so "not
    // reported" stays distinct from "reported as off".
    const auto flag = [](int32_t value, int32_t valid, platmod_status_flag_t* to) {
      if (valid) *to = {static_cast<uint8_t>(value == 1), 1};
    };
    flag(status.power_save_active, status.power_save_active_valid, &module->power_save);
    flag(status.remote_wake_active, status.remote_wake_active_valid, &module->remote_wake);
    flag(status.device_paused, status.device_paused_valid, &module->device_paused);
    flag(status.exclusive_mode, status.exclusive_mode_valid, &module->exclusive_mode);
    flag(status.calibration_active, status.calibration_active_valid, &module->calibration_active);
    if (status.calibration_id_valid) {
      module->calibration_id = static_cast<int32_t>(status.calibration_id);
      module->calibration_id_present = 1;
    }
    if (status.faults_valid) {
      copy_text(module->faults, sizeof module->faults, status.faults, 511);
      // Tells an empty fault text from none reported; the device list offers the property only
      // when this is set.
      module->faults_present = 1;
    }
    if (status.warnings_valid) {
      copy_text(module->warnings, sizeof module->warnings, status.warnings, 511);
      module->warnings_present = 1;
    }
  }

  tracker_capabilities_t capabilities{};
  if (tracker_get_capabilities(tracker, &capabilities) == TRACKER_ERROR_NO_ERROR) {
    module->capabilities_read = 1;
    // Either flag grants eye selection, while the third alone also grants the combined gaze point.
    // With only flags[2] at 1, both fields here and below become 1, and derive_gaze_point then
    // uses the tracker's point without filtering.
    module->enabled_eye_supported = capabilities.flags[0] == 1 || capabilities.flags[2] == 1;
    module->tracker_combined_gaze = capabilities.flags[2] == 1;
    module->per_eye_calibration = capabilities.flags[3] == 1;
  }
  return TRACKER_ERROR_NO_ERROR;
}

// Raises the gaze start count; the first raise starts the tracker's gaze stream.
void start_gaze(platmod_t* module, tracker_t* tracker) {
  // Several consumers share one tracker stream, so only the step from 0 to 1 starts it. The count
  // is guarded by the callback mutex, which the reconnect holds around this call.
  if (++module->gaze_start_count != 1) return;
  // Armed before the start so that the first samples already fall into the warm-up. It takes the
  // data mutex inside the callback mutex; taking them in the opposite order elsewhere could
  // deadlock.
  arm_presence_warm_up(module);
  const tracker_error_t started = tracker_gaze_start(tracker);
  // A failed start is logged but does not fail the reconnect.
  if (started != TRACKER_ERROR_NO_ERROR) log_tracker_error(module, started, "restart_after_reconnect", __LINE__);
}

// Expects the callback mutex to be held, since it reads the slots and raises the gaze count.
void restart_engine_streams(platmod_t* module, tracker_t* tracker) {
  const auto filled = [module](int slot) { return module->slots[slot].callback != nullptr; };
  const auto logged = [module](tracker_error_t error) {
    if (error != TRACKER_ERROR_NO_ERROR) log_tracker_error(module, error, "restart_after_reconnect", __LINE__);
  };
  if (filled(PLATMOD_SLOT_DIGITAL_SYNCPORT)) {
    if (module->syncport_mode == 1) logged(tracker_digital_syncport_data_start(tracker));
    // In mode 0 the sync port values come out of gaze samples, so gaze must run even if nobody
    // asked for it. Mode 2 starts nothing. With this, raw gaze and foveated gaze all filled, the
    // count reaches 3 and the tracker is started once.
    if (module->syncport_mode == 0) start_gaze(module, tracker);
  }
  if (filled(PLATMOD_SLOT_RAW_GAZE)) start_gaze(module, tracker);
  if (filled(PLATMOD_SLOT_FOVEATED_GAZE_POINT)) start_gaze(module, tracker);
  if (filled(PLATMOD_SLOT_IMAGE)) logged(tracker_image_start(tracker));
  if (filled(PLATMOD_SLOT_CLEAN_IR_IMAGE)) logged(tracker_clean_ir_start(tracker));
}

}  // namespace

void create_view_matrix_and_tilting_angle(const float* area, float* matrix, float* tilt) {
  // Corners: top-left 0..2, top-right 3..5, bottom-left 6..8.
  const float angle = std::atan2(area[2] - area[8], area[1] - area[7]);
  *tilt = -angle;
  const float c = std::cos(*tilt), s = std::sin(*tilt);
  // Top-right and bottom-left are opposite corners, so their midpoint is the screen's centre. For
  // corners (-250, 300, 0), (250, 300, 0) and (-250, 0, 0) the translation is (0, -150, 0), which
  // moves that centre to the origin.
  const float t[3] = {-(area[6] + area[3]) / 2, -(area[7] + area[4]) / 2, -(area[8] + area[5]) / 2};
  // Row-major with the translation in the fourth column, the layout transform_point reads.
  const float rows[16] = {1, 0, 0, t[0], 0, c, -s, t[1], 0, s, c, t[2], 0, 0, 0, 1};
  memcpy(matrix, rows, sizeof rows);
}

bool supports_stream(platmod_t* module, tracker_stream_id_t id) {
  // For this serial prefix both image streams count as unsupported even if the tracker lists them.
  if ((id == kImageStream || id == kCleanIrStream) && starts_with(module->serial_number, "QV501")) return false;
  // The count can exceed what was stored, so the search is limited to the array's size.
  const int stored = module->stream_type_count < platmod_stream_type_capacity ? module->stream_type_count
                                                                              : platmod_stream_type_capacity;
  for (int i = 0; i < stored; ++i)
    if (module->stream_types[i].id == id) return true;
  return false;
}

// True only if every wanted column is listed. The optional error lets the caller tell a missing
// column from an enumeration that failed, since both return false.
bool supports_columns(platmod_t* module, tracker_stream_id_t id, const uint32_t* columns, int count,
                      tracker_error_t* error) {
  column_count_t counter{columns, count, 0};
  const tracker_error_t enumerated = tracker_enumerate_stream_type_columns(module->tracker, id, column_counter, &counter);
  if (error) *error = enumerated;
  if (enumerated != TRACKER_ERROR_NO_ERROR) return false;
  return counter.found >= count;
}

tracker_error_t on_connected_init(tracker_t* tracker, void* user_data) {
  // Stored first because the restart processes pending data through the module's own pointer.
  static_cast<platmod_t*>(user_data)->tracker = tracker;
  return restart_after_reconnect(tracker, user_data);
}

tracker_error_t restart_after_reconnect(tracker_t* tracker, void* user_data) {
  auto* module = static_cast<platmod_t*>(user_data);
  // Pending data is processed before the rings are emptied, so samples from before the reconnect
  // are thrown away with the rest and do not turn up afterwards. This happens before the data
  // mutex is taken.
  if (module->tracker) tracker_process_data(module->tracker);
  sif_mutex_lock(module->data_mutex);
  empty_rings(module);
  forget_derived_state(module);
  sif_mutex_unlock(module->data_mutex);

  sif_mutex_lock(module->state_mutex);
  const tracker_error_t read = read_state(module, tracker);
  sif_mutex_unlock(module->state_mutex);
  if (read != TRACKER_ERROR_NO_ERROR) return read;

  // Defaults that must be set before the enumeration, which raises them to 1 where a real stream
  // exists. Generations starting with KZ3 fall back to presence derived from gaze (0); others have
  // none (2).
  module->presence_mode = starts_with(module->generation, "KZ3") ? 0 : 2;
  module->syncport_mode = starts_with(module->serial_number, "QV504") ? 0 : 2;
  const tracker_error_t enumerated = tracker_enumerate_stream_types(tracker, stream_type_counter, module);
  if (enumerated != TRACKER_ERROR_NO_ERROR) return enumerated;
  // More types than the array holds would leave the stored list incomplete, so the connection
  // fails.
  if (module->stream_type_count > platmod_stream_type_capacity) return TRACKER_ERROR_INTERNAL;

  tracker_display_area_t area{};
  // The display area is required, because without it there is no view matrix. The tracker is asked
  // before the state mutex is taken.
  const tracker_error_t area_read = tracker_get_display_area(tracker, &area);
  if (area_read != TRACKER_ERROR_NO_ERROR) return area_read;
  sif_mutex_lock(module->state_mutex);
  const float corners[9] = {area.top_left.x,    area.top_left.y,    area.top_left.z,
                            area.top_right.x,   area.top_right.y,   area.top_right.z,
                            area.bottom_left.x, area.bottom_left.y, area.bottom_left.z};
  memcpy(module->display_area, corners, sizeof corners);
  module->display_area_valid = 1;
  sif_mutex_unlock(module->state_mutex);
  // The matrix and filters belong to the sample path and so need the data mutex. Using the local
  // corners avoids holding both mutexes at once.
  sif_mutex_lock(module->data_mutex);
  create_view_matrix_and_tilting_angle(corners, module->view_matrix, &module->tilt);
  reset_filters(module);
  sif_mutex_unlock(module->data_mutex);

  // All four rounds are made for the exchange itself; the values are not used here. An
  // OPERATION_FAILED round is passed over, while any other error ends the connection.
  for (int round = 0; round < kTimesyncRounds; ++round) {
    tracker_timesync_t sync{};
    const tracker_error_t synced = tracker_timesync(tracker, &sync);
    if (synced != TRACKER_ERROR_NO_ERROR && synced != TRACKER_ERROR_OPERATION_FAILED) return synced;
  }

  sif_mutex_lock(module->data_mutex);
  // Presence samples that arrived since the rings were emptied set the time.
  add_presence(module, module->last_presence_time_us + 1, 0);
  sif_mutex_unlock(module->data_mutex);

  sif_mutex_lock(module->callback_mutex);
  // Must be zero before the streams restart: a count left at 2 would become 3, and start_gaze
  // would not start the tracker's stream.
  module->gaze_start_count = 0;
  // These slots are emptied, both ends included, before the restart looks at which are filled.
  for (int slot = PLATMOD_SLOT_HEAD_POSE; slot <= PLATMOD_SLOT_SPARE; ++slot) module->slots[slot] = {};
  restart_engine_streams(module, tracker);
  sif_mutex_unlock(module->callback_mutex);
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t build_device_list_record(platmod_t* module, platmod_device_list_changed_data_t* record) {
  // A probe that found the connection gone: what it left out of the record
  // is not what the device lacks.
  tracker_error_t ended = TRACKER_ERROR_NO_ERROR;
  // Notes a lost connection and passes the error through, so each probe can still be compared in
  // place. Other errors only mean the device lacks the feature.
  const auto probed = [&ended](tracker_error_t error) {
    if (error == TRACKER_ERROR_CONNECTION_FAILED) ended = error;
    return error;
  };
  // The zeroed record is what makes each list start with a count of 0.
  memset(record, 0, sizeof *record);
  record->capabilities_present = 1;
  add_to(record, PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY, true, true, true);
  add(record->property_enumeration, PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY);

  sif_mutex_lock(module->state_mutex);
  // Copied once so that later sections agree on it, although the mutex is released between them
  // for the tracker calls.
  const bool status = module->status_read;
  if (status) {
    if (module->faults_present) add_to(record, PLATMOD_PROPERTY_FAULTS, true, false, true);
    if (module->warnings_present) add_to(record, PLATMOD_PROPERTY_WARNINGS, true, false, true);
  }
  add_to(record, PLATMOD_PROPERTY_DISPLAY_AREA, true, false, true);
  sif_mutex_unlock(module->state_mutex);

  bool area_settable = false;
  // The serial prefix settles the question for three models, one writable and two not; for the
  // others the tracker is asked. The call is made without the state mutex.
  if (starts_with(module->serial_number, "QV507")) {
    area_settable = true;
  } else if (!starts_with(module->serial_number, "QV506") && !starts_with(module->serial_number, "QV508")) {
    uint32_t writable = 0;
    area_settable = probed(tracker_display_area_writable(module->tracker, &writable)) == TRACKER_ERROR_NO_ERROR && writable;
  }
  if (area_settable) add(record->property_set, PLATMOD_PROPERTY_DISPLAY_AREA);

  sif_mutex_lock(module->state_mutex);
  if (status && module->device_paused.present) add_to(record, PLATMOD_PROPERTY_DEVICE_PAUSED, true, true, true);
  sif_mutex_unlock(module->state_mutex);

  char name[TRACKER_NAME_SIZE];
  // Only the success of the read counts; the name itself is discarded.
  if (probed(tracker_get_device_name(module->tracker, &name)) == TRACKER_ERROR_NO_ERROR)
    add_to(record, PLATMOD_PROPERTY_DEVICE_NAME, true, true, false);

  sif_mutex_lock(module->state_mutex);
  // Notification is offered regardless, because start and stop set the flag themselves; reading it
  // is offered only if the status reported it.
  add(record->property_notification, PLATMOD_PROPERTY_CALIBRATION_ACTIVE);
  if (status) {
    if (module->calibration_active.present) add(record->property_get, PLATMOD_PROPERTY_CALIBRATION_ACTIVE);
    if (module->calibration_id_present) add_to(record, PLATMOD_PROPERTY_CALIBRATION_ID, true, false, true);
    if (module->remote_wake.present) add_to(record, PLATMOD_PROPERTY_REMOTE_WAKE_ACTIVE, true, true, false);
    if (module->power_save.present) add_to(record, PLATMOD_PROPERTY_POWER_SAVE_ACTIVE, true, true, true);
    // Nothing can set exclusive mode: it is gettable and notifiable only.
    if (module->exclusive_mode.present) add_to(record, PLATMOD_PROPERTY_EXCLUSIVE_MODE, true, false, true);
  }
  const bool vr = starts_with(module->generation, "VR");
  if (vr) add_to(record, PLATMOD_PROPERTY_LENS_CONFIGURATION, true, true, false);
  if (module->capabilities_read && module->enabled_eye_supported)
    add_to(record, PLATMOD_PROPERTY_ENABLED_EYE, true, true, true);
  sif_mutex_unlock(module->state_mutex);

  add(record->streams, PLATMOD_STREAM_CUSTOM);
  // The services are queried only while they are up.
  if (module->services_up && services_supports_feature(&module->services, SERVICES_FEATURE_HEAD_POSE))
    add(record->streams, PLATMOD_STREAM_HEAD_POSE);
  // Assumed unsupported until all four openness columns are found below.
  module->absolute_eye_openness_unsupported = 1;
  if (supports_stream(module, kGazeStream)) {
    for (uint32_t stream : {PLATMOD_STREAM_GAZE_POINT, PLATMOD_STREAM_GAZE_ORIGIN,
                            PLATMOD_STREAM_EYE_POSITION_NORMALIZED, PLATMOD_STREAM_ADVANCED_GAZE})
      add(record->streams, stream);
    static constexpr uint32_t kOpennessColumns[] = {41, 42, 43, 44};
    tracker_error_t columns_read = TRACKER_ERROR_NO_ERROR;
    const bool openness = supports_columns(module, kGazeStream, kOpennessColumns, 4, &columns_read);
    // supports_columns returns false both for missing columns and for a failed read, so the error
    // is checked separately for a lost connection.
    probed(columns_read);
    if (openness) {
      module->absolute_eye_openness_unsupported = 0;
      add(record->streams, PLATMOD_STREAM_ABSOLUTE_EYE_OPENNESS);
    }
    // Derived presence needs the gaze stream, while the branch below needs mode 1, so the stream
    // is listed at most once.
    if (module->presence_mode == 0) add(record->streams, PLATMOD_STREAM_USER_PRESENCE);
  }
  if (supports_stream(module, kPresenceStream) && module->presence_mode == 1)
    add(record->streams, PLATMOD_STREAM_USER_PRESENCE);
  if (supports_stream(module, kImageCollectionStream)) add(record->streams, PLATMOD_STREAM_IMAGE_COLLECTION);
  if (supports_stream(module, kDiagnosticsImageStream)) add(record->streams, PLATMOD_STREAM_DIAGNOSTICS_IMAGE);

  if (supports_stream(module, kWearableStream)) {
    // Claims the next compound entry and counts it in one step; its own stream count starts at 0
    // from the memset.
    platmod_compound_stream_capability_t& wearable = record->compound_streams[record->compound_stream_count++];
    wearable.compound_stream = PLATMOD_COMPOUND_STREAM_WEARABLE;
    for (uint32_t stream : {PLATMOD_STREAM_WEARABLE_PUPIL_DIAMETER, PLATMOD_STREAM_WEARABLE_PUPIL_POSITION,
                            PLATMOD_STREAM_WEARABLE_EYE_OPENNESS, PLATMOD_STREAM_WEARABLE_3D_GAZE_PER_EYE,
                            PLATMOD_STREAM_WEARABLE_3D_GAZE_COMBINED})
      wearable.streams[wearable.stream_count++] = stream;
  }

  add(record->commands, PLATMOD_COMMAND_CUSTOM_COMMAND);
  add(record->commands, PLATMOD_COMMAND_TIMESTAMP_GET);
  // VR generations get commands 7 and 8 where the others get 5 and 6. The generation named below
  // gets neither list, only the two common commands and whatever later conditions add.
  if (vr) {
    for (uint32_t command : {0, 1, 2, 3, 4, 7, 8, 9}) add(record->commands, command);
  } else if (strcmp(module->generation, "Dovalite") != 0) {
    for (uint32_t command : {0, 1, 2, 3, 4, 5, 6, 9}) add(record->commands, command);
  }
  if (module->per_eye_calibration) {
    for (uint32_t command : {18, 19, 20}) add(record->commands, command);
  }
  // An exact match on the generation, unlike the prefix tests above.
  if (strcmp(module->generation, "QV511") == 0) {
    add(record->commands, PLATMOD_COMMAND_FORCE_FRAME_SEQUENCE);
    add(record->commands, PLATMOD_COMMAND_SET_ALGO_BOX_MODE);
  }

  record->change = PLATMOD_DEVICE_ADDED;
  record->firmware_upgrading = 0;
  copy_text(record->device_id, sizeof record->device_id, module->device_id, 255);
  record->device_information_present = 1;
  platmod_device_information_t& info = record->device_information;
  sif_mutex_lock(module->state_mutex);
  copy_text(info.serial_number, sizeof info.serial_number, module->serial_number, 255);
  copy_text(info.model, sizeof info.model, module->model, 255);
  copy_text(info.generation, sizeof info.generation, module->generation, 255);
  copy_text(info.firmware_version, sizeof info.firmware_version, module->firmware_version, 255);
  copy_text(info.fifth_text, sizeof info.fifth_text, module->property_text_0, 255);
  copy_text(info.internal_texts[0], sizeof info.internal_texts[0], module->property_text_3, 127);
  copy_text(info.internal_texts[1], sizeof info.internal_texts[1], module->property_text_4, 127);
  sif_mutex_unlock(module->state_mutex);

  tracker_geometry_mounting_t mounting{};
  if (probed(tracker_get_geometry_mounting(module->tracker, &mounting)) == TRACKER_ERROR_NO_ERROR) {
    // The mounting is copied as raw bytes into plain arrays, so a change in the struct's size must
    // stop the build.
    static_assert(sizeof mounting == sizeof module->geometry_mounting, "nine words");
    memcpy(module->geometry_mounting, &mounting, sizeof mounting);
    memcpy(record->geometry_mounting, &mounting, sizeof mounting);
    record->geometry_mounting_present = 1;
  } else {
    record->geometry_mounting_present = 0;
  }
  // NO_ERROR says only that no probe lost the connection; other probe failures merely leave
  // entries out. On CONNECTION_FAILED the record is filled but may be short of features the device
  // has.
  return ended;
}

}  // namespace kavri_platmod
