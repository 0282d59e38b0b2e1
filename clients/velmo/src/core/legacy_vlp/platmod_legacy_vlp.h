// The legacy platform module: one legacy eye tracker, reached through the
// tracker client, presented as device 0 of the platform-module interface.
// It caches the tracker's state per connection, keeps the tracker's samples
// in fixed rings until the device engine pumps them, and reports the device
// once with its capability lists. It starts one thread, and only while the
// local device-engine service is up: the thread that seeks that service
// again once its connection breaks (platmod_local_service.cpp), so that a
// service that is gone or hung never holds the pump. Everything else runs on
// the threads that call the module.
//
// The module lives in one fixed block (platmod_block_size bytes) that the
// owner provides; platmod_create fills it in, platmod_start brings it up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "clients/velmo/src/core/internal.h"
#include "clients/velmo/src/core/legacy_vlp/tracker.h"
#include "clients/velmo/src/core/legacy_vlp/tracker_operations.h"
#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"
#include "logging/log_throttle.h"
#include "platform_runtimes/common/platform_module/platform_module.h"
#include "protocols/velmo_service_protocol/src/services/services.h"

constexpr size_t platmod_block_size = 219920;
constexpr size_t platmod_tracker_storage_size = 40000;
constexpr size_t platmod_sif_storage_size = 2048;
constexpr size_t platmod_text_size = 256;
constexpr int platmod_stream_type_capacity = 20;

// The module's own creation record (the legacy runtime builds the block
// itself; tests and other hosts use platmod_create).
struct platmod_create_params_t {
  kavri_api_t* api;
  void* alloc_user_data;
  void* (*allocate)(void* user_data, size_t size);
  void (*release)(void* user_data, void* block);
  const char* url;
  const char* device_id;
  void* storage;
  size_t storage_size;
};

// What the device engine's wait loop waits on: the tracker's four wait
// objects in its order, the local service client's subscription wait object
// (null while it is down or busy) and whether the tracker lock was obtained.
struct platmod_transports_t {
  transport_wait_object_t* main_channel;
  transport_wait_object_t* wanted;
  transport_wait_object_t* released;
  transport_wait_object_t* data_processed;
  transport_wait_object_t* services_subscription;
  uint8_t lock_obtained;
};

// A subscriber slot; an empty callback means "not subscribed". Callbacks of
// several shapes share the slot type and are cast back by their users.
struct platmod_slot_t {
  void (*callback)();
  void* user_data;
};

enum platmod_slot_index_t : int {
  PLATMOD_SLOT_DEVICE_PAUSED,
  PLATMOD_SLOT_DISPLAY_AREA,
  PLATMOD_SLOT_CALIBRATION_ACTIVE,
  PLATMOD_SLOT_CALIBRATION_ID,
  PLATMOD_SLOT_POWER_SAVE_ACTIVE,
  PLATMOD_SLOT_EXCLUSIVE_MODE,
  PLATMOD_SLOT_TRACK_BOX,
  PLATMOD_SLOT_ENABLED_EYE,
  PLATMOD_SLOT_OUTPUT_FREQUENCY,
  PLATMOD_SLOT_FAULTS,
  PLATMOD_SLOT_WARNINGS,
  PLATMOD_SLOT_HEAD_POSE,  // first of the service's stream slots
  PLATMOD_SLOT_GAZE_POINT,
  PLATMOD_SLOT_ADVANCED_GAZE,
  PLATMOD_SLOT_GAZE_ORIGIN,
  PLATMOD_SLOT_EYE_POSITION_NORMALIZED,
  PLATMOD_SLOT_USER_PRESENCE,
  PLATMOD_SLOT_WEARABLE,
  PLATMOD_SLOT_CUSTOM,
  PLATMOD_SLOT_IMAGE_COLLECTION,
  PLATMOD_SLOT_DIAGNOSTICS_IMAGE,
  PLATMOD_SLOT_ABSOLUTE_EYE_OPENNESS,
  PLATMOD_SLOT_SPARE,  // last of the service's stream slots
  PLATMOD_SLOT_DIGITAL_SYNCPORT,  // the device engine's slots
  PLATMOD_SLOT_RAW_GAZE,
  PLATMOD_SLOT_FOVEATED_GAZE_POINT,
  PLATMOD_SLOT_IMAGE,
  PLATMOD_SLOT_CLEAN_IR_IMAGE,
  PLATMOD_SLOT_NOTIFICATIONS,
  PLATMOD_SLOT_COUNT,
};
static_assert(PLATMOD_SLOT_COUNT == 29, "29 subscriber slots");

struct one_euro_filter_t {
  float initial_rate;
  float minimum_cutoff;
  float beta;
  float derivative_cutoff;
  float last_value;
  float last_raw_value;
  uint8_t value_started;
  float last_derivative;
  float last_raw_derivative;
  uint8_t derivative_started;
  double last_time;
  float rate;
};

// Ring entries that are not the tracker's records.
struct platmod_image_entry_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  uint32_t width;
  uint32_t height;
  uint64_t frame_size;
};
struct platmod_clean_ir_entry_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  uint32_t width;
  uint32_t height;
  uint64_t frame_size;
  uint8_t flag;
};
struct platmod_head_pose_entry_t {
  int64_t timestamp_us;
  float position[3];
  float rotation[3];
  uint32_t position_validity;
  uint32_t rotation_validity[3];
};
// Packed: 256 of them, and the padding after the value would cost the
// block a kilobyte it does not have.
struct __attribute__((packed)) platmod_syncport_entry_t {
  int64_t timestamp_us;
  uint32_t value;
  uint64_t word;  // 8 when derived from gaze
};
struct platmod_image_collection_entry_t {
  tracker_image_collection_t record;
  void* data;  // owned
};
struct platmod_presence_entry_t {
  int64_t timestamp_us;
  int32_t value;  // 0 undetermined, 1 away, 2 present
};
struct platmod_custom_entry_t {
  uint32_t custom_stream_id;
  uint64_t size;
  void* data;  // owned
};

// N entries, at most N - 1 held: adding to a full ring drops the oldest.
// Every drop is counted, and reported (report_ring_drops) at most once a
// second with the count since the last report.
template <class Entry, int N>
struct platmod_ring_t {
  Entry entries[N];
  int32_t head;
  int32_t tail;
  log_throttle_t drops;
  static constexpr int capacity = N;

  // After the entry at the head was written: moves the head on; in a full
  // ring that drops the oldest entry, whose index it gives (else -1) so
  // that its owner can release what the entry holds.
  int advance() {
    head = (head + 1) % N;
    if (head != tail) return -1;
    const int dropped = tail;
    tail = (tail + 1) % N;
    log_throttle_count(&drops);
    return dropped;
  }
  // Drops everything held (its memory is going away).
  void discard() {
    log_throttle_count(&drops, static_cast<uint64_t>((head - tail + N) % N));
    tail = head;
  }
};

struct platmod_frame_buffer_t {
  uint8_t* frames;  // five frames of frame_size bytes
  uint64_t frame_size;
};

struct platmod_status_flag_t {
  uint8_t value;
  uint8_t present;
};

struct platmod_t;

// Everything of the module but the spare room that makes up the block.
struct platmod_fields_t {
  kavri_api_t* api;
  char url[platmod_text_size];
  char device_id[platmod_text_size];
  platmod_logging_t logging;
  void* alloc_user_data;
  void* (*allocate)(void* user_data, size_t size);
  void (*release)(void* user_data, void* block);
  sif_ctx* sif;
  alignas(8) uint8_t sif_storage[platmod_sif_storage_size];
  sif_mutex* data_mutex;
  sif_mutex* callback_mutex;
  sif_mutex* state_mutex;
  tracker_t* tracker;
  alignas(8) uint8_t tracker_storage[platmod_tracker_storage_size];
  // Deadline setting for the tracker's requests and time-sync tries in
  // milliseconds (0: the tracker client's own). Tests shorten it.
  uint32_t tracker_deadline_ms;

  // Derived-stream state.
  int32_t gaze_start_count;
  int64_t timestamp_offset_us;  // atomic access: see timestamp_offset()
  int32_t last_delivered_presence;
  int32_t derived_presence;
  // Set while a presence subscription waits for its start's answer (atomic
  // access): the pump leaves the presence ring alone until the subscriber
  // has heard undetermined, or the start was refused and it hears nothing.
  uint8_t presence_held;
  int64_t last_presence_time_us;
  int32_t warm_up;
  int32_t last_sync_value;
  uint8_t sync_value_remembered;
  uint8_t services_up;  // the local service client was built at start
  float view_matrix[16];
  float tilt;
  float foveated_point[2];
  one_euro_filter_t filters[4];

  // Model switches.
  int32_t presence_mode;   // 1 tracker stream, 0 derived from gaze, 2 none
  int32_t syncport_mode;   // 1 tracker stream, 0 from gaze, 2 none
  int32_t absolute_eye_openness_unsupported;

  services_t services;
  // The local service's connection broke (atomic access): set by the pump that
  // met the break, cleared by a reconnection. While it is set the pump leaves
  // the service alone, and the module's reconnection thread seeks it again.
  uint8_t services_lost;
  // That thread, while the service client is up, and its wake-up.
  sif_thread* services_thread;
  sif_event* services_wake;
  uint8_t services_stopping;     // atomic access
  int64_t services_retry_at_us;  // its next attempt (that thread only)
  // Deadline setting for the local service's connections and answers in
  // milliseconds (0: the service client's own). Tests change it.
  uint32_t services_deadline_ms;
  // Called by that thread after it has read the flags and before it waits
  // (NULL: nothing). Tests use it to land a wake-up in between.
  void (*services_before_wait)(platmod_t* module);
  // Given to platmod_start: a reconnection reports the device again.
  platmod_device_list_callback_t device_list_callback;
  void* device_list_user_data;

  // Cached device state (under the state mutex).
  char serial_number[platmod_text_size];
  char model[platmod_text_size];
  char generation[platmod_text_size];
  char firmware_version[platmod_text_size];
  char property_text_0[256];
  char property_text_3[128];
  char property_text_4[128];
  int32_t stream_type_count;
  tracker_stream_type_t stream_types[platmod_stream_type_capacity];
  int32_t calibration_id;
  float display_area[9];
  uint32_t geometry_mounting[9];
  uint8_t enabled_eye_supported;
  uint8_t tracker_combined_gaze;
  uint8_t per_eye_calibration;
  uint8_t capabilities_read;
  platmod_status_flag_t gaze_hid;
  uint8_t properties_read;
  platmod_status_flag_t power_save;
  platmod_status_flag_t remote_wake;
  platmod_status_flag_t device_paused;
  platmod_status_flag_t exclusive_mode;
  platmod_status_flag_t calibration_active;
  uint8_t calibration_id_present;
  char faults[512];
  uint8_t faults_present;
  char warnings[512];
  uint8_t warnings_present;
  uint8_t status_read;
  uint8_t display_area_valid;

  platmod_slot_t slots[PLATMOD_SLOT_COUNT];

  // Sample rings (under the data mutex).
  platmod_ring_t<tracker_gaze_data_t, 256> gaze;
  platmod_ring_t<tracker_wearable_data_t, 256> wearable;
  platmod_ring_t<platmod_image_entry_t, 5> image;
  platmod_ring_t<platmod_clean_ir_entry_t, 5> clean_ir;
  platmod_ring_t<platmod_head_pose_entry_t, 256> head_pose;
  platmod_ring_t<tracker_diagnostics_image_t, 5> diagnostics_image;
  platmod_ring_t<platmod_syncport_entry_t, 256> syncport;
  platmod_ring_t<platmod_image_collection_entry_t, 20> image_collection;
  platmod_ring_t<platmod_presence_entry_t, 10> presence;
  platmod_ring_t<tracker_notification_t, 16> notifications;
  platmod_ring_t<platmod_custom_entry_t, 5> custom;
  platmod_frame_buffer_t image_frames;
  platmod_frame_buffer_t clean_ir_frames;
  platmod_frame_buffer_t diagnostics_frames;
};

struct platmod_t : platmod_fields_t {
  uint8_t spare[platmod_block_size - sizeof(platmod_fields_t)];
};
static_assert(sizeof(platmod_t) == platmod_block_size, "the module block keeps its size");

constexpr int platmod_build_version[4] = {4, 24, 0, 33};

platmod_error_t platmod_create(platmod_t** out, const platmod_create_params_t* params);
platmod_error_t platmod_destroy(void* storage);
platmod_error_t platmod_reconnect(platmod_t* module);
platmod_error_t platmod_get_wait_objects(platmod_t* module, platmod_transports_t* transports);
void platmod_release_wait_objects(platmod_t* module);
bool platmod_data_in_buffer(platmod_t* module);
void platmod_clear_buffers(platmod_t* module);
// One pump step: lets the tracker client and the local service client parse
// what is pending, then hands every ring to its subscribers. The offset is
// the device-to-host clock offset for the records that carry host time.
platmod_error_t platmod_process(platmod_t* module, int64_t timestamp_offset_us);
// Writes a UUID text (36 characters) into the buffer; always 1.
int platmod_get_uuid(char* buffer, size_t size);

// Inside the module (its files share them).
namespace kavri_platmod {

constexpr const char* kFileName = "platmod_legacy_vlp";

const char* string_from_platmod_error(platmod_error_t error);
// Failure lines of the three kinds, each named by its own table.
void log_platmod_error(platmod_t* module, platmod_error_t error, const char* function, int line);
void log_tracker_error(platmod_t* module, tracker_error_t error, const char* function, int line);
void log_kavri_error(platmod_t* module, kavri_error_t error, const char* function, int line);

void* allocate(platmod_t* module, size_t size);
void release(platmod_t* module, void* block);

// The tracker client's logging route into the module's API context.
void platmod_tracker_log(logging_level level, void* context, const char* tag, const char* message,
                         logging_tag_list tags, const logging_metadata* metadata);

// Receivers (user data: the module).
int receive_gaze_data_tracker(void* module, const tracker_gaze_data_t* sample);
int receive_presence_data_tracker(void* module, const tracker_presence_data_t* sample);
int receive_image_tracker(void* module, const tracker_image_t* sample, const void* pixels);
int receive_clean_ir_tracker(void* module, const tracker_clean_ir_t* sample, const void* pixels);
int receive_wearable_data_tracker(void* module, const tracker_wearable_data_t* sample);
int receive_notification_tracker(void* module, const tracker_notification_t* notification);
int receive_diagnostics_image_tracker(void* module, const tracker_diagnostics_image_t* sample, const void* pixels);
int receive_digital_syncport_data_tracker(void* module, const tracker_digital_syncport_data_t* sample);
int receive_image_collection_tracker(void* module, const tracker_image_collection_t* sample, const void* data);
int receive_custom_data_tracker(void* module, const tracker_custom_data_t* sample);
void receive_head_pose_data(void* module, const vesp_op_subscription_headpose_t* sample);

// The local service client's link. A lost service costs only what it
// serves: the module runs on without it, and a thread of its own seeks the
// service again (at most once a second) or the next reconnection finds it.
// The pump never waits on the service.
// At start: the service client with its reconnection thread, or (the
// service absent) neither, said once.
void start_services(platmod_t* module);
// At stop: a try under way gives up, the thread is joined, the client ends.
void stop_services(platmod_t* module);
bool services_reachable(const platmod_t* module);
// The service's connection broke: lost, reported once, and sought again.
void lose_services(platmod_t* module, const char* function);
// Rebuilds both connections, with head pose running only for a subscriber,
// and announces the filled streams; false (the service lost) when it failed.
bool reconnect_services(platmod_t* module);

// Empties every ring, releasing the owned buffers; the data mutex is held.
void empty_rings(platmod_t* module);
// Logs a warning for each ring that dropped samples since its last line (at
// most one line a second per ring); the data mutex is held.
void report_ring_drops(platmod_t* module);
// Adds a presence sample; the data mutex is held.
void add_presence(platmod_t* module, int64_t timestamp_us, int32_t value);

// Device state.
tracker_error_t on_connected_init(tracker_t* tracker, void* module);
tracker_error_t restart_after_reconnect(tracker_t* tracker, void* module);
bool supports_stream(platmod_t* module, tracker_stream_id_t id);
// The enumeration's own result goes to `error` when given.
bool supports_columns(platmod_t* module, tracker_stream_id_t id, const uint32_t* columns, int count,
                      tracker_error_t* error = nullptr);
// Fills the record from the cached state and the connection's probes: 0, or
// TRACKER_ERROR_CONNECTION_FAILED when a probe found the connection gone.
tracker_error_t build_device_list_record(platmod_t* module, platmod_device_list_changed_data_t* record);
// Called while a connection's device is reported, before its probes (NULL:
// nothing). Tests use it to end the connection at that moment.
extern std::atomic<void (*)(platmod_t* module)> platmod_before_device_report;
void create_view_matrix_and_tilting_angle(const float* display_area, float* matrix, float* tilt);

// Derived streams.
float one_euro_filter(one_euro_filter_t* filter, float x);
// Applies the view matrix to a point in place.
void transform_point(const float* matrix, float* point);
platmod_stream_gaze_point_t derive_gaze_point(platmod_t* module, const tracker_gaze_data_t& sample);
platmod_stream_eye_points_t derive_window_average(platmod_t* module, int index, bool gaze_origin);
// Presence and sync port derived from the gaze sample just added; the data
// mutex is held.
void derive_from_gaze(platmod_t* module, const tracker_gaze_data_t& sample);
// Derived-stream state changed from the API thread, under the data mutex
// (taken here): the warm-up of a gaze start, and a presence subscription that
// lets the next decision through whatever it finds.
void arm_presence_warm_up(platmod_t* module);
void restart_presence_derivation(platmod_t* module);
// What a connection forgets of the derived streams; the data mutex is held.
void forget_derived_state(platmod_t* module);
// The offset given to the last pump step, also read by receivers on other
// threads (atomic access).
inline int64_t timestamp_offset(const platmod_t* module) {
  return __atomic_load_n(&module->timestamp_offset_us, __ATOMIC_RELAXED);
}
// Hands one tracker notification to its slot; callback and data mutexes held.
void process_notification(platmod_t* module, const tracker_notification_t& notification);

}  // namespace kavri_platmod
