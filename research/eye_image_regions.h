// Cutting a device eye image into its regions, and a region into a GIF: the
// part of eye image delivery that needs no tracker, shared by the direct and
// the buffered delivery paths. Internal to the libraries.
#pragma once

#include <cstdint>

#include "kavri/kavri_orv_eye_image.h"
#include "kavri/kavri_streams.h"

// (bits per pixel + padding bits) / 8, rounded toward zero.
int64_t eye_image_bytes_per_pixel(const kavri_diagnostics_image_t& image);

// Receives one region of a sample; the record and its data are valid during
// the call only.
using eye_image_region_sink = void (*)(KavriOrvEyeImage* region, void* context);

// Hands every region of `image` (its count clamped to 0..4), in order, to
// `sink` as a packed copy, row after row without padding. A region whose
// descriptor is negative, whose sizes overflow, whose rows reach past the pixel
// data or whose copy would be larger than the pixel data is skipped, and so
// is one whose copy cannot be allocated; one line per sample and cause counts
// them. Returns the number of skipped regions.
int eye_image_cut_regions(const kavri_diagnostics_image_t& image, int64_t system_time_stamp,
                          eye_image_region_sink sink, void* context);

// The region as a GIF, or null when it cannot be one: the encoder reads
// 8-bit pixels and 16-bit sides, so only regions of 1 byte per pixel whose
// sides fit 16 bits qualify, and the encoder must give data. Released with
// release_gif_image.
KavriOrvEyeImageGif* create_gif_image(const KavriOrvEyeImage* image);
void release_gif_image(KavriOrvEyeImageGif* gif);
