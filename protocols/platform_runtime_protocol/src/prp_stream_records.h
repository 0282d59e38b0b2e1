/* Stream and compound-stream package records: the payload of operations 1
 * and 11. Fields are in memory order, which in a few records differs from
 * the order of the words on the wire (the codec knows both). Flags are one
 * byte, 0 or 1. Byte blocks of a decoded record point into the frame they
 * were decoded from. */
#ifndef KAVRI_PRP_STREAM_RECORDS_H
#define KAVRI_PRP_STREAM_RECORDS_H

#include <stdint.h>

#ifndef KAVRI_LEAN
#error "prp_stream_records.h is flavored: KAVRI_LEAN must be 0 or 1"
#endif

/* List capacities; a decoder cuts longer lists to them. */
#define PRP_IMAGE_COLLECTION_MAX_REGIONS 10
#define PRP_IMAGE_COLLECTION_MAX_POINTS 64
#define PRP_MULTIPLE_FACES_MAX_FACES 64
#define PRP_DIAGNOSTICS_IMAGE_MAX_IMAGES 4
#define PRP_WEARABLE_IMAGE_MAX_IMAGES 4
#define PRP_DEVICE_LOG_MAX_ENTRIES 100
#define PRP_WEARABLE_MAX_TRACKING_IMPROVEMENTS 10
#define PRP_FACIAL_LANDMARKS_3D_COUNT 200

/* 1 CUSTOM */
typedef struct prp_stream_custom_t {
  uint32_t custom_stream_id;
  const void* data;
  uint64_t data_length;
} prp_stream_custom_t;

/* 2 HEADPOSE */
typedef struct prp_stream_headpose_t {
  int64_t timestamp;
  uint8_t position_validity;
  float position[3];
  uint8_t rotation_validity[3]; /* x, y, z */
  float rotation[3];
} prp_stream_headpose_t;

/* 3 GAZE_POINT, 29 RESPONSIVE_GAZE_POINT */
typedef struct prp_stream_gaze_point_t {
  int64_t timestamp;
  uint8_t validity;
  float x;
  float y;
} prp_stream_gaze_point_t;

/* 4 GAZE_ORIGIN, 5 EYE_POSITION_NORMALIZED, 27 WEARABLE_ENTRANCE_PUPIL_POSITION,
 * and compound 2 USER_POSITION_GUIDE_XYZ: one point per eye. */
typedef struct prp_stream_gaze_origin_t {
  int64_t timestamp;
  uint8_t left_validity;
  float left[3];
  uint8_t right_validity;
  float right[3];
} prp_stream_gaze_origin_t;

/* 6 ADVANCED_GAZE, one eye. Wire order differs: the track-box validity
 * travels at the end of the section, from version 1 on. */
typedef struct prp_advanced_gaze_eye_t {
  uint8_t gaze_origin_validity;
  float gaze_origin[3]; /* user coordinates */
  uint8_t position_in_track_box_validity;
  float position_in_track_box[3]; /* normalized */
  uint8_t gaze_point_validity;
  float gaze_point[3];            /* user coordinates */
  float gaze_point_on_display[2]; /* normalized display coordinates */
  uint8_t eyeball_center_validity;
  float eyeball_center[3];
  uint8_t pupil_validity;
  float pupil_diameter;
} prp_advanced_gaze_eye_t;

typedef struct prp_stream_advanced_gaze_t {
  int64_t timestamp;
  prp_advanced_gaze_eye_t left;
  prp_advanced_gaze_eye_t right;
} prp_stream_advanced_gaze_t;

/* 7 IMAGE_COLLECTION */
typedef struct prp_image_region_t {
  uint32_t values[9];
} prp_image_region_t;

typedef struct prp_image_point_t {
  uint32_t values[4];
} prp_image_point_t;

typedef struct prp_stream_image_collection_t {
  int64_t timestamp;
  uint32_t image_values[6];
  uint32_t region_count;
  prp_image_region_t regions[PRP_IMAGE_COLLECTION_MAX_REGIONS];
  uint32_t extra_values[5];
  uint32_t point_count;
  prp_image_point_t points[PRP_IMAGE_COLLECTION_MAX_POINTS];
  uint64_t data_length;
  const void* data;
} prp_stream_image_collection_t;

/* 8 LOW_FREQUENCY_HEAD_POSITION, 9 LOW_FREQUENCY_HEAD_ROTATION */
typedef struct prp_stream_low_frequency_head_t {
  int64_t timestamp;
  uint8_t validity;
  float value[3];
} prp_stream_low_frequency_head_t;

/* 10 MULTIPLE_FACES */
typedef struct prp_face_t {
  uint32_t values[5];
  uint32_t state;
} prp_face_t;

typedef struct prp_stream_multiple_faces_t {
  int64_t timestamp;
  uint8_t validity;
  uint32_t face_count;
  prp_face_t faces[PRP_MULTIPLE_FACES_MAX_FACES];
} prp_stream_multiple_faces_t;

/* 11 WEARABLE_LIMITED_IMAGE: two images, each with two describing values. */
typedef struct prp_stream_wearable_limited_image_t {
  int64_t timestamp;
  uint32_t value_a;
  uint32_t first_image_values[2];
  uint64_t first_image_length;
  const void* first_image;
  uint32_t second_image_values[2];
  uint64_t second_image_length;
  const void* second_image;
} prp_stream_wearable_limited_image_t;

/* 19 WEARABLE_FOVEATED */
typedef struct prp_stream_wearable_foveated_t {
  int64_t timestamp;
  uint32_t tracking_state;
  float groups[3][3];
  float value_b;
} prp_stream_wearable_foveated_t;

/* 22 DIAGNOSTICS_IMAGE. Version 0 carries only three words of the first
 * image entry (0, 3 and 4); the list and value B come with version 1. */
typedef struct prp_diagnostics_image_entry_t {
  uint32_t values[7];
} prp_diagnostics_image_entry_t;

typedef struct prp_stream_diagnostics_image_t {
  int64_t timestamp;
  uint32_t value_a;
  uint32_t value_b;
  uint32_t image_count;
  prp_diagnostics_image_entry_t images[PRP_DIAGNOSTICS_IMAGE_MAX_IMAGES];
  uint32_t image_type;
  uint64_t data_length;
  const void* data;
} prp_stream_diagnostics_image_t;

/* 23 SECONDARY_CAMERA_IMAGE, 28 PRIMARY_CAMERA_IMAGE */
typedef struct prp_stream_camera_image_t {
  int64_t timestamp;
  uint32_t values[4];
  uint64_t data_length;
  const void* data;
} prp_stream_camera_image_t;

/* 26 PROXIMITY_DATA_COLLECTION */
typedef struct prp_stream_proximity_data_collection_t {
  int64_t timestamp;
  uint32_t values[3];
} prp_stream_proximity_data_collection_t;

/* 30 WEARABLE_DIAGNOSTICS_IMAGE, 31 WEARABLE_IMAGE. Wire order differs:
 * the data block travels before value B and the list. */
typedef struct prp_wearable_image_entry_t {
  uint32_t values[5];
} prp_wearable_image_entry_t;

typedef struct prp_stream_wearable_image_t {
  int64_t timestamp;
  uint32_t value_a;
  uint32_t value_b;
  uint32_t image_count;
  prp_wearable_image_entry_t images[PRP_WEARABLE_IMAGE_MAX_IMAGES];
  uint64_t data_length;
  const void* data;
} prp_stream_wearable_image_t;

/* 32 DEVICE_LOG */
typedef struct prp_device_log_entry_t {
  int64_t timestamp;
  const char* text; /* zero-terminated; null when absent */
} prp_device_log_entry_t;

typedef struct prp_stream_device_log_t {
  uint32_t entry_count;
  prp_device_log_entry_t entries[PRP_DEVICE_LOG_MAX_ENTRIES];
} prp_stream_device_log_t;

/* 33 ABSOLUTE_EYE_OPENNESS */
typedef struct prp_stream_absolute_eye_openness_t {
  int64_t timestamp;
  uint8_t left_validity;
  float left_openness;
  uint8_t right_validity;
  float right_openness;
} prp_stream_absolute_eye_openness_t;

/* 34 ALGO_DEBUG */
typedef struct prp_stream_algo_debug_t {
  uint32_t algorithm_box_id;
  const void* data;
  uint64_t data_length;
} prp_stream_algo_debug_t;

#if KAVRI_LEAN
/* 36 DIGITAL_SYNCPORT */
typedef struct prp_stream_digital_syncport_t {
  int64_t timestamp;
  uint32_t signal_value;
} prp_stream_digital_syncport_t;

/* 37 FACIAL_LANDMARKS_3D. Wire order differs: the flag travels last, from
 * version 1 on. */
typedef struct prp_facial_landmark_t {
  uint8_t validity;
  float position[3];
} prp_facial_landmark_t;

typedef struct prp_stream_facial_landmarks_3d_t {
  int64_t timestamp;
  uint8_t flag;
  float first_group[3];
  float second_group[3];
  prp_facial_landmark_t landmarks[PRP_FACIAL_LANDMARKS_3D_COUNT];
} prp_stream_facial_landmarks_3d_t;

/* 38 GAZE: handed over in process only; no frame carries it. */
typedef struct prp_stream_gaze_t {
  int64_t timestamp;
  uint32_t validity;
  float x;
  float y;
} prp_stream_gaze_t;
#endif

typedef union prp_stream_union_t {
  prp_stream_custom_t custom;
  prp_stream_headpose_t headpose;
  prp_stream_gaze_point_t gaze_point;
  prp_stream_gaze_origin_t gaze_origin;
  prp_stream_gaze_origin_t eye_position_normalized;
  prp_stream_advanced_gaze_t advanced_gaze;
  prp_stream_image_collection_t image_collection;
  prp_stream_low_frequency_head_t low_frequency_head_position;
  prp_stream_low_frequency_head_t low_frequency_head_rotation;
  prp_stream_multiple_faces_t multiple_faces;
  prp_stream_wearable_limited_image_t wearable_limited_image;
  prp_stream_wearable_foveated_t wearable_foveated;
  prp_stream_diagnostics_image_t diagnostics_image;
  prp_stream_camera_image_t secondary_camera_image;
  prp_stream_proximity_data_collection_t proximity_data_collection;
  prp_stream_gaze_origin_t wearable_entrance_pupil_position;
  prp_stream_camera_image_t primary_camera_image;
  prp_stream_gaze_point_t responsive_gaze_point;
  prp_stream_wearable_image_t wearable_diagnostics_image;
  prp_stream_wearable_image_t wearable_image;
  prp_stream_device_log_t device_log;
  prp_stream_absolute_eye_openness_t absolute_eye_openness;
  prp_stream_algo_debug_t algo_debug;
#if KAVRI_LEAN
  prp_stream_digital_syncport_t digital_syncport;
  prp_stream_facial_landmarks_3d_t facial_landmarks_3d;
  prp_stream_gaze_t gaze;
#endif
} prp_stream_union_t;

/* Compound 1 WEARABLE, one eye. Wire order differs: the extra group
 * travels behind the combined block, from version 1 on. */
typedef struct prp_wearable_eye_t {
  uint8_t gaze_origin_validity;
  float gaze_origin[3];
  uint8_t gaze_direction_validity;
  float gaze_direction[3];
  uint8_t pupil_diameter_validity;
  float pupil_diameter;
  uint8_t eye_openness_validity;
  float eye_openness;
  uint8_t pupil_position_validity;
  float pupil_position[2];
  uint8_t extra_validity;
  float extra_values[2];
} prp_wearable_eye_t;

/* Combined gaze of both eyes, in the wearable compound records. */
typedef struct prp_wearable_combined_t {
  uint8_t gaze_origin_validity;
  float gaze_origin[3];
  uint8_t gaze_direction_validity;
  float gaze_direction[3];
} prp_wearable_combined_t;

typedef struct prp_compound_stream_wearable_t {
  int64_t timestamp;
  uint32_t value_a;
  uint32_t value_b;
  prp_wearable_eye_t left;
  prp_wearable_eye_t right;
  prp_wearable_combined_t combined;
  uint32_t tracking_improvement_count;
  uint32_t tracking_improvements[PRP_WEARABLE_MAX_TRACKING_IMPROVEMENTS];
  uint8_t extra_validity;
  uint32_t extra_value;
  uint8_t flag_1;
  uint8_t flag_2;
} prp_compound_stream_wearable_t;

/* Compound 3 WEARABLE_CONSUMER */
typedef struct prp_wearable_consumer_eye_t {
  uint8_t pupil_position_validity;
  float pupil_position[2];
  uint8_t extra_validity;
  float extra_values[2];
  uint8_t eye_openness_validity;
  uint8_t blink;
} prp_wearable_consumer_eye_t;

typedef struct prp_compound_stream_wearable_consumer_t {
  int64_t timestamp;
  prp_wearable_consumer_eye_t left;
  prp_wearable_consumer_eye_t right;
  prp_wearable_combined_t combined;
  uint8_t extra_validity;
  uint32_t extra_value;
  uint8_t flag_1;
  uint8_t flag_2;
} prp_compound_stream_wearable_consumer_t;

/* Compound 4 WEARABLE_ADVANCED. Wire order differs: the second validity
 * and value travel last, from version 1 on. */
typedef struct prp_wearable_advanced_eye_t {
  uint8_t gaze_origin_validity;
  float gaze_origin[3];
  uint8_t gaze_direction_validity;
  float gaze_direction[3];
  uint8_t pupil_diameter_validity;
  float pupil_diameter;
  uint8_t pupil_position_validity;
  float pupil_position[2];
  uint8_t extra_validity;
  float extra_values[2];
  uint8_t eye_openness_validity;
  uint8_t blink;
} prp_wearable_advanced_eye_t;

typedef struct prp_compound_stream_wearable_advanced_t {
  int64_t timestamp;
  prp_wearable_advanced_eye_t left;
  prp_wearable_advanced_eye_t right;
  prp_wearable_combined_t combined;
  uint8_t extra_validity;
  uint32_t extra_value;
  uint8_t second_validity;
  uint32_t second_value;
  uint8_t flag_1;
  uint8_t flag_2;
} prp_compound_stream_wearable_advanced_t;

typedef union prp_compound_stream_union_t {
  prp_compound_stream_wearable_t wearable;
  prp_stream_gaze_origin_t user_position_guide_xyz;
  prp_compound_stream_wearable_consumer_t wearable_consumer;
  prp_compound_stream_wearable_advanced_t wearable_advanced;
} prp_compound_stream_union_t;

#endif
