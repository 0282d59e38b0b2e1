// The display area of one tracker: its three defining corners as the device
// holds them (top left, top right, bottom left), handed out as top left,
// bottom left, top right, and the derived sizes.
#include <cstring>

#include "kavri/kavri_config.h"
#include "kavri/kavri_orv_settings.h"
#include "research/display_area.h"
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"
#include "research/stream_conversions.h"

// Moves the corners between the caller's structure and the device through two callbacks that
// eyetracker_call runs with the device handle. The exported calls test the initialised flag and
// the pointers, then go through display_area_get or display_area_set, which make no such tests
// themselves. The derived area is computed from a fresh read of the corners, not asked of the
// device.
static_assert(sizeof(KavriResearchDisplayArea) == 56);
static_assert(sizeof(KavriOrvDisplayAreaCoordinates) == 36);

namespace {

int read_display_area(KavriOrvEyeTracker* tracker, kavri_device_t** device, void* data) {
  // A head-mounted tracker is refused before the device is asked, and the caller's structure stays
  // untouched.
  if (eyetracker_is_head_mounted(tracker)) return KAVRI_ORV_STATUS_VE_NOT_SUPPORTED;
  kavri_display_area_t area{};
  // The status is kept while the corners are copied regardless of it, so a caller must go by the
  // status before using them.
  const int status = convert_ve_error_code(kavri_get_display_area(*device, &area));
  auto* out = static_cast<KavriOrvDisplayAreaCoordinates*>(data);
  // Copied by name, so the two structures need not hold the corners in the same order.
  std::memcpy(out->top_left, area.top_left, sizeof area.top_left);
  std::memcpy(out->bottom_left, area.bottom_left, sizeof area.bottom_left);
  std::memcpy(out->top_right, area.top_right, sizeof area.top_right);
  return status;
}

int write_display_area(KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
  const auto* in = static_cast<const KavriOrvDisplayAreaCoordinates*>(data);
  kavri_display_area_t area{};
  std::memcpy(area.top_left, in->top_left, sizeof area.top_left);
  std::memcpy(area.top_right, in->top_right, sizeof area.top_right);
  std::memcpy(area.bottom_left, in->bottom_left, sizeof area.bottom_left);
  return convert_ve_error_code(kavri_set_display_area(*device, &area));
}

}  // namespace

int display_area_get(KavriOrvEyeTracker* tracker, KavriOrvDisplayAreaCoordinates* coordinates) {
  return eyetracker_call(tracker, read_display_area, coordinates, 1);
}

int display_area_set(KavriOrvEyeTracker* tracker, const KavriOrvDisplayAreaCoordinates* coordinates) {
  // The callback takes a plain void pointer, so the const input is copied instead of cast; the
  // copy lives on this stack until eyetracker_call returns.
  KavriOrvDisplayAreaCoordinates copy = *coordinates;
  return eyetracker_call(tracker, write_display_area, &copy, 1);
}

KAVRI_EXPORT int kavri_orv_get_display_area_coordinates(KavriOrvEyeTracker* tracker,
                                                        KavriOrvDisplayAreaCoordinates* coordinates) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (const int status = check_eyetracker(tracker, 1, coordinates)) return status;
  return display_area_get(tracker, coordinates);
}

KAVRI_EXPORT int kavri_orv_set_display_area_coordinates(KavriOrvEyeTracker* tracker,
                                                        const KavriOrvDisplayAreaCoordinates* coordinates) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (const int status = check_eyetracker(tracker, 1, coordinates)) return status;
  return display_area_set(tracker, coordinates);
}

KAVRI_EXPORT int kavri_orv_get_display_area(KavriOrvEyeTracker* tracker, KavriResearchDisplayArea* area) noexcept {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  if (const int status = check_eyetracker(tracker, 1, area)) return status;
  KavriOrvDisplayAreaCoordinates coordinates{};
  const int status = display_area_get(tracker, &coordinates);
  // On failure the caller's area is left as it was, since the corners went into a local.
  if (status == KAVRI_ORV_STATUS_OK)
    display_area_convert_coordinates_to_display_area(coordinates.top_left, coordinates.bottom_left,
                                                     coordinates.top_right, area);
  return status;
}
