// One device-engine call with its arguments, made on the tracker's task
// thread while the caller waits, its result converted to a research status.
#pragma once

#include <tuple>

#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"

template <auto device_call, typename... Args>
int calibration_step(KavriOrvEyeTracker* tracker, Args... args) {
  std::tuple<Args...> arguments{args...};
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        return std::apply([device](Args... a) { return convert_ve_error_code(device_call(*device, a...)); },
                          *static_cast<std::tuple<Args...>*>(data));
      },
      &arguments, 1);
}
