/*
 * Copies a PRP hardware record into the interface's record of the same layout, field by field
 * rather than as one block, so that each count is limited before it steers a loop or a copy.
 * Cameras go first, each with its own value list, then the points, then the selector.
 */
#include "clients/velmo/src/core/hardware_configuration.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

static_assert(sizeof(kavri_hardware_configuration_t) == sizeof(prp_property_hardware_configuration_t),
              "the same fields with the same widths as the PRP record");
static_assert(offsetof(kavri_hardware_configuration_t, selector) ==
              offsetof(prp_property_hardware_configuration_t, selector));
static_assert(sizeof(kavri_hardware_camera_t) == sizeof(prp_property_hardware_camera_t));

// With a capacity of 4, a count of 9 becomes 4 and -3 becomes 0, so a negative count copies
// nothing.
int32_t clamped(int32_t count, int32_t capacity) { return std::clamp(count, 0, capacity); }

void copy_camera(kavri_hardware_camera_t& out, const prp_property_hardware_camera_t& in) {
  out.value_1 = in.value_1;
  out.value_2 = in.value_2;
  out.value_3 = in.value_3;
  std::memcpy(out.parameters, in.parameters, sizeof out.parameters);
  out.value_4 = in.value_4;
  out.value_5 = in.value_5;
  out.value_6 = in.value_6;
  out.value_count = clamped(in.value_count, KAVRI_HARDWARE_CAMERA_VALUE_CAPACITY);
  // Takes the clamped count just written to the output, not the input's, which could run past both
  // arrays.
  std::copy_n(in.values, out.value_count, out.values);
  std::memcpy(out.tail, in.tail, sizeof out.tail);
}

}  // namespace

void get_kavri_hardware_configuration_from_prp_hardware_configuration(
    kavri_hardware_configuration_t* out, const prp_property_hardware_configuration_t* in) {
  out->camera_count = clamped(in->camera_count, KAVRI_HARDWARE_CAMERA_CAPACITY);
  for (int32_t i = 0; i < out->camera_count; ++i) copy_camera(out->cameras[i], in->cameras[i]);
  out->point_count = clamped(in->point_count, KAVRI_HARDWARE_POINT_CAPACITY);
  for (int32_t i = 0; i < out->point_count; ++i)
    out->points[i] = kavri_hardware_point_t{in->points[i].x, in->points[i].y, in->points[i].z};
  // PRP 0 and 1 both become 0, so the original value cannot be recovered from the output.
  switch (in->selector) {
    case 0:
    case 1: out->selector = 0; break;
    case 2: out->selector = 1; break;
    case 3: out->selector = 2; break;
    default: break;
  }
}
