/* Eye images as the research layer hands them to the application (one region
 * of one sample per call, raw or as a GIF), and the grey-scale GIF encoder. */
#ifndef KAVRI_KAVRI_ORV_EYE_IMAGE_H
#define KAVRI_KAVRI_ORV_EYE_IMAGE_H

#include <stdint.h>

#include "kavri/kavri_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One region of one sample, packed row after row. The record and its data
 * belong to the library and are valid during the callback only. */
typedef struct KavriOrvEyeImage {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  int32_t bits_per_pixel;
  int32_t padding_per_pixel;
  int32_t width;
  int32_t height;
  int32_t type; /* KAVRI_ORV_EYE_IMAGE_TYPE_* */
  int32_t source_id;
  uint64_t data_size;
  const void* data;
  int32_t region_index; /* 0-based position of the region in its sample */
  int32_t position_value_2;
  int32_t position_value_1;
} KavriOrvEyeImage;

/* The same region as a GIF87a file; valid during the callback only. */
typedef struct KavriOrvEyeImageGif {
  int64_t device_time_stamp;
  int64_t system_time_stamp;
  int32_t type;
  int32_t source_id;
  uint64_t image_size;
  const void* image_data;
  int32_t region_index;
  int32_t position_value_2;
  int32_t position_value_1;
} KavriOrvEyeImageGif;

/* Run on the tracker's stream pump thread (libkavri_research2: its delivery
 * thread), once per region, with no library lock held; see
 * KavriOrvGazeDataCallback for what they may call. */
typedef void (*KavriOrvEyeImageCallback)(KavriOrvEyeImage* image, void* user_data);
typedef void (*KavriOrvEyeImageGifCallback)(KavriOrvEyeImageGif* image, void* user_data);

/* Encodes width x height 8-bit grey pixels (row after row) as a GIF87a file.
 * *data is allocated and becomes the caller's, to be released with free().
 * Without pixels (a side of 0, NULL pointers) or memory: *data NULL, *length 0. */
KAVRI_EXPORT void kavri_create_gray_scale_gif(const uint8_t* pixels, uint16_t width, uint16_t height, void** data,
                                              uint64_t* length) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
