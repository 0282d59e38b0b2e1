// A platform module driven by a script, for the embedded service's tests: it
// defines every operation of the platform-module interface (exactly the
// header's signatures), answers each with the script's result and outputs,
// hands receivers the script's data, keeps the callbacks it is given so a
// test can report through them, and records every call with its arguments.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform_runtimes/common/platform_module/platform_module.h"

namespace kavri_test {

struct ModuleCall {
  std::string name;             // the operation, e.g. "platmod_property_device_name_set"
  uint64_t handle = 0;          // the device handle it was given
  std::vector<double> values;   // its numeric arguments, in order
  std::string bytes;            // the record or text it was handed
};

// A callback the module keeps from a subscribe.
struct KeptCallback {
  void* function = nullptr;
  void* user_data = nullptr;
  uint32_t id = 0;  // custom stream or algorithm box id
};

class ScriptedModule {
 public:
  ScriptedModule();
  ~ScriptedModule();
  ScriptedModule(const ScriptedModule&) = delete;
  ScriptedModule& operator=(const ScriptedModule&) = delete;
  // The module instance the service is given.
  platmod_t* module();
  static ScriptedModule* of(platmod_t* module);

  // ---- The script ----
  int api_version = PLATMOD_API_VERSION;
  platmod_error_t start_result = PLATMOD_ERROR_NO_ERROR;
  std::string build_version = "scripted module 1.0";
  // Devices reported from inside platmod_start, in order.
  struct Device {
    uint64_t handle;
    std::shared_ptr<platmod_device_list_changed_data_t> change;
  };
  std::vector<Device> devices_at_start;
  // Results by operation name; absent: 0.
  std::map<std::string, platmod_error_t> results;
  // Bytes copied into an operation's output record (or text), when given.
  std::map<std::string, std::string> outputs;
  // What receivers are handed: data blocks (calibration retrieve, custom
  // command), frequencies, remote cameras, diagnostic images, log files.
  std::map<std::string, std::vector<std::string>> receiver_data;
  std::vector<float> frequencies;
  // Names of the diagnostic images (absent: "image<index>").
  std::vector<std::string> image_names;
  std::vector<platmod_remote_camera_t> remote_cameras;
  // A property subscribe reports the property's current value at once: the
  // bytes of outputs["<subscribe>"] (absent: zeros).
  // Per-eye and enrolment results written on success.
  platmod_enabled_eye_t eye_result = 0;
  uint32_t enroll_result = 0;
  uint64_t timestamp_us = 0;

  // ---- What happened ----
  std::vector<ModuleCall> calls() const;
  size_t count(const std::string& name) const;
  void clear_calls();
  // The callback kept by the named subscribe (absent: function null);
  // custom and algorithm-debug streams keep one per id, named "<subscribe>:<id>".
  KeptCallback kept(const std::string& subscribe) const;
  // Reports through a kept callback on the calling thread, as a module pumped
  // by its owner does: emit<platmod_stream_gaze_point_callback_t>(
  // "platmod_stream_gaze_point_subscribe", &sample). False when none is kept.
  template <typename Callback, typename... Args>
  bool emit(const std::string& subscribe, Args... args) const {
    const KeptCallback callback = kept(subscribe);
    if (!callback.function) return false;
    reinterpret_cast<Callback>(callback.function)(args..., callback.user_data);
    return true;
  }
  platmod_logging_t logging() const;

  // Reports a change through the device-list callback given at start.
  void report_change(uint64_t handle, const platmod_device_list_changed_data_t& change);

  // ---- For the operations ----
  platmod_error_t call(const std::string& name, uint64_t handle, std::vector<double> values = {},
                       std::string bytes = {});
  void output(const std::string& name, void* target, size_t size) const;
  // One subscriber per operation: false when the slot is taken (keep) or
  // empty (drop).
  bool keep(const std::string& subscribe, void* function, void* user_data, uint32_t id = 0);
  bool drop(const std::string& subscribe);
  void started(platmod_device_list_callback_t callback, void* user_data, platmod_logging_t logging);

 private:
  std::shared_ptr<platmod_t> instance_;
  mutable std::mutex mutex_;
  std::vector<ModuleCall> calls_;
  std::map<std::string, KeptCallback> kept_;
  platmod_device_list_callback_t list_callback_ = nullptr;
  void* list_user_data_ = nullptr;
  platmod_logging_t logging_{};
};

}  // namespace kavri_test
