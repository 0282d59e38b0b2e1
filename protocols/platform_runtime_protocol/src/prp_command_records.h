/* Command request and response records: the payload of operations 9 and 10.
 *
 * Byte blocks are lent, never owned: in a decoded message they point into
 * the frame, in a message to be encoded into the caller's memory. Texts live
 * inside the records with the capacity shown (terminator included). Counts
 * say how many leading elements of a fixed array are valid; the codec never
 * stores a count above the array. */
#ifndef KAVRI_PRP_COMMAND_RECORDS_H
#define KAVRI_PRP_COMMAND_RECORDS_H

#include <stdbool.h>
#include <stdint.h>

#include "protocols/platform_runtime_protocol/src/prp_enums.h"
#include "protocols/platform_runtime_protocol/src/prp_property_records.h"

/* A lent byte block; absent when data is null or length is 0. */
typedef struct prp_command_data_block_t {
  const void* data;
  uint64_t length;
} prp_command_data_block_t;

/* ---- Requests (operation 9) ---- */

#define PRP_CONNECT_RESERVED_BLOCK_CAPACITY 256

typedef struct prp_command_version_t {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
  uint32_t build;
} prp_command_version_t;

/* Command 1. This system sends the reserved list, the reserved block and the
 * path empty. */
typedef struct prp_command_device_connect_request_t {
  /* The id the service gave this client's subscription connection. */
  int32_t subscription_client_id;
  prp_command_data_block_t reserved_blocks[PRP_CONNECT_RESERVED_BLOCK_CAPACITY];
  uint32_t reserved_block_count;
  prp_command_data_block_t reserved_data;
  prp_command_version_t client_version;
  uint32_t process_id;
  prp_command_data_block_t path;
  /* The executable's base name as 32-bit characters with a zero character
   * at the end; the length is in bytes and counts the terminator. */
  prp_command_data_block_t process_name;
  prp_field_of_use_t field_of_use; /* not sent at version 0 */
} prp_command_device_connect_request_t;

/* Command 2. */
typedef struct prp_command_custom_request_t {
  uint32_t command_id;
  prp_command_data_block_t data;
} prp_command_custom_request_t;

/* Commands 11 and 13: a calibration point on the display. */
typedef struct prp_command_calibration_point_2d_t {
  float x;
  float y;
} prp_command_calibration_point_2d_t;
typedef prp_command_calibration_point_2d_t prp_command_calibration_collect_data_2d_request_t;
typedef prp_command_calibration_point_2d_t prp_command_calibration_discard_data_2d_request_t;

/* Commands 12 and 14: a calibration point in space. */
typedef struct prp_command_calibration_point_3d_t {
  float x;
  float y;
  float z;
} prp_command_calibration_point_3d_t;
typedef prp_command_calibration_point_3d_t prp_command_calibration_collect_data_3d_request_t;
typedef prp_command_calibration_point_3d_t prp_command_calibration_discard_data_3d_request_t;

/* Command 18: the calibration data to apply. */
typedef struct prp_command_calibration_apply_request_t {
  prp_command_data_block_t data;
} prp_command_calibration_apply_request_t;

/* Commands 26 and 27. */
typedef struct prp_command_face_id_enroll_clear_request_t {
  uint32_t value;
} prp_command_face_id_enroll_clear_request_t;

typedef struct prp_command_face_id_enroll_request_t {
  uint32_t value;
} prp_command_face_id_enroll_request_t;

/* Commands 28 and 29: eye selection (wire values) and the point. */
typedef struct prp_command_calibration_point_per_eye_2d_t {
  uint32_t eye;
  float x;
  float y;
} prp_command_calibration_point_per_eye_2d_t;
typedef prp_command_calibration_point_per_eye_2d_t prp_command_calibration_collect_data_per_eye_2d_request_t;
typedef prp_command_calibration_point_per_eye_2d_t prp_command_calibration_discard_data_per_eye_2d_request_t;

/* Command 31. */
typedef struct prp_command_force_frame_sequence_request_t {
  uint32_t value_1;
  uint32_t value_2;
} prp_command_force_frame_sequence_request_t;

/* Command 32. */
typedef struct prp_command_set_algo_box_mode_request_t {
  uint32_t mode;
} prp_command_set_algo_box_mode_request_t;

#if KAVRI_LEAN
#define PRP_COMMAND_TEXT_CAPACITY 512

/* Command 36. */
typedef struct prp_command_value_pair_request_t {
  uint32_t value_1;
  uint32_t value_2;
} prp_command_value_pair_request_t;

/* Command 38. */
typedef struct prp_command_text_value_request_t {
  uint32_t value_1;
  char text[PRP_COMMAND_TEXT_CAPACITY];
  uint32_t value_2;
} prp_command_text_value_request_t;

/* Command 39 request and response: a configuration key, and its value. */
typedef struct prp_command_text_t {
  char text[PRP_COMMAND_TEXT_CAPACITY];
} prp_command_text_t;
#endif

/* The request of one command; the member follows from the command id.
 * Commands 0, 9, 10, 15, 16, 17, 21, 22, 25 and 30 carry no request record. */
typedef union prp_command_request_union_t {
  prp_command_device_connect_request_t device_connect;      /* 1 */
  prp_command_custom_request_t custom;                      /* 2 */
  prp_stream_enum_t stream_start;                           /* 3 */
  prp_stream_enum_t stream_stop;                            /* 4 */
  prp_property_enum_t property_notifications_start;         /* 5 */
  prp_property_enum_t property_notifications_stop;          /* 6 */
  uint32_t custom_stream_start;                             /* 7, a custom stream id */
  uint32_t custom_stream_stop;                              /* 8 */
  prp_command_calibration_collect_data_2d_request_t calibration_collect_data_2d; /* 11 */
  prp_command_calibration_collect_data_3d_request_t calibration_collect_data_3d; /* 12 */
  prp_command_calibration_discard_data_2d_request_t calibration_discard_data_2d; /* 13 */
  prp_command_calibration_discard_data_3d_request_t calibration_discard_data_3d; /* 14 */
  prp_command_calibration_apply_request_t calibration_apply; /* 18 */
  prp_compound_stream_enum_t compound_stream_start;         /* 23 */
  prp_compound_stream_enum_t compound_stream_stop;          /* 24 */
  prp_command_face_id_enroll_clear_request_t face_id_enroll_clear; /* 26 */
  prp_command_face_id_enroll_request_t face_id_enroll;      /* 27 */
  prp_command_calibration_collect_data_per_eye_2d_request_t calibration_collect_data_per_eye_2d; /* 28 */
  prp_command_calibration_discard_data_per_eye_2d_request_t calibration_discard_data_per_eye_2d; /* 29 */
  prp_command_force_frame_sequence_request_t force_frame_sequence; /* 31 */
  prp_command_set_algo_box_mode_request_t set_algo_box_mode; /* 32 */
  uint32_t algo_debug_stream_start;                         /* 33, an algorithm box id */
  uint32_t algo_debug_stream_stop;                          /* 34 */
#if KAVRI_LEAN
  prp_command_value_pair_request_t value_pair_36;           /* 36 */
  uint32_t diagnostics_data_get;                            /* 37, the data kind */
  prp_command_text_value_request_t text_value_38;          /* 38 */
  prp_command_text_t configuration_key_get;                 /* 39, the key */
#endif
} prp_command_request_union_t;

/* ---- Responses (operation 10) ---- */

#define PRP_TEXT_256_CAPACITY 256
#define PRP_TEXT_128_CAPACITY 128

#if KAVRI_LEAN
#define PRP_CONNECT_PROPERTY_CAPACITY 31
#define PRP_CONNECT_STREAM_CAPACITY 39
#define PRP_CONNECT_COMMAND_CAPACITY 41
#else
#define PRP_CONNECT_PROPERTY_CAPACITY 28
#define PRP_CONNECT_STREAM_CAPACITY 36
#define PRP_CONNECT_COMMAND_CAPACITY 36
#endif
#define PRP_CONNECT_COMPOUND_STREAM_CAPACITY 5
#define PRP_CONNECT_RESERVED_VALUE_CAPACITY 256
#define PRP_CONNECT_RESERVED_SHORT_CAPACITY 32

/* A compound stream and the streams whose data it carries. */
typedef struct prp_compound_stream_capability_t {
  prp_compound_stream_enum_t compound_stream;
  prp_stream_enum_t streams[PRP_CONNECT_STREAM_CAPACITY];
  uint32_t stream_count;
} prp_compound_stream_capability_t;

typedef struct prp_type_device_info_t {
  char serial_number[PRP_TEXT_256_CAPACITY];
  char model[PRP_TEXT_256_CAPACITY];
  char generation[PRP_TEXT_256_CAPACITY];
  char firmware_version[PRP_TEXT_256_CAPACITY];
  char fifth_text[PRP_TEXT_256_CAPACITY];
  /* Not sent at version 0. */
  char short_texts[4][PRP_TEXT_128_CAPACITY];
} prp_type_device_info_t;

typedef struct prp_type_device_info_internal_t {
  char texts[2][PRP_TEXT_128_CAPACITY];
} prp_type_device_info_internal_t;

/* First a signed integer, then eight floats. */
typedef struct prp_type_geometry_mounting_t {
  int32_t value_1;
  float values[8];
} prp_type_geometry_mounting_t;

/* Command 1: what the device offers; each list is followed by its count. */
typedef struct prp_command_device_connect_response_t {
  char runtime_build_version[PRP_TEXT_256_CAPACITY];
  bool firmware_upgrade_in_progress;
  prp_property_enum_t property_gets[PRP_CONNECT_PROPERTY_CAPACITY];
  uint32_t property_get_count;
  prp_property_enum_t property_sets[PRP_CONNECT_PROPERTY_CAPACITY];
  uint32_t property_set_count;
  prp_property_enum_t property_notifications[PRP_CONNECT_PROPERTY_CAPACITY];
  uint32_t property_notification_count;
  prp_property_enum_t property_enumerations[PRP_CONNECT_PROPERTY_CAPACITY];
  uint32_t property_enumeration_count;
  prp_stream_enum_t streams[PRP_CONNECT_STREAM_CAPACITY];
  uint32_t stream_count;
  prp_command_enum_t commands[PRP_CONNECT_COMMAND_CAPACITY];
  uint32_t command_count;
  prp_compound_stream_capability_t compound_streams[PRP_CONNECT_COMPOUND_STREAM_CAPACITY];
  uint32_t compound_stream_count;
  prp_type_device_info_t device_info;
  prp_type_device_info_internal_t device_info_internal;
  prp_type_geometry_mounting_t geometry_mounting;
  /* Reserved; decoded only so that the offsets behind them stay right. */
  uint32_t reserved_values[PRP_CONNECT_RESERVED_VALUE_CAPACITY];
  uint32_t reserved_value_count;
  uint32_t reserved_value;
  uint32_t reserved_short_values[PRP_CONNECT_RESERVED_SHORT_CAPACITY];
  uint32_t reserved_short_value_count;
} prp_command_device_connect_response_t;

/* Command 2. */
typedef struct prp_command_custom_response_t {
  uint32_t value;
  prp_command_data_block_t data;
} prp_command_custom_response_t;

/* Command 5: the property and its current value (none for properties
 * without a value record, such as 25). */
typedef struct prp_command_property_notifications_start_response_t {
  prp_property_enum_t property;
  prp_property_union_t value;
} prp_command_property_notifications_start_response_t;

/* Command 17: the device's calibration data. */
typedef struct prp_command_calibration_retrieve_response_t {
  prp_command_data_block_t data;
} prp_command_calibration_retrieve_response_t;

#define PRP_DIAGNOSTIC_IMAGE_CAPACITY 32
#define PRP_DIAGNOSTIC_IMAGE_NAME_CAPACITY 16
/* The decoder keeps at most this many characters of an image name. */
#define PRP_DIAGNOSTIC_IMAGE_NAME_KEPT 9

typedef struct prp_command_diagnostic_image_t {
  prp_command_data_block_t data;
  char name[PRP_DIAGNOSTIC_IMAGE_NAME_CAPACITY];
} prp_command_diagnostic_image_t;

/* Command 21. */
typedef struct prp_command_diagnostic_images_retrieve_response_t {
  uint32_t count;
  prp_command_diagnostic_image_t images[PRP_DIAGNOSTIC_IMAGE_CAPACITY];
} prp_command_diagnostic_images_retrieve_response_t;

/* Command 22: the device clock, in µs. */
typedef struct prp_command_timestamp_get_response_t {
  int64_t timestamp;
} prp_command_timestamp_get_response_t;

#define PRP_LOG_FILE_CAPACITY 16

typedef struct prp_command_log_file_t {
  char name[PRP_TEXT_256_CAPACITY];
  prp_command_data_block_t data;
} prp_command_log_file_t;

/* Command 25. */
typedef struct prp_command_logs_retrieve_response_t {
  uint32_t count;
  prp_command_log_file_t logs[PRP_LOG_FILE_CAPACITY];
} prp_command_logs_retrieve_response_t;

/* Commands 27, 28 and 30: one value each. */
typedef struct prp_command_face_id_enroll_response_t {
  uint32_t value;
} prp_command_face_id_enroll_response_t;

typedef struct prp_command_calibration_collect_data_per_eye_2d_response_t {
  uint32_t value;
} prp_command_calibration_collect_data_per_eye_2d_response_t;

typedef struct prp_command_calibration_compute_and_apply_per_eye_response_t {
  uint32_t value;
} prp_command_calibration_compute_and_apply_per_eye_response_t;

/* The response of one command; the member follows from the command id.
 * Commands 0, 9 to 16, 18, 26, 29, 31 and 32 (and 36, 38 in the lean
 * library) carry no response record. */
typedef union prp_command_response_union_t {
  prp_command_device_connect_response_t device_connect;     /* 1 */
  prp_command_custom_response_t custom;                     /* 2 */
  uint32_t stream_start;                                    /* 3 */
  uint32_t stream_stop;                                     /* 4 */
  prp_command_property_notifications_start_response_t property_notifications_start; /* 5 */
  uint32_t property_notifications_stop;                     /* 6 */
  uint32_t custom_stream_start;                             /* 7 */
  uint32_t custom_stream_stop;                              /* 8 */
  prp_command_calibration_retrieve_response_t calibration_retrieve; /* 17 */
  prp_command_diagnostic_images_retrieve_response_t diagnostic_images_retrieve; /* 21 */
  prp_command_timestamp_get_response_t timestamp_get;       /* 22 */
  uint32_t compound_stream_start;                           /* 23 */
  uint32_t compound_stream_stop;                            /* 24 */
  prp_command_logs_retrieve_response_t logs_retrieve;       /* 25 */
  prp_command_face_id_enroll_response_t face_id_enroll;     /* 27 */
  prp_command_calibration_collect_data_per_eye_2d_response_t calibration_collect_data_per_eye_2d; /* 28 */
  prp_command_calibration_compute_and_apply_per_eye_response_t calibration_compute_and_apply_per_eye; /* 30 */
  uint32_t algo_debug_stream_start;                         /* 33 */
  uint32_t algo_debug_stream_stop;                          /* 34 */
#if KAVRI_LEAN
  prp_command_data_block_t diagnostics_data_get;            /* 37 */
  prp_command_text_t configuration_key_get;                 /* 39, the value */
#endif
} prp_command_response_union_t;

#endif
