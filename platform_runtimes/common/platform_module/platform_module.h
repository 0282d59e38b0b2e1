// The platform-module interface: what a platform module offers the embedded
// runtime service that hosts it, and the records and callbacks that cross
// between them. The module implements every operation declared here; the
// service and the module include this header, nothing else declares them.
//
// C++ only: the operations have C++ linkage, so a module's names never
// collide with an application's. Every record is plain data in the order the
// module hands it over; validity and boolean words are 32-bit, 1 for true.
#pragma once

#include <cstddef>
#include <cstdint>

// One module instance; its layout is the module's own.
struct platmod_t;

// The interface version this service speaks; a module of another is refused.
#define PLATMOD_API_VERSION 60

// These numbers cross between module and service, so both sides must be built with the same
// values. Zero is the single success value.
typedef enum platmod_error_t : uint32_t {
  PLATMOD_ERROR_NO_ERROR = 0,
  PLATMOD_ERROR_INTERNAL = 1,
  PLATMOD_ERROR_INVALID_PARAMETER = 2,
  PLATMOD_ERROR_NOT_SUPPORTED = 3,
  PLATMOD_ERROR_NOT_AVAILABLE = 4,
  // This value and the next answer unbalanced calls of the subscribe and unsubscribe pairs near
  // the end of the header, whose comment refers to them by number.
  PLATMOD_ERROR_ALREADY_SUBSCRIBED = 5,
  PLATMOD_ERROR_NOT_SUBSCRIBED = 6,
  PLATMOD_ERROR_CONNECTION_FAILED = 7,
  PLATMOD_ERROR_CALIBRATION_IN_PROGRESS = 8,
  PLATMOD_ERROR_CALIBRATION_NOT_STARTED = 9,
  PLATMOD_ERROR_OPERATION_FAILED = 10,
} platmod_error_t;

// Detail rises with the number, so a threshold test is level <= limit: with a limit of 2, a
// warning (1) passes and a debug message (3) does not.
typedef enum platmod_log_level_t : uint32_t {
  PLATMOD_LOG_LEVEL_ERROR = 0,
  PLATMOD_LOG_LEVEL_WARNING = 1,
  PLATMOD_LOG_LEVEL_INFO = 2,
  PLATMOD_LOG_LEVEL_DEBUG = 3,
  PLATMOD_LOG_LEVEL_TRACE = 4,
} platmod_log_level_t;

// ---- Logging handed to the module at start ----

#define PLATMOD_LOG_FILE_NAME_CAPACITY 256

// The name is stored in the record, but the contents are just pointed to. Copying the record does
// not copy the file's bytes.
typedef struct platmod_log_file_t {
  char name[PLATMOD_LOG_FILE_NAME_CAPACITY];
  const void* data;
  uint64_t size;
} platmod_log_file_t;

// Borrows an array of `count` files; the list does not hold the records itself.
typedef struct platmod_log_file_list_t {
  uint32_t count;
  const platmod_log_file_t* files;
} platmod_log_file_list_t;

// Used in both directions: by the host's get_log_files function below and by the module's
// log-files command. The context is the pointer given along with the receiver.
typedef void (*platmod_log_file_receiver_t)(const platmod_log_file_list_t* list, void* context);

// Declared ahead because the record contains a function pointer whose own parameter is a pointer
// to that record.
struct platmod_logging_t;
typedef void (*platmod_log_function_t)(platmod_log_level_t level, const char* text, void* user_data);
// Has no user_data parameter. It gets the logging record instead and can reach user_data through
// it, while `context` belongs to the receiver and is to be passed on to it.
typedef void (*platmod_get_log_files_function_t)(platmod_logging_t* logging, platmod_log_file_receiver_t receiver,
                                                 void* context);
// The service's platmod_stat_to_pris_stat has exactly this signature.
typedef void (*platmod_statistics_function_t)(const char* key, const char* text, void* user_data);

// Carries two independent callback contexts, one for logging and one for statistics. It is passed
// to platmod_start by value, so the pointers are copied, but the objects they point to must stay
// alive as long as the module may use them.
typedef struct platmod_logging_t {
  platmod_log_function_t log;                     // required by platmod_start
  platmod_get_log_files_function_t get_log_files;
  void* user_data;                                 // for log and get_log_files
  // Called with statistics_user_data, not user_data. When platmod_stat_to_pris_stat is installed
  // here, that pointer must be a pris_statistics_logger_t.
  platmod_statistics_function_t statistics;
  void* statistics_user_data;
} platmod_logging_t;

// ---- Enumerations of the capability lists ----

typedef enum platmod_command_t : uint32_t {
  PLATMOD_COMMAND_CALIBRATION_RETRIEVE = 0,
  PLATMOD_COMMAND_CALIBRATION_APPLY = 1,
  PLATMOD_COMMAND_CALIBRATION_CLEAR = 2,
  PLATMOD_COMMAND_CALIBRATION_START = 3,
  PLATMOD_COMMAND_CALIBRATION_STOP = 4,
  PLATMOD_COMMAND_CALIBRATION_COLLECT_DATA_2D = 5,
  PLATMOD_COMMAND_CALIBRATION_DISCARD_DATA_2D = 6,
  PLATMOD_COMMAND_CALIBRATION_COLLECT_DATA_3D = 7,
  PLATMOD_COMMAND_CALIBRATION_DISCARD_DATA_3D = 8,
  PLATMOD_COMMAND_CALIBRATION_COMPUTE_AND_APPLY = 9,
  PLATMOD_COMMAND_CUSTOM_COMMAND = 10,
  PLATMOD_COMMAND_TIMESTAMP_GET = 11,
  // The values 12 and 13 have no name, so a table indexed by command needs 24 slots for the 22
  // enumerators.
  PLATMOD_COMMAND_DIAGNOSTIC_IMAGES_RETRIEVE = 14,
  PLATMOD_COMMAND_LOG_FILES_RETRIEVE = 15,
  PLATMOD_COMMAND_FACE_ID_ENROLL_CLEAR = 16,
  PLATMOD_COMMAND_FACE_ID_ENROLL = 17,
  // The per-eye variants have numbers of their own, unrelated by any fixed offset to the two-eye
  // commands 5, 6 and 9.
  PLATMOD_COMMAND_CALIBRATION_COLLECT_DATA_PER_EYE_2D = 18,
  PLATMOD_COMMAND_CALIBRATION_DISCARD_DATA_PER_EYE_2D = 19,
  PLATMOD_COMMAND_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE = 20,
  PLATMOD_COMMAND_FORCE_FRAME_SEQUENCE = 21,
  PLATMOD_COMMAND_SET_ALGO_BOX_MODE = 22,
  PLATMOD_COMMAND_RESERVED_23 = 23,
} platmod_command_t;

// Not every property supports every access. The device-list record therefore has a separate list
// for get, set, notification and enumeration, each filled with these values.
typedef enum platmod_property_t : uint32_t {
  PLATMOD_PROPERTY_DISPLAY_AREA = 0,
  PLATMOD_PROPERTY_TRACK_BOX = 1,
  PLATMOD_PROPERTY_DEVICE_PAUSED = 2,
  PLATMOD_PROPERTY_DEVICE_NAME = 3,
  PLATMOD_PROPERTY_LENS_CONFIGURATION = 4,
  PLATMOD_PROPERTY_CALIBRATION_ACTIVE = 5,
  PLATMOD_PROPERTY_CALIBRATION_ID = 6,
  PLATMOD_PROPERTY_REMOTE_WAKE_ACTIVE = 7,
  PLATMOD_PROPERTY_POWER_SAVE_ACTIVE = 8,
  // Read and written as a float, but its subscription reports whole hertz.
  PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY = 9,
  PLATMOD_PROPERTY_HARDWARE_CONFIGURATION = 10,
  PLATMOD_PROPERTY_ENABLED_EYE = 11,
  PLATMOD_PROPERTY_FACE_ID_STATUS = 12,
  PLATMOD_PROPERTY_FACE_ID_PARAMETERS = 13,
  PLATMOD_PROPERTY_EXCLUSIVE_MODE = 14,
  PLATMOD_PROPERTY_RESERVED_15 = 15,
  PLATMOD_PROPERTY_DISPLAY_ID = 16,
  PLATMOD_PROPERTY_CALIBRATION_STIMULUS_POINTS = 17,
  // Has a subscription in this header but no get or set operation, as has the ambient light level.
  PLATMOD_PROPERTY_PRESENCE = 18,
  PLATMOD_PROPERTY_FAULTS = 19,
  PLATMOD_PROPERTY_WARNINGS = 20,
  PLATMOD_PROPERTY_LENS_CONFIGURATION_EXTENDED = 21,
  PLATMOD_PROPERTY_AMBIENT_LIGHT_LEVEL = 22,
  // Its callback carries no value, just the user data: the call itself is the message.
  PLATMOD_PROPERTY_REMOTE_CAMERA_LISTENER = 23,
  PLATMOD_PROPERTY_REMOTE_CAMERA = 24,
  PLATMOD_PROPERTY_REMOTE_CAMERA_DEVICE_PATH = 25,
} platmod_property_t;

// Identifies streams in the capability lists. Subscribing goes through a separate function per
// stream, so a caller has to map these values to functions itself.
typedef enum platmod_stream_t : uint32_t {
  PLATMOD_STREAM_CUSTOM = 0,
  PLATMOD_STREAM_HEAD_POSE = 1,
  PLATMOD_STREAM_LOW_FREQUENCY_HEAD_POSITION = 2,
  PLATMOD_STREAM_LOW_FREQUENCY_HEAD_ROTATION = 3,
  PLATMOD_STREAM_GAZE_POINT = 4,
  PLATMOD_STREAM_GAZE_ORIGIN = 5,
  PLATMOD_STREAM_EYE_POSITION_NORMALIZED = 6,
  PLATMOD_STREAM_ADVANCED_GAZE = 7,
  PLATMOD_STREAM_USER_PRESENCE = 8,
  // Streams 9 to 13 have no subscribe function of their own in this header; pupil, openness and
  // gaze values travel in the wearable compound records instead.
  PLATMOD_STREAM_WEARABLE_PUPIL_DIAMETER = 9,
  PLATMOD_STREAM_WEARABLE_PUPIL_POSITION = 10,
  PLATMOD_STREAM_WEARABLE_EYE_OPENNESS = 11,
  PLATMOD_STREAM_WEARABLE_3D_GAZE_PER_EYE = 12,
  PLATMOD_STREAM_WEARABLE_3D_GAZE_COMBINED = 13,
  PLATMOD_STREAM_IMAGE_COLLECTION = 14,
  PLATMOD_STREAM_MULTIPLE_FACES = 15,
  // The two user position guide streams have no separate subscribe functions either. The compound
  // stream delivers three coordinates per eye in one record.
  PLATMOD_STREAM_USER_POSITION_GUIDE_XY = 16,
  PLATMOD_STREAM_USER_POSITION_GUIDE_Z = 17,
  PLATMOD_STREAM_WEARABLE_LIMITED_IMAGE = 18,
  PLATMOD_STREAM_DIAGNOSTICS_IMAGE = 19,
  PLATMOD_STREAM_WEARABLE_FOVEATED = 20,
  PLATMOD_STREAM_WEARABLE_TRACKING_IMPROVEMENTS = 21,
  PLATMOD_STREAM_WEARABLE_CONVERGENCE_DISTANCE = 22,
  PLATMOD_STREAM_SECONDARY_CAMERA_IMAGE = 23,
  PLATMOD_STREAM_WEARABLE_IMPROVE_USER_POSITION = 24,
  PLATMOD_STREAM_WEARABLE_INCREASE_EYE_RELIEF = 25,
  PLATMOD_STREAM_PROXIMITY_DATA_COLLECTION = 26,
  PLATMOD_STREAM_WEARABLE_ENTRANCE_PUPIL_POSITION = 27,
  PLATMOD_STREAM_PRIMARY_CAMERA_IMAGE = 28,
  PLATMOD_STREAM_RESPONSIVE_GAZE_POINT = 29,
  PLATMOD_STREAM_WEARABLE_DIAGNOSTICS_IMAGE = 30,
  PLATMOD_STREAM_WEARABLE_IMAGE = 31,
  PLATMOD_STREAM_DEVICE_LOG = 32,
  PLATMOD_STREAM_ABSOLUTE_EYE_OPENNESS = 33,
  PLATMOD_STREAM_ALGO_DEBUG = 34,
  PLATMOD_STREAM_WEARABLE_INTEROCULAR_DISTANCE = 35,
} platmod_stream_t;

// A number space of its own: 0 means the wearable compound here but the custom stream in
// platmod_stream_t, so the two kinds must not share a list.
typedef enum platmod_compound_stream_t : uint32_t {
  PLATMOD_COMPOUND_STREAM_WEARABLE = 0,
  PLATMOD_COMPOUND_STREAM_WEARABLE_CONSUMER = 1,
  PLATMOD_COMPOUND_STREAM_WEARABLE_ADVANCED = 2,
  PLATMOD_COMPOUND_STREAM_USER_POSITION_GUIDE = 3,
} platmod_compound_stream_t;

// ---- The device-list record ----

#define PLATMOD_CAPABILITY_LIST_CAPACITY 256
// Bounds the member streams of one compound stream, independently of the 256 entries allowed in a
// capability list.
#define PLATMOD_COMPOUND_STREAM_MEMBER_CAPACITY 32
// Size of the device id text in the device-list record, including the NUL when it is stored as a C
// string.
#define PLATMOD_DEVICE_ID_CAPACITY 256

// Because "added" is 0, a merely zeroed change record reads as an added device; the field must be
// set for a removal.
typedef enum platmod_device_list_change_t : uint32_t {
  PLATMOD_DEVICE_ADDED = 0,
  PLATMOD_DEVICE_REMOVED = 1,
} platmod_device_list_change_t;

// Up to 256 enumerators of one kind; a count above the capacity is read as
// the capacity.
typedef struct platmod_capability_list_t {
  // Stored as plain 32-bit words, so the same type can hold properties, streams or commands. Which
  // enumeration applies depends on the field that uses the list.
  uint32_t values[PLATMOD_CAPABILITY_LIST_CAPACITY];
  uint32_t count;
} platmod_capability_list_t;

// Names one compound stream and the single streams it consists of. With 32 member slots a record
// takes 4 + 128 + 4 = 136 bytes.
typedef struct platmod_compound_stream_capability_t {
  uint32_t compound_stream; // platmod_compound_stream_t
  uint32_t streams[PLATMOD_COMPOUND_STREAM_MEMBER_CAPACITY]; // platmod_stream_t
  // Number of leading entries of `streams` in use; readers should stay within the 32 slots
  // whatever it says.
  uint32_t stream_count;
} platmod_compound_stream_capability_t;

// Twelve texts at fixed offsets (2,176 bytes).
typedef struct platmod_device_information_t {
  char serial_number[256];  // 0
  char model[256];          // 256
  char generation[256];     // 512
  char firmware_version[256]; // 768
  char unused_text[128];    // 1024, not passed on
  char fifth_text[256];     // 1152
  char short_texts[4][128]; // 1408, 1536, 1664, 1792
  char internal_texts[2][128]; // 1920, 2048
} platmod_device_information_t;
// The checks fix the layout at compile time, so a changed text size cannot shift later fields
// unnoticed. The total is four texts of 256 bytes, one of 128, one of 256, four of 128 and two of
// 128, which makes 2176.
static_assert(sizeof(platmod_device_information_t) == 2176, "device information block");
static_assert(offsetof(platmod_device_information_t, unused_text) == 1024, "device information block");
// The fifth text follows the unused one: 1024 + 128 = 1152. Removing the unused text would move
// everything behind it.
static_assert(offsetof(platmod_device_information_t, fifth_text) == 1152, "device information block");
static_assert(offsetof(platmod_device_information_t, short_texts) == 1408, "device information block");
// Four short texts of 128 bytes start at 1408, so the internal ones begin at 1408 + 512 = 1920.
static_assert(offsetof(platmod_device_information_t, internal_texts) == 1920, "device information block");

// Everything reported about a device when it is added or removed. The record holds its lists in
// place and takes 43,476 bytes, so it is best passed by pointer and kept off small stacks.
typedef struct platmod_device_list_changed_data_t {
  uint32_t change;               // platmod_device_list_change_t
  uint32_t firmware_upgrading;   // 1 while a firmware upgrade runs
  char device_id[PLATMOD_DEVICE_ID_CAPACITY];
  // To be tested before any of the six lists or the compound streams is read.
  uint32_t capabilities_present; // 1: the lists below are valid
  platmod_capability_list_t property_get;          // platmod_property_t
  platmod_capability_list_t property_set;
  platmod_capability_list_t property_notification;
  platmod_capability_list_t property_enumeration;
  platmod_capability_list_t streams;               // platmod_stream_t
  platmod_capability_list_t commands;              // platmod_command_t
  // The largest part of the record: 256 entries of 136 bytes are 34,816 bytes, present whether or
  // not they are used.
  platmod_compound_stream_capability_t compound_streams[PLATMOD_CAPABILITY_LIST_CAPACITY];
  uint32_t compound_stream_count;
  // Tested differently from the flags that call for exactly 1: here every nonzero value means the
  // information is present.
  uint32_t device_information_present; // any value but 0: present
  platmod_device_information_t device_information;
  // Applies to the nine words that follow and is independent of the device information flag.
  uint32_t geometry_mounting_present;  // 1: present
  // Nine words passed on bit for bit: an integer, then eight floats.
  uint32_t geometry_mounting[9];
} platmod_device_list_changed_data_t;

// Identifies the device by the 64-bit handle that the operations below take, together with the
// module that issued it. The change record is const and belongs to the caller.
typedef void (*platmod_device_list_callback_t)(platmod_t* module, uint64_t device_handle,
                                               const platmod_device_list_changed_data_t* change, void* user_data);

// ---- Values of properties and commands ----

typedef uint32_t platmod_bool_t;        // 1 true
// A code, not a bit mask: combining left (0) and right (1) with a bitwise or gives 1, which still
// means right alone. Zero is a real eye, so it cannot stand for "none".
typedef uint32_t platmod_enabled_eye_t; // 0 left, 1 right, 2 both

// Three floats without padding, 12 bytes, which keeps the arrays and records built from it densely
// packed.
typedef struct platmod_point3_t {
  float x;
  float y;
  float z;
} platmod_point3_t;

// Three corners are enough for a rectangle: the fourth is top_right + bottom_left - top_left. With
// (0,10,0), (20,10,0) and (0,0,0) it comes out as (20,0,0).
typedef struct platmod_display_area_t {
  platmod_point3_t top_left;
  platmod_point3_t top_right;
  platmod_point3_t bottom_left;
} platmod_display_area_t;

// Eight points of three floats, 96 bytes; the record does not say in which order the points are
// listed.
typedef struct platmod_track_box_t {
  platmod_point3_t points[8];
} platmod_track_box_t;

// Two points in a fixed array, with no count or validity word, so both entries are part of the
// value.
typedef struct platmod_lens_configuration_t {
  platmod_point3_t lenses[2];
} platmod_lens_configuration_t;

// Held as untyped 32-bit words, 48 bytes in all. Copy them bit for bit; converting them as
// integers would change any word that holds another type.
typedef struct platmod_lens_configuration_extended_t {
  uint32_t values[12];
} platmod_lens_configuration_extended_t;

// The name operations take a bare char pointer, so a buffer for reading the name must have this
// size; the compiler cannot check it.
#define PLATMOD_DEVICE_NAME_CAPACITY 64
// Shared by the fault and the warning text.
#define PLATMOD_STATE_TEXT_CAPACITY 512
#define PLATMOD_DISPLAY_ID_CAPACITY 256
#define PLATMOD_REMOTE_CAMERA_NAME_CAPACITY 64
// Holds the 259 characters and the NUL that the remote camera setter allows for a path.
#define PLATMOD_REMOTE_CAMERA_PATH_CAPACITY 260

// Wraps the text in a struct, so the getter knows the buffer size from the type and not from a
// separate argument.
typedef struct platmod_faults_t {
  char text[PLATMOD_STATE_TEXT_CAPACITY];
} platmod_faults_t;

// Same layout as the faults but a distinct type, so the compiler rejects a fault callback where a
// warning callback is expected.
typedef struct platmod_warnings_t {
  char text[PLATMOD_STATE_TEXT_CAPACITY];
} platmod_warnings_t;

// Used for reading, writing and notification alike, always by pointer.
typedef struct platmod_display_id_t {
  char text[PLATMOD_DISPLAY_ID_CAPACITY];
} platmod_display_id_t;

// An alias of a plain 32-bit word although its name suggests a record. The setter and the
// callbacks take it by pointer, the status below by value.
typedef uint32_t platmod_face_id_parameters_t;
// Also a plain 32-bit word, so the compiler does not tell it apart from the parameters or from a
// boolean.
typedef uint32_t platmod_face_id_status_t; // 0 to 4

// Properties 18 and 22: a device time stamp and a state 0 to 2.
typedef struct platmod_presence_t {
  int64_t timestamp_us;
  uint32_t status;
} platmod_presence_t;

// Has the shape of platmod_presence_t but is a separate type, so the two callbacks cannot be
// swapped by mistake.
typedef struct platmod_ambient_light_level_t {
  int64_t timestamp_us;
  uint32_t level;
} platmod_ambient_light_level_t;

// Bounds the points held in one record; at 36 bytes each, 32 of them take 1,152 bytes.
#define PLATMOD_STIMULUS_POINT_CAPACITY 32

// Nine 32-bit values per point, in the order of the PRP record.
typedef struct platmod_stimulus_point_t {
  float value_1;
  float value_2;
  float value_3;
  int32_t value_4;
  float value_5;
  float value_6;
  int32_t value_7;
  float value_8;
  float value_9;
} platmod_stimulus_point_t;

// A fixed array with its count in front. Readers take the first `count` entries and must not go
// past the 32 slots.
typedef struct platmod_calibration_stimulus_points_t {
  uint32_t count;
  platmod_stimulus_point_t points[PLATMOD_STIMULUS_POINT_CAPACITY];
} platmod_calibration_stimulus_points_t;

// Together with the next two limits this fixes the size of the hardware record, whose arrays are
// stored in place.
#define PLATMOD_HARDWARE_CAMERA_CAPACITY 4
#define PLATMOD_HARDWARE_CAMERA_VALUE_CAPACITY 64
#define PLATMOD_HARDWARE_POINT_CAPACITY 40

// The same shape as the PRP hardware configuration.
typedef struct platmod_hardware_camera_t {
  int32_t value_1;
  float value_2;
  float value_3;
  // Starts at offset 16 where doubles are aligned to 8 bytes: the three 32-bit values before it
  // fill 12, and 4 bytes of padding follow.
  double parameters[18];
  int32_t value_4;
  int32_t value_5;
  int32_t value_6;
  // The count that directly precedes the `values` array of 64 doubles; the 18 parameters and the 7
  // tail values have fixed lengths instead.
  int32_t value_count;
  double values[PLATMOD_HARDWARE_CAMERA_VALUE_CAPACITY];
  double tail[7];
} platmod_hardware_camera_t;

// Double precision, unlike the float points used for the display area and the track box, so the
// two types cannot be copied as raw memory into each other.
typedef struct platmod_hardware_point_t {
  double x;
  double y;
  double z;
} platmod_hardware_point_t;

// Two arrays with a count in front of each. With 8-byte alignment of doubles a camera takes 744
// bytes and the whole record 3,960.
typedef struct platmod_hardware_configuration_t {
  int32_t camera_count;
  platmod_hardware_camera_t cameras[PLATMOD_HARDWARE_CAMERA_CAPACITY];
  int32_t point_count;
  platmod_hardware_point_t points[PLATMOD_HARDWARE_POINT_CAPACITY];
  // Comes after the arrays, so its offset depends on both capacities.
  uint32_t kind; // 0 to 2
} platmod_hardware_configuration_t;

// The device_path has the size that platmod_property_remote_camera_set accepts, so an enumerated
// path can be passed to that call.
typedef struct platmod_remote_camera_t {
  uint64_t id;
  char name[PLATMOD_REMOTE_CAMERA_NAME_CAPACITY];
  char device_path[PLATMOD_REMOTE_CAMERA_PATH_CAPACITY];
  uint32_t flag;
} platmod_remote_camera_t;

// Stored in each image record; the image bytes themselves have no fixed limit.
#define PLATMOD_DIAGNOSTIC_IMAGE_NAME_CAPACITY 16

// Borrows its bytes through `data` and `size`; copying the struct shares the image and does not
// duplicate it.
typedef struct platmod_diagnostic_image_t {
  uint64_t size;
  const void* data;
  char name[PLATMOD_DIAGNOSTIC_IMAGE_NAME_CAPACITY];
} platmod_diagnostic_image_t;

// Delivered whole in one receiver call, unlike the enumerations that hand over one value at a
// time.
typedef struct platmod_diagnostic_image_list_t {
  uint32_t count;
  const platmod_diagnostic_image_t* images;
} platmod_diagnostic_image_list_t;

// ---- Stream records (valid for the duration of the callback) ----

typedef struct platmod_stream_custom_t {
  uint32_t custom_stream_id;
  uint64_t size;
  const void* data;
} platmod_stream_custom_t;

// Laid out like the custom stream record, but its id names an algorithm box. The separate type
// keeps the two callbacks apart.
typedef struct platmod_stream_algo_debug_t {
  uint32_t algorithm_box_id;
  uint64_t size;
  const void* data;
} platmod_stream_algo_debug_t;

// Position is valid or invalid as a whole, rotation per axis. The statistics code relies on this
// when it puts zeros in place of invalid values.
typedef struct platmod_stream_head_pose_t {
  int64_t timestamp_us;
  uint32_t position_validity;
  float position[3];
  // Entry i belongs to rotation[i], so one axis can be missing while the other two are usable.
  uint32_t rotation_validity[3]; // x, y, z
  float rotation[3];
} platmod_stream_head_pose_t;

// One validity word covers both coordinates. After the 20 bytes of fields, 8-byte alignment adds 4
// bytes at the end.
typedef struct platmod_stream_gaze_point_t {
  int64_t timestamp_us;
  uint32_t validity;
  float x;
  float y;
} platmod_stream_gaze_point_t;
// An alias, not a new type, so one callback type serves both gaze-point streams.
typedef platmod_stream_gaze_point_t platmod_stream_remote_gaze_point_responsive_combined_t;

// One point per eye: gaze origin, eye position normalized, entrance pupil
// position, and the user position guide.
typedef struct platmod_stream_eye_points_t {
  int64_t timestamp_us;
  uint32_t left_validity;
  float left[3];
  uint32_t right_validity;
  float right[3];
} platmod_stream_eye_points_t;
// This alias and the three after it share one record and one callback type. The compiler therefore
// cannot notice a handler attached to the wrong one of these streams.
typedef platmod_stream_eye_points_t platmod_stream_gaze_origin_t;
typedef platmod_stream_eye_points_t platmod_stream_eye_position_normalized_t;
typedef platmod_stream_eye_points_t platmod_stream_wearable_entrance_pupil_position_t;
// Holds three coordinates for each eye in one place, although the stream list splits the guide
// into an XY and a Z stream.
typedef platmod_stream_eye_points_t platmod_compound_stream_user_position_guide_t;

// Each group has its validity word directly in front, so one measurement can fail without
// affecting the others.
typedef struct platmod_advanced_gaze_eye_t {
  uint32_t gaze_origin_validity;
  float gaze_origin[3];
  uint32_t eye_position_normalized_validity;
  float eye_position_normalized[3];
  uint32_t gaze_point_validity;
  float gaze_point[3];
  // Has no validity word of its own; the nearest one before it is that of the gaze point.
  float gaze_point_on_display[2];
  uint32_t eyeball_center_validity;
  float eyeball_center[3];
  uint32_t pupil_validity;
  float pupil_diameter;
} platmod_advanced_gaze_eye_t;

// One time stamp covers both eyes, so left and right are samples of the same moment.
typedef struct platmod_stream_advanced_gaze_t {
  int64_t timestamp_us;
  platmod_advanced_gaze_eye_t left;
  platmod_advanced_gaze_eye_t right;
} platmod_stream_advanced_gaze_t;

// Validity is kept per eye, so a value is to be read after checking the word directly before it.
typedef struct platmod_stream_absolute_eye_openness_t {
  int64_t timestamp_us;
  uint32_t left_validity;
  float left_openness;
  uint32_t right_validity;
  float right_openness;
} platmod_stream_absolute_eye_openness_t;

typedef struct platmod_stream_user_presence_t {
  int64_t timestamp_us;
  uint32_t presence; // 0 undetermined, 1 away, 2 present
  // Rounds the record up to 16 bytes, which 8-byte alignment would require in any case.
  uint32_t reserved;
} platmod_stream_user_presence_t;

// The low-frequency counterpart of the head pose: position and rotation come as separate records,
// each with its own time stamp and a single validity word.
typedef struct platmod_stream_head_position_t {
  int64_t timestamp_us;
  uint32_t validity;
  float value[3];
} platmod_stream_head_position_t;
// The same type as the position, so the callback gets no hint from the record which of the two it
// received.
typedef platmod_stream_head_position_t platmod_stream_head_rotation_t;

// Together with the next limit this bounds the arrays stored inside an image collection; the image
// bytes stay outside.
#define PLATMOD_IMAGE_COLLECTION_REGION_GROUP_CAPACITY 10
#define PLATMOD_IMAGE_COLLECTION_LED_CAPACITY 64

// Mixes integers and floats, 36 bytes in all, so it must be converted field by field and not as an
// array of one type.
typedef struct platmod_image_region_group_t {
  uint32_t value_1;
  float value_2;
  float value_3;
  uint32_t values[6];
} platmod_image_region_group_t;

// Four 32-bit values without padding, 16 bytes; the last is a float, the others are integers.
typedef struct platmod_image_led_t {
  uint32_t value_1;
  uint32_t value_2;
  uint32_t value_3;
  float value_4;
} platmod_image_led_t;

// The tracker's image collection, field for field, then its image bytes.
typedef struct platmod_stream_image_collection_t {
  int64_t timestamp_us;
  // Named by column position: six words for columns 2 to 7, so column c is at index c - 2.
  uint32_t column2_to_7[6];
  // Signed, so a reader should rule out negative values as well as values above 10 before looping.
  int32_t region_group_count;
  platmod_image_region_group_t region_groups[PLATMOD_IMAGE_COLLECTION_REGION_GROUP_CAPACITY];
  // Five words for columns 9 to 13, so column c is at index c - 9.
  uint32_t column9_to_13[5];
  // Signed like the region count, with 64 as its upper limit.
  int32_t led_count;
  platmod_image_led_t leds[PLATMOD_IMAGE_COLLECTION_LED_CAPACITY];
  uint64_t data_size;
  // Points to data_size bytes outside the record. To keep the image beyond the callback, copy
  // these bytes as well as the struct.
  const void* data;
} platmod_stream_image_collection_t;

// Number of face slots held in the record, and so the highest usable face_count.
#define PLATMOD_MULTIPLE_FACES_CAPACITY 64

// Six 32-bit words, 24 bytes, so the array of faces has no gaps.
typedef struct platmod_face_t {
  float values[4];
  uint32_t value_5;
  uint32_t state; // 0 to 2
} platmod_face_t;

// The validity word applies to the record as a whole, before face_count is considered; each face
// also has a state of its own.
typedef struct platmod_stream_multiple_faces_t {
  int64_t timestamp_us;
  uint32_t validity;
  uint32_t face_count;
  platmod_face_t faces[PLATMOD_MULTIPLE_FACES_CAPACITY];
} platmod_stream_multiple_faces_t;

// A size and pointer per image, so the two images of one record may differ in length.
typedef struct platmod_limited_image_t {
  uint32_t values[2];
  uint64_t size;
  const void* data;
} platmod_limited_image_t;

// Always has two image slots and no count, so an unused slot would have to be recognised from its
// own size or pointer.
typedef struct platmod_stream_wearable_limited_image_t {
  int64_t timestamp_us;
  uint32_t value;
  platmod_limited_image_t images[2];
} platmod_stream_wearable_limited_image_t;

// The ten values have no validity words; the tracking state is the one indication in the record of
// how to take them.
typedef struct platmod_stream_wearable_foveated_gaze_t {
  int64_t timestamp_us;
  uint32_t tracking_state; // 0 to 2
  float values[10];
} platmod_stream_wearable_foveated_gaze_t;

// The same number as for wearable images, but the region rows have a different width, so the two
// arrays are not interchangeable.
#define PLATMOD_DIAGNOSTICS_IMAGE_REGION_CAPACITY 4

typedef struct platmod_stream_diagnostics_image_t {
  int64_t timestamp_us;
  uint32_t bits_per_pixel;
  uint32_t padding_bits_per_pixel;
  int32_t region_count;
  // Seven words per region, read row by row: word w of region r is regions[r][w], at index 7 * r +
  // w in the flat array.
  uint32_t regions[PLATMOD_DIAGNOSTICS_IMAGE_REGION_CAPACITY][7];
  uint32_t image_type; // 0 to 2
  // Length in bytes of what `data` points to. Use it to bound reads, not a size worked out from
  // the pixel and padding widths.
  uint64_t size;
  const void* data;
} platmod_stream_diagnostics_image_t;

// Shared by the primary and secondary camera streams. Nothing in the record says which camera it
// came from, so a handler serving both needs different user data to tell them apart.
typedef struct platmod_stream_camera_image_t {
  int64_t timestamp_us;
  uint32_t values[4];
  uint64_t size;
  const void* data;
} platmod_stream_camera_image_t;
typedef platmod_stream_camera_image_t platmod_stream_secondary_camera_image_t;
typedef platmod_stream_camera_image_t platmod_stream_primary_camera_image_t;

// Three untyped words behind a time stamp, without a validity word or any outside data, so a plain
// struct copy keeps everything.
typedef struct platmod_stream_proximity_data_collection_t {
  int64_t timestamp_us;
  uint32_t values[3];
} platmod_stream_proximity_data_collection_t;

// Limit for region_count in the wearable image record.
#define PLATMOD_WEARABLE_IMAGE_REGION_CAPACITY 4

typedef struct platmod_stream_wearable_image_t {
  int64_t timestamp_us;
  uint32_t value_a;
  uint32_t value_b;
  // Signed, so both ends of the range 0 to 4 need checking before it is used as a loop bound.
  int32_t region_count;
  // Five words per region, two fewer than in the diagnostics image, so region 1 starts at flat
  // index 5 and not 7.
  uint32_t regions[PLATMOD_WEARABLE_IMAGE_REGION_CAPACITY][5];
  uint64_t size;
  const void* data;
} platmod_stream_wearable_image_t;
// An alias, so the image stream and its diagnostics variant also share a callback type.
typedef platmod_stream_wearable_image_t platmod_stream_wearable_diagnostics_image_t;

// A bound for code that gathers entries into fixed storage. The group itself refers to its entries
// by pointer, so its type does not enforce it.
#define PLATMOD_DEVICE_LOG_CAPACITY 150

// The text is referenced and not embedded, so keeping an entry after the callback means copying
// the characters too.
typedef struct platmod_device_log_entry_t {
  int64_t value;
  const char* text;
} platmod_device_log_entry_t;

// Needs a copy on two levels to be kept: the array of entries, then the text of each entry. It has
// no time stamp of its own.
typedef struct platmod_stream_device_log_group_t {
  uint32_t count;
  const platmod_device_log_entry_t* entries;
} platmod_stream_device_log_group_t;

// Compound records: validity words and floats in groups, per eye.
typedef struct platmod_wearable_eye_t {
  // Several measurements of one eye, each behind its own validity word. With six such groups the
  // struct takes 72 bytes.
  uint32_t gaze_origin_validity;
  float gaze_origin[3];
  uint32_t gaze_direction_validity;
  float gaze_direction[3];
  uint32_t pupil_diameter_validity;
  float pupil_diameter;
  uint32_t eye_openness_validity;
  float eye_openness;
  uint32_t pupil_position_validity;
  // Two coordinates governed by the single word before them.
  float pupil_position[2];
  uint32_t extra_validity;
  float extra_values[2];
} platmod_wearable_eye_t;

// The gaze of both eyes taken together, shared by the three wearable compound records. It has its
// own validity words, so it is to be judged separately from the left and right eye.
typedef struct platmod_wearable_combined_t {
  uint32_t gaze_origin_validity;
  float gaze_origin[3];
  uint32_t gaze_direction_validity;
  float gaze_direction[3];
} platmod_wearable_combined_t;

// Limits the list of improvements in the wearable record.
#define PLATMOD_TRACKING_IMPROVEMENT_CAPACITY 10

// Both eyes, the combined gaze and the extras under one time stamp, so the parts need no matching
// by time.
typedef struct platmod_compound_stream_wearable_t {
  int64_t timestamp_us;
  uint32_t value_a;
  uint32_t value_b;
  platmod_wearable_eye_t left;
  platmod_wearable_eye_t right;
  platmod_wearable_combined_t combined;
  uint32_t extra_validity;
  float extra_value;
  uint32_t tracking_improvements[PLATMOD_TRACKING_IMPROVEMENT_CAPACITY];
  // Stands after its array, unlike most counts in this header; it must be read first and kept
  // within 10.
  uint32_t tracking_improvement_count;
  uint32_t flag_1;
  uint32_t flag_2;
} platmod_compound_stream_wearable_t;

// A smaller eye record without gaze origin, gaze direction or pupil diameter; gaze reaches this
// stream's receiver through the combined part.
typedef struct platmod_wearable_consumer_eye_t {
  uint32_t pupil_position_validity;
  float pupil_position[2];
  uint32_t extra_validity;
  float extra_values[2];
  // Directly precedes the blink word: openness is given here as a state and not as a float, as it
  // is in the plain wearable record.
  uint32_t eye_openness_validity;
  uint32_t blink;
} platmod_wearable_consumer_eye_t;

// Has no list of tracking improvements and no value_a or value_b, so it cannot be read through the
// plain wearable type, although the names overlap.
typedef struct platmod_compound_stream_wearable_consumer_t {
  int64_t timestamp_us;
  platmod_wearable_consumer_eye_t left;
  platmod_wearable_consumer_eye_t right;
  platmod_wearable_combined_t combined;
  uint32_t extra_validity;
  float extra_value;
  uint32_t flag_1;
  uint32_t flag_2;
} platmod_compound_stream_wearable_consumer_t;

// The same size as the plain wearable eye, 72 bytes, but in a different order: eye openness is at
// the end and has a blink word. Convert it field by field; a raw copy would mix up the values.
typedef struct platmod_wearable_advanced_eye_t {
  uint32_t gaze_origin_validity;
  float gaze_origin[3];
  uint32_t gaze_direction_validity;
  float gaze_direction[3];
  uint32_t pupil_diameter_validity;
  float pupil_diameter;
  uint32_t pupil_position_validity;
  float pupil_position[2];
  uint32_t extra_validity;
  float extra_values[2];
  uint32_t eye_openness_validity;
  uint32_t blink;
} platmod_wearable_advanced_eye_t;

// Has two optional values, each behind its own validity word, where the consumer record has one.
// The flags therefore lie at different offsets in the two.
typedef struct platmod_compound_stream_wearable_advanced_t {
  int64_t timestamp_us;
  platmod_wearable_advanced_eye_t left;
  platmod_wearable_advanced_eye_t right;
  platmod_wearable_combined_t combined;
  uint32_t extra_validity;
  float extra_value;
  // Independent of extra_validity: either value can be present without the other.
  uint32_t second_validity;
  float second_value;
  uint32_t flag_1;
  uint32_t flag_2;
} platmod_compound_stream_wearable_advanced_t;

// ---- Callbacks the service hands the module ----

typedef void (*platmod_data_receiver_t)(const void* data, uint64_t size, void* user_data);
// Takes one frequency per call, so a list of several reaches the receiver through several calls.
typedef void (*platmod_frequency_receiver_t)(float frequency, void* user_data);
// Also one item per call. The record is passed by pointer, so a receiver that collects cameras
// should copy it.
typedef void (*platmod_remote_camera_receiver_t)(const platmod_remote_camera_t* camera, void* user_data);
// Gets the complete list in a single call, with the images reachable through the list's pointer.
typedef void (*platmod_diagnostic_images_receiver_t)(const platmod_diagnostic_image_list_t* images, void* user_data);
// Boolean, 32-bit and enabled-eye callbacks all have the same underlying signature, since the
// value types are aliases of uint32_t. The compiler accepts one for another, so the right choice
// depends on the caller.
typedef void (*platmod_bool_callback_t)(platmod_bool_t value, void* user_data);
typedef void (*platmod_u32_callback_t)(uint32_t value, void* user_data);
// A float is passed differently from an integer, so this type cannot stand in for the 32-bit
// callback.
typedef void (*platmod_float_callback_t)(float value, void* user_data);
typedef void (*platmod_enabled_eye_callback_t)(platmod_enabled_eye_t value, void* user_data);
// Delivers the status by value and the parameters by pointer in one call, so a receiver sees both
// together.
typedef void (*platmod_face_id_state_callback_t)(platmod_face_id_status_t status,
                                                 const platmod_face_id_parameters_t* parameters, void* user_data);
// Has no value argument; a listener can tell its registrations apart by the user data alone.
typedef void (*platmod_remote_camera_listener_callback_t)(void* user_data);
// A record callback: (const record*, user data).
#define PLATMOD_RECORD_CALLBACK(name, record) typedef void (*name)(const record* value, void* user_data)
// Expands to a function pointer named platmod_display_area_callback_t that takes a const
// platmod_display_area_t pointer and the user data. The lines below work the same way, each tying
// a callback name to its record.
PLATMOD_RECORD_CALLBACK(platmod_display_area_callback_t, platmod_display_area_t);
PLATMOD_RECORD_CALLBACK(platmod_track_box_callback_t, platmod_track_box_t);
PLATMOD_RECORD_CALLBACK(platmod_faults_callback_t, platmod_faults_t);
PLATMOD_RECORD_CALLBACK(platmod_warnings_callback_t, platmod_warnings_t);
PLATMOD_RECORD_CALLBACK(platmod_display_id_callback_t, platmod_display_id_t);
PLATMOD_RECORD_CALLBACK(platmod_presence_callback_t, platmod_presence_t);
PLATMOD_RECORD_CALLBACK(platmod_ambient_light_level_callback_t, platmod_ambient_light_level_t);
// The record here is an alias of uint32_t, so this callback receives a pointer to a single word.
PLATMOD_RECORD_CALLBACK(platmod_face_id_parameters_callback_t, platmod_face_id_parameters_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_custom_callback_t, platmod_stream_custom_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_algo_debug_callback_t, platmod_stream_algo_debug_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_head_pose_callback_t, platmod_stream_head_pose_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_gaze_point_callback_t, platmod_stream_gaze_point_t);
// One callback type for the four streams that use the eye-points record.
PLATMOD_RECORD_CALLBACK(platmod_stream_eye_points_callback_t, platmod_stream_eye_points_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_advanced_gaze_callback_t, platmod_stream_advanced_gaze_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_absolute_eye_openness_callback_t, platmod_stream_absolute_eye_openness_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_user_presence_callback_t, platmod_stream_user_presence_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_head_position_callback_t, platmod_stream_head_position_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_image_collection_callback_t, platmod_stream_image_collection_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_multiple_faces_callback_t, platmod_stream_multiple_faces_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_wearable_limited_image_callback_t, platmod_stream_wearable_limited_image_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_wearable_foveated_gaze_callback_t, platmod_stream_wearable_foveated_gaze_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_diagnostics_image_callback_t, platmod_stream_diagnostics_image_t);
// Serves the primary and the secondary camera alike, as their records are the same type.
PLATMOD_RECORD_CALLBACK(platmod_stream_camera_image_callback_t, platmod_stream_camera_image_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_proximity_data_collection_callback_t, platmod_stream_proximity_data_collection_t);
PLATMOD_RECORD_CALLBACK(platmod_stream_wearable_image_callback_t, platmod_stream_wearable_image_t);
// Receives the group and not a single entry, so one call can bring many log lines.
PLATMOD_RECORD_CALLBACK(platmod_stream_device_log_callback_t, platmod_stream_device_log_group_t);
PLATMOD_RECORD_CALLBACK(platmod_compound_stream_wearable_callback_t, platmod_compound_stream_wearable_t);
PLATMOD_RECORD_CALLBACK(platmod_compound_stream_wearable_consumer_callback_t,
                        platmod_compound_stream_wearable_consumer_t);
PLATMOD_RECORD_CALLBACK(platmod_compound_stream_wearable_advanced_callback_t,
                        platmod_compound_stream_wearable_advanced_t);
#undef PLATMOD_RECORD_CALLBACK

// ---- Operations the service calls ----

int platmod_get_api_version();
// Takes the logging record by value; its `log` function must be set. The user data is returned
// with each device-list call, and that callback is how device handles reach the host.
platmod_error_t platmod_start(platmod_t* module, platmod_device_list_callback_t callback, void* user_data,
                              platmod_logging_t logging);
// Takes just the module, so it ends the whole instance and not a single device.
platmod_error_t platmod_stop(platmod_t* module);
// Writes up to 255 characters and a NUL.
platmod_error_t platmod_get_build_version(platmod_t* module, char* version);
// Asked of the module and not given as a constant, so a host should not assume that 0 or any other
// number means "no device".
uint64_t platmod_get_invalid_device_handle(platmod_t* module);
// Answers with a plain bool and not the 32-bit boolean word used in the records and callbacks.
bool platmod_is_valid_device_handle(platmod_t* module, uint64_t handle);

// Commands.
platmod_error_t platmod_command_calibration_start(platmod_t* module, uint64_t handle);
// The counterpart of the start. A call that does not fit the calibration state can be answered
// with the two calibration errors, 8 and 9.
platmod_error_t platmod_command_calibration_stop(platmod_t* module, uint64_t handle);
platmod_error_t platmod_command_calibration_clear(platmod_t* module, uint64_t handle);
// Reports success or failure alone; the per-eye variant further down also says for which eyes.
platmod_error_t platmod_command_calibration_compute_and_apply(platmod_t* module, uint64_t handle);
platmod_error_t platmod_command_calibration_collect_data_2d(platmod_t* module, uint64_t handle, float x, float y);
// Finds the point by its coordinates, as there is no index or id. Pass the same x and y as when
// collecting.
platmod_error_t platmod_command_calibration_discard_data_2d(platmod_t* module, uint64_t handle, float x, float y);
// Takes a third coordinate, and is listed as a command of its own in the capabilities, so support
// for 2D collection does not imply it.
platmod_error_t platmod_command_calibration_collect_data_3d(platmod_t* module, uint64_t handle, float x, float y,
                                                            float z);
platmod_error_t platmod_command_calibration_discard_data_3d(platmod_t* module, uint64_t handle, float x, float y,
                                                            float z);
// Takes calibration data as raw bytes with a size, the same form in which the retrieve command
// below delivers it.
platmod_error_t platmod_command_calibration_apply(platmod_t* module, uint64_t handle, const void* data, uint64_t size);
// Delivers through a receiver, so the caller need not know the size beforehand or supply a buffer.
platmod_error_t platmod_command_calibration_retrieve(platmod_t* module, uint64_t handle,
                                                     platmod_data_receiver_t receiver, void* user_data);
// Eyes and results: 0 left, 1 right, 2 both.
platmod_error_t platmod_command_calibration_collect_data_per_eye_2d(platmod_t* module, uint64_t handle,
                                                                    platmod_enabled_eye_t eye, float x, float y,
                                                                    platmod_enabled_eye_t* result);
// Unlike the per-eye collect command it has no result argument; the returned error is the whole
// answer.
platmod_error_t platmod_command_calibration_discard_data_per_eye_2d(platmod_t* module, uint64_t handle,
                                                                    platmod_enabled_eye_t eye, float x, float y);
// The result uses the eye codes, where 0 means left. A zeroed variable therefore looks like a
// valid answer, so check the returned error first.
platmod_error_t platmod_command_calibration_compute_and_apply_per_eye(platmod_t* module, uint64_t handle,
                                                                      platmod_enabled_eye_t* result);
platmod_error_t platmod_command_face_id_enroll_clear(platmod_t* module, uint64_t handle, const uint32_t* value);
// Takes its input word by const pointer and writes a separate word for the result, so the input is
// left unchanged.
platmod_error_t platmod_command_face_id_enroll(platmod_t* module, uint64_t handle, const uint32_t* value,
                                               uint32_t* result);
// The images arrive through the receiver as one list, and the user data is passed on to it.
platmod_error_t platmod_command_diagnostic_images_retrieve(platmod_t* module, uint64_t handle,
                                                           platmod_diagnostic_images_receiver_t receiver,
                                                           void* user_data);
// Uses the same receiver type as the get_log_files function the host supplies at start, so one
// handler can serve both sources.
platmod_error_t platmod_command_log_files_retrieve(platmod_t* module, uint64_t handle,
                                                   platmod_log_file_receiver_t receiver, void* user_data);
platmod_error_t platmod_command_force_frame_sequence(platmod_t* module, uint64_t handle, uint32_t first,
                                                     uint32_t second);
// Has no matching operation to read the mode back, so a caller that needs it later must remember
// it.
platmod_error_t platmod_command_set_algo_box_mode(platmod_t* module, uint64_t handle, uint32_t mode);
// The module calls the receiver once before it returns success.
platmod_error_t platmod_command_custom_command(platmod_t* module, uint64_t handle, uint32_t command_id,
                                               const void* data, uint64_t size, platmod_data_receiver_t receiver,
                                               void* user_data);
// The one place where a time stamp is unsigned; the stream records use int64_t, so convert before
// subtracting one from the other.
platmod_error_t platmod_command_timestamp_get(platmod_t* module, uint64_t handle, uint64_t* timestamp_us);

// Properties: get and set.
platmod_error_t platmod_property_display_area_get(platmod_t* module, uint64_t handle, platmod_display_area_t* value);
// Takes the complete area by const pointer; there is no way to change a single corner without
// sending the other two.
platmod_error_t platmod_property_display_area_set(platmod_t* module, uint64_t handle,
                                                  const platmod_display_area_t* value);
platmod_error_t platmod_property_device_paused_get(platmod_t* module, uint64_t handle, platmod_bool_t* value);
// The value is passed directly, while the getter above writes it through a pointer; this pattern
// holds for the other boolean properties with both operations.
platmod_error_t platmod_property_device_paused_set(platmod_t* module, uint64_t handle, platmod_bool_t value);
platmod_error_t platmod_property_lens_configuration_get(platmod_t* module, uint64_t handle,
                                                        platmod_lens_configuration_t* value);
platmod_error_t platmod_property_lens_configuration_set(platmod_t* module, uint64_t handle,
                                                        const platmod_lens_configuration_t* value);
// A separate property from the plain lens configuration, with its own number and record, so a
// device may offer one without the other.
platmod_error_t platmod_property_lens_configuration_extended_get(platmod_t* module, uint64_t handle,
                                                                 platmod_lens_configuration_extended_t* value);
platmod_error_t platmod_property_lens_configuration_extended_set(platmod_t* module, uint64_t handle,
                                                                 const platmod_lens_configuration_extended_t* value);
// Read-only in this interface: a get and a subscription, but no set.
platmod_error_t platmod_property_calibration_id_get(platmod_t* module, uint64_t handle, uint32_t* value);
// Names: a text of up to 63 characters and a NUL (PLATMOD_DEVICE_NAME_CAPACITY).
platmod_error_t platmod_property_device_name_get(platmod_t* module, uint64_t handle, char* name);
// Takes plain text and not a record, so the length limit rests on the caller.
platmod_error_t platmod_property_device_name_set(platmod_t* module, uint64_t handle, const char* name);
platmod_error_t platmod_property_remote_wake_active_get(platmod_t* module, uint64_t handle, platmod_bool_t* value);
platmod_error_t platmod_property_remote_wake_active_set(platmod_t* module, uint64_t handle, platmod_bool_t value);
platmod_error_t platmod_property_power_save_active_get(platmod_t* module, uint64_t handle, platmod_bool_t* value);
platmod_error_t platmod_property_power_save_active_set(platmod_t* module, uint64_t handle, platmod_bool_t value);
// Can be read and watched but not set here; the service's statistics turn its value into "on" or
// "off".
platmod_error_t platmod_property_exclusive_mode_get(platmod_t* module, uint64_t handle, platmod_bool_t* value);
// Read-only as well: the state follows from the calibration commands and has no setter of its own.
platmod_error_t platmod_property_calibration_active_get(platmod_t* module, uint64_t handle, platmod_bool_t* value);
platmod_error_t platmod_property_advanced_gaze_output_frequency_get(platmod_t* module, uint64_t handle, float* value);
// Takes a float, while the subscription reports whole hertz. A fractional setting is therefore not
// reported exactly by the callback.
platmod_error_t platmod_property_advanced_gaze_output_frequency_set(platmod_t* module, uint64_t handle, float value);
// Lists the values through repeated receiver calls, with no count given in advance.
platmod_error_t platmod_property_advanced_gaze_output_frequency_enumerate(platmod_t* module, uint64_t handle,
                                                                          platmod_frequency_receiver_t receiver,
                                                                          void* user_data);
// Fills a record of almost four kilobytes that the caller provides.
platmod_error_t platmod_property_hardware_configuration_get(platmod_t* module, uint64_t handle,
                                                            platmod_hardware_configuration_t* value);
platmod_error_t platmod_property_face_id_status_get(platmod_t* module, uint64_t handle,
                                                    platmod_face_id_status_t* value);
// Writes a single 32-bit word, since the parameters type is an alias and not a struct.
platmod_error_t platmod_property_face_id_parameters_get(platmod_t* module, uint64_t handle,
                                                        platmod_face_id_parameters_t* value);
platmod_error_t platmod_property_face_id_parameters_set(platmod_t* module, uint64_t handle,
                                                        const platmod_face_id_parameters_t* value);
// Has a get and a subscription but no set, so a host can observe the box but not move it.
platmod_error_t platmod_property_track_box_get(platmod_t* module, uint64_t handle, platmod_track_box_t* value);
platmod_error_t platmod_property_enabled_eye_get(platmod_t* module, uint64_t handle, platmod_enabled_eye_t* value);
platmod_error_t platmod_property_enabled_eye_set(platmod_t* module, uint64_t handle, platmod_enabled_eye_t value);
// Can be read but has neither a set nor a subscription here, which matches the missing set key in
// the service's statistics table.
platmod_error_t platmod_property_calibration_stimulus_points_get(platmod_t* module, uint64_t handle,
                                                                 platmod_calibration_stimulus_points_t* value);
platmod_error_t platmod_property_display_id_get(platmod_t* module, uint64_t handle, platmod_display_id_t* value);
// Takes the fixed-size record and not a bare text, unlike the device name.
platmod_error_t platmod_property_display_id_set(platmod_t* module, uint64_t handle,
                                                const platmod_display_id_t* value);
platmod_error_t platmod_property_faults_get(platmod_t* module, uint64_t handle, platmod_faults_t* value);
// Reads the text at one moment; changes are available through the matching subscription.
platmod_error_t platmod_property_warnings_get(platmod_t* module, uint64_t handle, platmod_warnings_t* value);
// The device path of the camera to use: up to 259 characters and a NUL.
platmod_error_t platmod_property_remote_camera_set(platmod_t* module, uint64_t handle, const char* device_path);
// Hands over one camera record per receiver call; its device_path is what the setter above
// expects.
platmod_error_t platmod_property_remote_cameras_enumerate(platmod_t* module, uint64_t handle,
                                                          platmod_remote_camera_receiver_t receiver, void* user_data);

// Subscriptions: a second subscribe gives 5, an unsubscribe without one 6;
// property subscribes report the current value at once.
#define PLATMOD_SUBSCRIPTION(name, callback)                                                                  \
  platmod_error_t name##_subscribe(platmod_t* module, uint64_t handle, callback on_change, void* user_data); \
  platmod_error_t name##_unsubscribe(platmod_t* module, uint64_t handle)
// Expands to platmod_property_display_area_subscribe and
// platmod_property_display_area_unsubscribe. The unsubscribe takes neither callback nor user data,
// because a handle has at most one subscription of each kind.
PLATMOD_SUBSCRIPTION(platmod_property_display_area, platmod_display_area_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_power_save_active, platmod_bool_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_device_paused, platmod_bool_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_exclusive_mode, platmod_bool_callback_t);
// A plain number and not a boolean. The two callback types are identical to the compiler, so the
// choice here is documentation for the reader.
PLATMOD_SUBSCRIPTION(platmod_property_calibration_id, platmod_u32_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_calibration_active, platmod_bool_callback_t);
// Reported as whole hertz.
PLATMOD_SUBSCRIPTION(platmod_property_advanced_gaze_output_frequency, platmod_u32_callback_t);
// Its callback also brings the parameters, so a status change can be handled without a separate
// get.
PLATMOD_SUBSCRIPTION(platmod_property_face_id_status, platmod_face_id_state_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_face_id_parameters, platmod_face_id_parameters_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_track_box, platmod_track_box_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_enabled_eye, platmod_enabled_eye_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_display_id, platmod_display_id_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_presence, platmod_presence_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_faults, platmod_faults_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_warnings, platmod_warnings_callback_t);
PLATMOD_SUBSCRIPTION(platmod_property_ambient_light_level, platmod_ambient_light_level_callback_t);
// Has no value to report; the callback is called with the user data alone.
PLATMOD_SUBSCRIPTION(platmod_property_remote_camera_listener, platmod_remote_camera_listener_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_user_presence, platmod_stream_user_presence_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_head_pose, platmod_stream_head_pose_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_gaze_point, platmod_stream_gaze_point_callback_t);
// Shares its callback type with the normalised eye position below, so separate handlers or user
// data are needed to tell the two apart.
PLATMOD_SUBSCRIPTION(platmod_stream_gaze_origin, platmod_stream_eye_points_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_eye_position_normalized, platmod_stream_eye_points_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_advanced_gaze, platmod_stream_advanced_gaze_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_image_collection, platmod_stream_image_collection_callback_t);
// Position and rotation are subscribed separately here, while the head-pose stream above delivers
// both in one record.
PLATMOD_SUBSCRIPTION(platmod_stream_low_freq_head_position, platmod_stream_head_position_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_low_freq_head_rotation, platmod_stream_head_position_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_multiple_faces, platmod_stream_multiple_faces_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_wearable_limited_image, platmod_stream_wearable_limited_image_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_wearable_foveated_gaze, platmod_stream_wearable_foveated_gaze_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_diagnostics_image, platmod_stream_diagnostics_image_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_secondary_camera_image, platmod_stream_camera_image_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_proximity_data_collection, platmod_stream_proximity_data_collection_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_wearable_entrance_pupil_position, platmod_stream_eye_points_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_primary_camera_image, platmod_stream_camera_image_callback_t);
// Takes the ordinary gaze-point callback, which works because the responsive record is an alias of
// the gaze-point record.
PLATMOD_SUBSCRIPTION(platmod_stream_remote_gaze_point_responsive_combined, platmod_stream_gaze_point_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_wearable_diagnostics_image, platmod_stream_wearable_image_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_wearable_image, platmod_stream_wearable_image_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_device_log, platmod_stream_device_log_callback_t);
PLATMOD_SUBSCRIPTION(platmod_stream_absolute_eye_openness, platmod_stream_absolute_eye_openness_callback_t);
PLATMOD_SUBSCRIPTION(platmod_compound_stream_wearable, platmod_compound_stream_wearable_callback_t);
// The one non-wearable compound stream; it delivers the shared eye-points record and not a
// compound type of its own.
PLATMOD_SUBSCRIPTION(platmod_compound_stream_user_position_guide, platmod_stream_eye_points_callback_t);
PLATMOD_SUBSCRIPTION(platmod_compound_stream_wearable_consumer, platmod_compound_stream_wearable_consumer_callback_t);
PLATMOD_SUBSCRIPTION(platmod_compound_stream_wearable_advanced, platmod_compound_stream_wearable_advanced_callback_t);
#undef PLATMOD_SUBSCRIPTION
// Custom and algorithm-debug streams carry an id.
platmod_error_t platmod_stream_custom_subscribe(platmod_t* module, uint64_t handle, uint32_t custom_stream_id,
                                               platmod_stream_custom_callback_t on_data, void* user_data);
// Needs the id again, because one device handle can carry several custom streams and the handle
// alone would not say which to end.
platmod_error_t platmod_stream_custom_unsubscribe(platmod_t* module, uint64_t handle, uint32_t custom_stream_id);
platmod_error_t platmod_stream_algo_debug_subscribe(platmod_t* module, uint64_t handle, uint32_t algorithm_box_id,
                                                   platmod_stream_algo_debug_callback_t on_data, void* user_data);
// Ends the subscription for one algorithm box; as with custom streams, the handle and the id
// together identify it.
platmod_error_t platmod_stream_algo_debug_unsubscribe(platmod_t* module, uint64_t handle, uint32_t algorithm_box_id);
