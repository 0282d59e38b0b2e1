/* Property value records: the payload of operations 2, 3 and 6, and the
 * elements of enumeration responses (operation 8).
 *
 * Texts live inside the records with the capacity shown (terminator
 * included). Flags are one byte. Counts say how many leading elements of a
 * fixed array are valid; the codec never stores a count above the array. */
#ifndef KAVRI_PRP_PROPERTY_RECORDS_H
#define KAVRI_PRP_PROPERTY_RECORDS_H

#include <stdbool.h>
#include <stdint.h>

#include "protocols/platform_runtime_protocol/src/prp_enums.h"

/* ---- Enumeration elements (operation 8) ---- */

/* How many elements an enumeration response keeps, per property; the rest
 * of a longer response is skipped. */
#define PRP_ENUMERATION_FREQUENCY_CAPACITY 32
#define PRP_ENUMERATION_REMOTE_CAMERA_CAPACITY 15

#define PRP_REMOTE_CAMERA_NAME_CAPACITY 64
#define PRP_REMOTE_CAMERA_PATH_CAPACITY 260

/* Property 26: one camera the device can be pointed at. */
typedef struct prp_enumerable_remote_camera_t {
  uint64_t id;
  char name[PRP_REMOTE_CAMERA_NAME_CAPACITY];
  char device_path[PRP_REMOTE_CAMERA_PATH_CAPACITY];
  bool flag;
} prp_enumerable_remote_camera_t;

#if KAVRI_LEAN
#define PRP_ENUMERATION_NAME_CAPACITY 32
#define PRP_ENUMERATION_FACIAL_LANDMARK_GROUP_CAPACITY 15

#define PRP_NAME_TEXT_CAPACITY 64
#define PRP_FACIAL_LANDMARK_GROUP_ENTRIES 40
#define PRP_FACIAL_LANDMARK_GROUP_FLAGS 200

/* Properties 29 (face type) and 30 (illumination mode): one selectable name. */
typedef struct prp_enumerable_name_t {
  char text[PRP_NAME_TEXT_CAPACITY];
} prp_enumerable_name_t;

typedef struct prp_facial_landmark_group_entry_t {
  bool present;
  uint32_t kind;
  uint32_t value_1;
  uint32_t value_2;
} prp_facial_landmark_group_entry_t;

/* Property 28: one facial landmark group (on the wire a 1448-byte section). */
typedef struct prp_enumerable_facial_landmark_group_t {
  uint32_t group_id;
  prp_facial_landmark_group_entry_t entries[PRP_FACIAL_LANDMARK_GROUP_ENTRIES];
  bool flags[PRP_FACIAL_LANDMARK_GROUP_FLAGS];
} prp_enumerable_facial_landmark_group_t;
#endif

/* One element of an enumeration response; property 0 has no element record. */
typedef union prp_enumerable_property_union_t {
  float advanced_gaze_output_frequency;          /* property 9 */
  prp_enumerable_remote_camera_t remote_camera;  /* property 26 */
#if KAVRI_LEAN
  prp_enumerable_facial_landmark_group_t facial_landmark_group; /* property 28 */
  prp_enumerable_name_t face_type;               /* property 29 */
  prp_enumerable_name_t illumination_mode;       /* property 30 */
#endif
} prp_enumerable_property_union_t;

/* ---- Property values (operations 2, 3, 6) ---- */

typedef struct prp_property_point3_t {
  float x;
  float y;
  float z;
} prp_property_point3_t;

/* Property 1: three corners, x, y, z each. */
typedef struct prp_property_display_area_t {
  prp_property_point3_t corners[3];
} prp_property_display_area_t;

#define PRP_PROPERTY_NAME_CAPACITY 256
#define PRP_PROPERTY_STATE_TEXT_CAPACITY 512
#define PRP_PROPERTY_DEVICE_PATH_CAPACITY 260

/* Properties 8 and 18. */
typedef struct prp_property_device_name_t {
  char text[PRP_PROPERTY_NAME_CAPACITY];
} prp_property_device_name_t;

typedef struct prp_property_display_id_t {
  char text[PRP_PROPERTY_NAME_CAPACITY];
} prp_property_display_id_t;

/* Properties 21 and 22. */
typedef struct prp_property_faults_t {
  char text[PRP_PROPERTY_STATE_TEXT_CAPACITY];
} prp_property_faults_t;

typedef struct prp_property_warnings_t {
  char text[PRP_PROPERTY_STATE_TEXT_CAPACITY];
} prp_property_warnings_t;

/* Property 27. */
typedef struct prp_property_remote_camera_device_path_t {
  char text[PRP_PROPERTY_DEVICE_PATH_CAPACITY];
} prp_property_remote_camera_device_path_t;

/* Property 10: left lens, then right lens. */
typedef struct prp_property_lens_configuration_t {
  prp_property_point3_t lenses[2];
} prp_property_lens_configuration_t;

/* Property 23: twelve values, passed on without interpretation. */
typedef struct prp_property_lens_configuration_extended_t {
  uint32_t values[12];
} prp_property_lens_configuration_extended_t;

/* Properties 11, 20 and 24: a device time stamp (µs) and the state then. */
typedef struct prp_property_timed_value_t {
  int64_t timestamp;
  uint32_t value;
} prp_property_timed_value_t;

/* Property 13. */
typedef struct prp_property_face_id_state_t {
  int32_t status;
  uint32_t parameters;
} prp_property_face_id_state_t;

/* Property 15: eight corners of the box, x, y, z each. */
typedef struct prp_property_track_box_t {
  prp_property_point3_t points[8];
} prp_property_track_box_t;

#define PRP_STIMULUS_POINTS_CAPACITY 32

/* Property 19: one stimulus point, nine words in wire order. */
typedef struct prp_property_stimulus_point_t {
  float value_1;
  float value_2;
  float value_3;
  int32_t value_4;
  float value_5;
  float value_6;
  int32_t value_7;
  float value_8;
  float value_9;
} prp_property_stimulus_point_t;

typedef struct prp_property_calibration_stimulus_points_t {
  int32_t count;
  prp_property_stimulus_point_t points[PRP_STIMULUS_POINTS_CAPACITY];
} prp_property_calibration_stimulus_points_t;

#define PRP_HARDWARE_CAMERA_CAPACITY 4
#define PRP_HARDWARE_CAMERA_VALUE_CAPACITY 64
#define PRP_HARDWARE_POINT_CAPACITY 40

/* Property 12: one camera entry; 58 words on the wire. */
typedef struct prp_property_hardware_camera_t {
  int32_t value_1;
  float value_2;
  float value_3;
  double parameters[18];
  int32_t value_4;
  int32_t value_5;
  int32_t value_6;
  int32_t value_count; /* valid leading entries of values */
  double values[PRP_HARDWARE_CAMERA_VALUE_CAPACITY];
  double tail[7];
} prp_property_hardware_camera_t;

typedef struct prp_property_hardware_point_t {
  double x;
  double y;
  double z;
} prp_property_hardware_point_t;

typedef struct prp_property_hardware_configuration_t {
  int32_t camera_count;
  prp_property_hardware_camera_t cameras[PRP_HARDWARE_CAMERA_CAPACITY];
  int32_t point_count;
  prp_property_hardware_point_t points[PRP_HARDWARE_POINT_CAPACITY];
  int32_t selector;
} prp_property_hardware_configuration_t;

/* The value of one property; the member follows from the property id.
 * Properties 0, 25 and 26 (and 28 in the lean library) have no value. */
typedef union prp_property_union_t {
  prp_property_display_area_t display_area;                   /* 1 */
  bool power_save_active;                                     /* 2 */
  bool remote_wake_active;                                    /* 3 */
  bool device_paused;                                         /* 4 */
  bool exclusive_mode;                                        /* 5 */
  uint32_t calibration_id;                                    /* 6 */
  bool calibration_active;                                    /* 7 */
  prp_property_device_name_t device_name;                     /* 8 */
  float advanced_gaze_output_frequency;                       /* 9 */
  prp_property_lens_configuration_t lens_configuration;       /* 10 */
  prp_property_timed_value_t user_presence;                   /* 11 */
  prp_property_hardware_configuration_t hardware_configuration; /* 12 */
  prp_property_face_id_state_t face_id_state;                 /* 13 */
  uint32_t face_id_parameters;                                /* 14 */
  prp_property_track_box_t track_box_combined_gaze;           /* 15 */
  uint32_t enabled_eye;                                       /* 16 */
  prp_field_of_use_t field_of_use;                            /* 17 */
  prp_property_display_id_t display_id;                       /* 18 */
  prp_property_calibration_stimulus_points_t calibration_stimulus_points; /* 19 */
  prp_property_timed_value_t presence;                        /* 20 */
  prp_property_faults_t faults;                               /* 21 */
  prp_property_warnings_t warnings;                           /* 22 */
  prp_property_lens_configuration_extended_t lens_configuration_extended; /* 23 */
  prp_property_timed_value_t ambient_light_level;             /* 24 */
  prp_property_remote_camera_device_path_t remote_camera_device_path; /* 27 */
#if KAVRI_LEAN
  prp_enumerable_name_t face_type;                            /* 29 */
  prp_enumerable_name_t illumination_mode;                    /* 30 */
#endif
} prp_property_union_t;

#endif
