/*
 * Implements the platmod C interface with functions that do no device work: they record the call
 * in a ScriptedModule and answer with what the test put there. An entry point turns its platmod_t
 * back into the script, logs its name, handle and arguments through call(), and gets the scripted
 * result, or no error when none is set. Outputs, receiver data and current values are then handed
 * over from the script before the function returns. Subscribe functions keep their callback in a
 * named slot, from which the test fetches it with kept() to send data itself. One mutex guards the
 * call log, the slots and what platmod_start stored, and it is released before a callback runs.
 */
#include "tests/peers/scripted_platform_module/scripted_module.h"

#include <algorithm>
#include <cstring>

// The instance the service holds: a way back to its script.
struct platmod_t {
  // Does not own the script. It is set once, to the address of the ScriptedModule that made this
  // instance, so the handle is of use only while that object lives.
  kavri_test::ScriptedModule* script;
};

namespace kavri_test {

namespace {

// platmod_get_api_version takes no module: it answers for the newest script.
ScriptedModule* newest = nullptr;

}  // namespace

// The last script constructed becomes the one that platmod_get_api_version answers for, whichever
// module the caller goes on to use.
ScriptedModule::ScriptedModule() : instance_(std::make_shared<platmod_t>(platmod_t{this})) { newest = this; }

// Clears the pointer only if it is still this script's. With A made before B, destroying A leaves
// B in place; destroying B leaves no newest script even though A lives, and the version falls back
// to PLATMOD_API_VERSION.
ScriptedModule::~ScriptedModule() {
  if (newest == this) newest = nullptr;
}

// The pointer stays owned by instance_; callers use it as a handle and do not free it.
platmod_t* ScriptedModule::module() { return instance_.get(); }

ScriptedModule* ScriptedModule::of(platmod_t* module) { return module ? module->script : nullptr; }

// Returns a copy taken under the lock, so a test can walk through it while other threads go on
// adding calls.
std::vector<ModuleCall> ScriptedModule::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// Matches the whole name, so a subscribe and its unsubscribe are counted apart. Calls that were
// scripted to fail count too, because call() logs before it looks up the result.
size_t ScriptedModule::count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::count_if(calls_.begin(), calls_.end(), [&](const ModuleCall& call) { return call.name == name; });
}

// Empties the log only. Kept callbacks, the device list callback and the scripted results stay as
// they were.
void ScriptedModule::clear_calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

// The key is the name of the subscribe function, for instance
// "platmod_stream_gaze_point_subscribe", also after an unsubscribe was called. Streams with an id
// add it after a colon. A free slot gives a default KeptCallback.
KeptCallback ScriptedModule::kept(const std::string& subscribe) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = kept_.find(subscribe);
  return found == kept_.end() ? KeptCallback{} : found->second;
}

platmod_logging_t ScriptedModule::logging() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logging_;
}

// Sends a device change to the callback given to platmod_start, and does nothing when there is
// none. The callback gets the address of the caller's change, not a copy.
void ScriptedModule::report_change(uint64_t handle, const platmod_device_list_changed_data_t& change) {
  platmod_device_list_callback_t callback;
  void* user_data;
  {
    // Callback and user data are copied together, so they belong to the same start. The lock ends
    // before the call below: a callback that calls back into the module would take the same
    // non-recursive mutex again and deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    callback = list_callback_;
    user_data = list_user_data_;
  }
  if (callback) callback(module(), handle, &change, user_data);
}

// The common step of the recorded entry points. Values and bytes are moved into the log, so a test
// can compare the arguments later, when the caller's own buffers may be gone. The result is looked
// up by the same name that is logged; a name without an entry succeeds.
platmod_error_t ScriptedModule::call(const std::string& name, uint64_t handle, std::vector<double> values,
                                     std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({name, handle, std::move(values), std::move(bytes)});
  const auto found = results.find(name);
  return found == results.end() ? PLATMOD_ERROR_NO_ERROR : found->second;
}

// Copies the scripted bytes over the target, up to the smaller of the two sizes. With 4 scripted
// bytes and a 12-byte target, the last 8 bytes keep what the caller had there; without an entry
// the whole target does. It takes no lock, so outputs should be filled before other threads call.
void ScriptedModule::output(const std::string& name, void* target, size_t size) const {
  const auto found = outputs.find(name);
  if (found == outputs.end() || !target) return;
  std::memcpy(target, found->second.data(), std::min(size, found->second.size()));
}

// Does not replace what is there: emplace leaves an occupied slot alone and reports false, so the
// first callback stays the kept one.
bool ScriptedModule::keep(const std::string& subscribe, void* function, void* user_data, uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.emplace(subscribe, KeptCallback{function, user_data, id}).second;
}

// True only if the slot was occupied, which is how an unsubscribe tells whether there was a
// subscription.
bool ScriptedModule::drop(const std::string& subscribe) {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.erase(subscribe) > 0;
}

void ScriptedModule::started(platmod_device_list_callback_t callback, void* user_data, platmod_logging_t logging) {
  std::lock_guard<std::mutex> lock(mutex_);
  list_callback_ = callback;
  list_user_data_ = user_data;
  logging_ = logging;
}

}  // namespace kavri_test

namespace {

using kavri_test::ScriptedModule;

// Needs a non-null module that came from ScriptedModule::module(): the result of of() is
// dereferenced without a check.
ScriptedModule& script(platmod_t* module) { return *ScriptedModule::of(module); }

// The object's memory as it stands, padding included. Null gives an empty string, which cannot be
// confused with a record, since that has at least one byte.
template <typename T>
std::string bytes_of(const T* value) {
  return value ? std::string(reinterpret_cast<const char*>(value), sizeof *value) : std::string();
}

// Null and an empty text are logged alike, as an empty string.
std::string text_of(const char* text) { return text ? std::string(text) : std::string(); }

// Hands a receiver the script's first data block for the operation.
void hand_data(ScriptedModule& s, const std::string& name, platmod_data_receiver_t receiver, void* user_data) {
  // No entry, or an entry without blocks, means that the receiver is not called at all. An entry
  // whose first block is empty does call it, with a null pointer and size 0, so a test can script
  // "no answer" and "empty answer" separately.
  const auto found = s.receiver_data.find(name);
  if (!receiver || found == s.receiver_data.end() || found->second.empty()) return;
  const std::string& data = found->second.front();
  receiver(data.empty() ? nullptr : data.data(), data.size(), user_data);
}

}  // namespace

int platmod_get_api_version() { return kavri_test::newest ? kavri_test::newest->api_version : PLATMOD_API_VERSION; }

// The outcome comes from start_result; what call() returns is dropped here, so an entry for
// "platmod_start" in results changes nothing.
platmod_error_t platmod_start(platmod_t* module, platmod_device_list_callback_t callback, void* user_data,
                              platmod_logging_t logging) {
  ScriptedModule& s = script(module);
  s.call("platmod_start", 0);
  const platmod_error_t result = s.start_result;
  // Must come before the loop below, because report_change reads the callback stored here. It is
  // stored after a failed start as well, but then no devices are reported.
  s.started(callback, user_data, logging);
  // The devices are announced on the calling thread before platmod_start returns, so the caller's
  // callback has to be ready for them by then. Each entry's change is dereferenced and must not be
  // null.
  if (result == PLATMOD_ERROR_NO_ERROR)
    for (const auto& device : s.devices_at_start) s.report_change(device.handle, *device.change);
  return result;
}

// Leaves the device list callback in place, so report_change still reaches it afterwards.
platmod_error_t platmod_stop(platmod_t* module) { return script(module).call("platmod_stop", 0); }

platmod_error_t platmod_get_build_version(platmod_t* module, char* version) {
  ScriptedModule& s = script(module);
  const platmod_error_t result = s.call("platmod_get_build_version", 0);
  if (result == PLATMOD_ERROR_NO_ERROR && version) {
    // The caller's buffer needs 256 bytes: up to 255 characters and the terminator. A version of
    // 300 characters is cut to 255, with the zero at version[255].
    const size_t length = std::min<size_t>(s.build_version.size(), 255);
    std::memcpy(version, s.build_version.data(), length);
    version[length] = '\0';
  }
  return result;
}

// These two ignore the module, so it may be null, and they leave no trace in the call log. All
// bits set is the one invalid handle; 0 counts as valid.
uint64_t platmod_get_invalid_device_handle(platmod_t*) { return ~uint64_t{0}; }
bool platmod_is_valid_device_handle(platmod_t*, uint64_t handle) { return handle != ~uint64_t{0}; }

// ---- Commands ----

#define SCRIPTED_COMMAND_0(name) \
  platmod_error_t name(platmod_t* module, uint64_t handle) { return script(module).call(#name, handle); }
// The macro turns the function's name into the string for the log and the results lookup, so a
// test fails one of these by setting results under its exact function name.
SCRIPTED_COMMAND_0(platmod_command_calibration_start)
SCRIPTED_COMMAND_0(platmod_command_calibration_stop)
SCRIPTED_COMMAND_0(platmod_command_calibration_clear)
SCRIPTED_COMMAND_0(platmod_command_calibration_compute_and_apply)
#undef SCRIPTED_COMMAND_0

#define SCRIPTED_COMMAND_2D(name)                                               \
  platmod_error_t name(platmod_t* module, uint64_t handle, float x, float y) { \
    return script(module).call(#name, handle, {x, y});                          \
  }
SCRIPTED_COMMAND_2D(platmod_command_calibration_collect_data_2d)
SCRIPTED_COMMAND_2D(platmod_command_calibration_discard_data_2d)
#undef SCRIPTED_COMMAND_2D

#define SCRIPTED_COMMAND_3D(name)                                                        \
  platmod_error_t name(platmod_t* module, uint64_t handle, float x, float y, float z) { \
    return script(module).call(#name, handle, {x, y, z});                                \
  }
SCRIPTED_COMMAND_3D(platmod_command_calibration_collect_data_3d)
SCRIPTED_COMMAND_3D(platmod_command_calibration_discard_data_3d)
#undef SCRIPTED_COMMAND_3D

platmod_error_t platmod_command_calibration_apply(platmod_t* module, uint64_t handle, const void* data, uint64_t size) {
  // The size is logged as a value beside the bytes, so null data with a size of 16 shows up as 16
  // with empty bytes. Sizes are exact in a double up to 2^53.
  return script(module).call(__func__, handle, {static_cast<double>(size)},
                             data ? std::string(static_cast<const char*>(data), size) : std::string());
}

platmod_error_t platmod_command_calibration_retrieve(platmod_t* module, uint64_t handle,
                                                     platmod_data_receiver_t receiver, void* user_data) {
  ScriptedModule& s = script(module);
  const platmod_error_t result = s.call(__func__, handle);
  // The receiver runs before the function returns and gets a pointer into the script's own string,
  // so receiver_data must not change while it runs.
  if (result == PLATMOD_ERROR_NO_ERROR) hand_data(s, __func__, receiver, user_data);
  return result;
}

platmod_error_t platmod_command_calibration_collect_data_per_eye_2d(platmod_t* module, uint64_t handle,
                                                                    platmod_enabled_eye_t eye, float x, float y,
                                                                    platmod_enabled_eye_t* result) {
  ScriptedModule& s = script(module);
  // The eye goes first in the logged values, as a number, followed by x and y. The per-eye discard
  // below uses the same order.
  const platmod_error_t error = s.call(__func__, handle, {static_cast<double>(eye), x, y});
  if (error == PLATMOD_ERROR_NO_ERROR && result) *result = s.eye_result;
  return error;
}

platmod_error_t platmod_command_calibration_discard_data_per_eye_2d(platmod_t* module, uint64_t handle,
                                                                    platmod_enabled_eye_t eye, float x, float y) {
  return script(module).call(__func__, handle, {static_cast<double>(eye), x, y});
}

platmod_error_t platmod_command_calibration_compute_and_apply_per_eye(platmod_t* module, uint64_t handle,
                                                                      platmod_enabled_eye_t* result) {
  ScriptedModule& s = script(module);
  const platmod_error_t error = s.call(__func__, handle);
  if (error == PLATMOD_ERROR_NO_ERROR && result) *result = s.eye_result;
  return error;
}

platmod_error_t platmod_command_face_id_enroll_clear(platmod_t* module, uint64_t handle, const uint32_t* value) {
  // A null pointer is logged as -1, which no uint32_t can produce, so a test can tell it from
  // every real value, 0 included.
  return script(module).call(__func__, handle, {value ? static_cast<double>(*value) : -1.0});
}

platmod_error_t platmod_command_face_id_enroll(platmod_t* module, uint64_t handle, const uint32_t* value,
                                               uint32_t* result) {
  ScriptedModule& s = script(module);
  const platmod_error_t error = s.call(__func__, handle, {value ? static_cast<double>(*value) : -1.0});
  // Written whatever the error is, unlike the other results here, which are left alone on failure.
  if (result) *result = s.enroll_result;
  return error;
}

platmod_error_t platmod_command_diagnostic_images_retrieve(platmod_t* module, uint64_t handle,
                                                           platmod_diagnostic_images_receiver_t receiver,
                                                           void* user_data) {
  ScriptedModule& s = script(module);
  const platmod_error_t result = s.call(__func__, handle);
  if (result != PLATMOD_ERROR_NO_ERROR || !receiver) return result;
  // Each data block is one image, named "image<index>".
  std::vector<platmod_diagnostic_image_t> images;
  // Indexing creates an empty entry when the script has none, so the receiver is still called,
  // with a count of 0. This differs from hand_data, which stays silent in that case.
  for (const std::string& data : s.receiver_data[__func__]) {
    // The image points into the script's string rather than at a copy. The name starts out all
    // zeros, so a scripted name shorter than the field ends in a zero; one that fills the field
    // has no terminator. With two blocks and the single scripted name "left", the images are
    // "left" and "image1".
    platmod_diagnostic_image_t image{data.size(), data.data(), {}};
    if (images.size() < s.image_names.size())
      std::memcpy(image.name, s.image_names[images.size()].c_str(),
                  std::min(sizeof image.name, s.image_names[images.size()].size()));
    else
      std::snprintf(image.name, sizeof image.name, "image%zu", images.size());
    images.push_back(image);
  }
  // Built after the loop because adding images can move the vector's storage. The list and its
  // array are local, so the receiver must copy what it wants to keep.
  const platmod_diagnostic_image_list_t list{static_cast<uint32_t>(images.size()), images.data()};
  receiver(&list, user_data);
  return result;
}

platmod_error_t platmod_command_log_files_retrieve(platmod_t* module, uint64_t handle,
                                                   platmod_log_file_receiver_t receiver, void* user_data) {
  ScriptedModule& s = script(module);
  const platmod_error_t result = s.call(__func__, handle);
  if (result != PLATMOD_ERROR_NO_ERROR || !receiver) return result;
  std::vector<platmod_log_file_t> files;
  // Works as for the images: no scripted blocks give a list of 0 files, and the contents are not
  // copied. The names count from "log0.txt".
  for (const std::string& data : s.receiver_data[__func__]) {
    platmod_log_file_t file{{}, data.data(), data.size()};
    std::snprintf(file.name, sizeof file.name, "log%zu.txt", files.size());
    files.push_back(file);
  }
  const platmod_log_file_list_t list{static_cast<uint32_t>(files.size()), files.data()};
  receiver(&list, user_data);
  return result;
}

platmod_error_t platmod_command_force_frame_sequence(platmod_t* module, uint64_t handle, uint32_t first,
                                                     uint32_t second) {
  return script(module).call(__func__, handle, {static_cast<double>(first), static_cast<double>(second)});
}

platmod_error_t platmod_command_set_algo_box_mode(platmod_t* module, uint64_t handle, uint32_t mode) {
  return script(module).call(__func__, handle, {static_cast<double>(mode)});
}

platmod_error_t platmod_command_custom_command(platmod_t* module, uint64_t handle, uint32_t command_id,
                                               const void* data, uint64_t size, platmod_data_receiver_t receiver,
                                               void* user_data) {
  ScriptedModule& s = script(module);
  // Two values are logged, the command id and then the size, with the input bytes beside them. The
  // answer passed to the receiver is scripted separately and does not depend on the input.
  const platmod_error_t result =
      s.call(__func__, handle, {static_cast<double>(command_id), static_cast<double>(size)},
             data ? std::string(static_cast<const char*>(data), size) : std::string());
  if (result == PLATMOD_ERROR_NO_ERROR) hand_data(s, __func__, receiver, user_data);
  return result;
}

platmod_error_t platmod_command_timestamp_get(platmod_t* module, uint64_t handle, uint64_t* timestamp_us) {
  ScriptedModule& s = script(module);
  const platmod_error_t result = s.call(__func__, handle);
  if (result == PLATMOD_ERROR_NO_ERROR && timestamp_us) *timestamp_us = s.timestamp_us;
  return result;
}

// ---- Properties ----

// A get writes the script's output on success.
#define SCRIPTED_GET(name, type)                                                  \
  platmod_error_t name(platmod_t* module, uint64_t handle, type* value) {         \
    ScriptedModule& s = script(module);                                           \
    const platmod_error_t result = s.call(#name, handle);                         \
    if (result == PLATMOD_ERROR_NO_ERROR) s.output(#name, value, sizeof *value);  \
    return result;                                                                \
  }
// Booleans, floats and enums all become one double in the values, so tests compare them the same
// way; the bytes stay empty.
#define SCRIPTED_SET_VALUE(name, type)                                    \
  platmod_error_t name(platmod_t* module, uint64_t handle, type value) { \
    return script(module).call(#name, handle, {static_cast<double>(value)}); \
  }
// The reverse of the value setter: values stay empty and the record goes into the bytes. A null
// record is logged with empty bytes and is otherwise treated like any other call.
#define SCRIPTED_SET_RECORD(name, type)                                          \
  platmod_error_t name(platmod_t* module, uint64_t handle, const type* value) { \
    return script(module).call(#name, handle, {}, bytes_of(value));              \
  }
// The outputs key is the full name of the get function. Setting a property does not change what
// its get returns, as the set only logs; a test that wants to read the new value back has to
// script it.
SCRIPTED_GET(platmod_property_display_area_get, platmod_display_area_t)
SCRIPTED_SET_RECORD(platmod_property_display_area_set, platmod_display_area_t)
SCRIPTED_GET(platmod_property_device_paused_get, platmod_bool_t)
SCRIPTED_SET_VALUE(platmod_property_device_paused_set, platmod_bool_t)
SCRIPTED_GET(platmod_property_lens_configuration_get, platmod_lens_configuration_t)
SCRIPTED_SET_RECORD(platmod_property_lens_configuration_set, platmod_lens_configuration_t)
SCRIPTED_GET(platmod_property_lens_configuration_extended_get, platmod_lens_configuration_extended_t)
SCRIPTED_SET_RECORD(platmod_property_lens_configuration_extended_set, platmod_lens_configuration_extended_t)
SCRIPTED_GET(platmod_property_calibration_id_get, uint32_t)
SCRIPTED_GET(platmod_property_remote_wake_active_get, platmod_bool_t)
SCRIPTED_SET_VALUE(platmod_property_remote_wake_active_set, platmod_bool_t)
SCRIPTED_GET(platmod_property_power_save_active_get, platmod_bool_t)
SCRIPTED_SET_VALUE(platmod_property_power_save_active_set, platmod_bool_t)
SCRIPTED_GET(platmod_property_exclusive_mode_get, platmod_bool_t)
SCRIPTED_GET(platmod_property_calibration_active_get, platmod_bool_t)
SCRIPTED_GET(platmod_property_advanced_gaze_output_frequency_get, float)
SCRIPTED_SET_VALUE(platmod_property_advanced_gaze_output_frequency_set, float)
SCRIPTED_GET(platmod_property_hardware_configuration_get, platmod_hardware_configuration_t)
SCRIPTED_GET(platmod_property_face_id_status_get, platmod_face_id_status_t)
SCRIPTED_GET(platmod_property_face_id_parameters_get, platmod_face_id_parameters_t)
SCRIPTED_SET_RECORD(platmod_property_face_id_parameters_set, platmod_face_id_parameters_t)
SCRIPTED_GET(platmod_property_track_box_get, platmod_track_box_t)
SCRIPTED_GET(platmod_property_enabled_eye_get, platmod_enabled_eye_t)
SCRIPTED_SET_VALUE(platmod_property_enabled_eye_set, platmod_enabled_eye_t)
SCRIPTED_GET(platmod_property_calibration_stimulus_points_get, platmod_calibration_stimulus_points_t)
SCRIPTED_GET(platmod_property_display_id_get, platmod_display_id_t)
SCRIPTED_SET_RECORD(platmod_property_display_id_set, platmod_display_id_t)
SCRIPTED_GET(platmod_property_faults_get, platmod_faults_t)
SCRIPTED_GET(platmod_property_warnings_get, platmod_warnings_t)
#undef SCRIPTED_GET
#undef SCRIPTED_SET_VALUE
#undef SCRIPTED_SET_RECORD

platmod_error_t platmod_property_device_name_get(platmod_t* module, uint64_t handle, char* name) {
  ScriptedModule& s = script(module);
  const platmod_error_t result = s.call(__func__, handle);
  if (result == PLATMOD_ERROR_NO_ERROR && name) {
    // The buffer must hold PLATMOD_DEVICE_NAME_CAPACITY bytes. It is cleared first and output() is
    // offered one byte less, so the last byte stays zero and the name is terminated even when the
    // scripted one is too long.
    std::memset(name, 0, PLATMOD_DEVICE_NAME_CAPACITY);
    s.output(__func__, name, PLATMOD_DEVICE_NAME_CAPACITY - 1);
  }
  return result;
}

platmod_error_t platmod_property_device_name_set(platmod_t* module, uint64_t handle, const char* name) {
  return script(module).call(__func__, handle, {}, text_of(name));
}

platmod_error_t platmod_property_remote_camera_set(platmod_t* module, uint64_t handle, const char* device_path) {
  return script(module).call(__func__, handle, {}, text_of(device_path));
}

platmod_error_t platmod_property_advanced_gaze_output_frequency_enumerate(platmod_t* module, uint64_t handle,
                                                                          platmod_frequency_receiver_t receiver,
                                                                          void* user_data) {
  ScriptedModule& s = script(module);
  const platmod_error_t result = s.call(__func__, handle);
  // Calls the receiver once per scripted frequency, in their order. With none scripted the
  // function succeeds without calling it.
  if (result == PLATMOD_ERROR_NO_ERROR && receiver)
    for (float frequency : s.frequencies) receiver(frequency, user_data);
  return result;
}

platmod_error_t platmod_property_remote_cameras_enumerate(platmod_t* module, uint64_t handle,
                                                          platmod_remote_camera_receiver_t receiver, void* user_data) {
  ScriptedModule& s = script(module);
  const platmod_error_t result = s.call(__func__, handle);
  if (result == PLATMOD_ERROR_NO_ERROR && receiver)
    for (const platmod_remote_camera_t& camera : s.remote_cameras) receiver(&camera, user_data);
  return result;
}

// ---- Subscriptions: a successful subscribe keeps its callback, one per
// operation; a property subscribe reports the current value at once ----

namespace {

// Results of the slot: a second subscribe 5, an unsubscribe without one 6.
platmod_error_t subscribe_slot(ScriptedModule& s, const std::string& name, const std::string& slot, uint64_t handle,
                               void* function, void* user_data, std::vector<double> values = {}, uint32_t id = 0) {
  // A scripted failure returns before the slot is touched, so nothing is kept and a later
  // subscribe can succeed. The handle is logged but is no part of the slot: after a subscribe on
  // handle 1, the same one on handle 2 gets PLATMOD_ERROR_ALREADY_SUBSCRIBED and the first
  // callback stays.
  const platmod_error_t result = s.call(name, handle, std::move(values));
  if (result != PLATMOD_ERROR_NO_ERROR) return result;
  return s.keep(slot, function, user_data, id) ? PLATMOD_ERROR_NO_ERROR : PLATMOD_ERROR_ALREADY_SUBSCRIBED;
}

platmod_error_t unsubscribe_slot(ScriptedModule& s, const std::string& name, const std::string& slot, uint64_t handle,
                                 std::vector<double> values = {}) {
  const platmod_error_t result = s.call(name, handle, std::move(values));
  // Drops the callback before looking at the scripted result, so an unsubscribe that is told to
  // fail still frees the slot. The scripted error wins over PLATMOD_ERROR_NOT_SUBSCRIBED.
  const bool held = s.drop(slot);
  if (result != PLATMOD_ERROR_NO_ERROR) return result;
  return held ? PLATMOD_ERROR_NO_ERROR : PLATMOD_ERROR_NOT_SUBSCRIBED;
}

// The current value of a property, from the script's bytes.
template <typename Record>
void report(void (*callback)(const Record*, void*), const std::string& bytes, void* user_data) {
  // Starts from zeros, so a script with no bytes reports an all-zero record and a short one leaves
  // the remaining fields zero. The record lives only for the call. Callers check the callback for
  // null beforehand.
  Record value{};
  std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
  callback(&value, user_data);
}
// For callbacks that take the number itself instead of a pointer to a record.
void report(void (*callback)(uint32_t, void*), const std::string& bytes, void* user_data) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
  callback(value, user_data);
}
// The script's bytes are two 32-bit words: the first is passed by value, the second by address,
// valid only during the call. With 4 bytes scripted, the second word is 0.
void report(platmod_face_id_state_callback_t callback, const std::string& bytes, void* user_data) {
  uint32_t words[2] = {};
  std::memcpy(words, bytes.data(), std::min(sizeof words, bytes.size()));
  callback(words[0], &words[1], user_data);
}
// This callback carries no data, so the scripted bytes are ignored. The parameter is there to let
// the macro below call every overload in the same way.
void report(platmod_remote_camera_listener_callback_t callback, const std::string&, void* user_data) {
  callback(user_data);
}

}  // namespace

// Both functions use the subscribe name as the slot, while each logs its own name. The callback's
// type is lost in the slot, so a test must cast the kept pointer back to exactly this callback
// type before calling it.
#define SCRIPTED_SUBSCRIPTION(name, callback)                                                              \
  platmod_error_t name##_subscribe(platmod_t* module, uint64_t handle, callback on_change, void* user_data) { \
    return subscribe_slot(script(module), #name "_subscribe", #name "_subscribe", handle,                  \
                          reinterpret_cast<void*>(on_change), user_data);                                  \
  }                                                                                                        \
  platmod_error_t name##_unsubscribe(platmod_t* module, uint64_t handle) {                                 \
    return unsubscribe_slot(script(module), #name "_unsubscribe", #name "_subscribe", handle);             \
  }
// Reports only after the callback was kept, so a failed or second subscribe gets no value. The
// bytes come from outputs under the subscribe name, not the get name, and a missing entry reports
// zeros. The lock is free by then, so the callback may call the module. A null callback still
// takes the slot.
#define SCRIPTED_PROPERTY_SUBSCRIPTION(name, callback)                                                     \
  platmod_error_t name##_subscribe(platmod_t* module, uint64_t handle, callback on_change, void* user_data) { \
    ScriptedModule& s = script(module);                                                                    \
    const platmod_error_t result =                                                                         \
        subscribe_slot(s, #name "_subscribe", #name "_subscribe", handle, reinterpret_cast<void*>(on_change), \
                       user_data);                                                                         \
    if (result == PLATMOD_ERROR_NO_ERROR && on_change) {                                                   \
      const auto found = s.outputs.find(#name "_subscribe");                                               \
      report(on_change, found == s.outputs.end() ? std::string() : found->second, user_data);              \
    }                                                                                                      \
    return result;                                                                                         \
  }                                                                                                        \
  platmod_error_t name##_unsubscribe(platmod_t* module, uint64_t handle) {                                 \
    return unsubscribe_slot(script(module), #name "_unsubscribe", #name "_subscribe", handle);             \
  }
// The user presence stream is in this group too, so it reports a value on subscribing. The streams
// after it stay silent until the test calls the kept callback.
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_display_area, platmod_display_area_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_power_save_active, platmod_bool_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_device_paused, platmod_bool_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_exclusive_mode, platmod_bool_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_calibration_id, platmod_u32_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_calibration_active, platmod_bool_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_advanced_gaze_output_frequency, platmod_u32_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_face_id_status, platmod_face_id_state_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_face_id_parameters, platmod_face_id_parameters_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_track_box, platmod_track_box_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_enabled_eye, platmod_enabled_eye_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_display_id, platmod_display_id_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_presence, platmod_presence_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_faults, platmod_faults_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_warnings, platmod_warnings_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_ambient_light_level, platmod_ambient_light_level_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_property_remote_camera_listener, platmod_remote_camera_listener_callback_t)
SCRIPTED_PROPERTY_SUBSCRIPTION(platmod_stream_user_presence, platmod_stream_user_presence_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_head_pose, platmod_stream_head_pose_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_gaze_point, platmod_stream_gaze_point_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_gaze_origin, platmod_stream_eye_points_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_eye_position_normalized, platmod_stream_eye_points_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_advanced_gaze, platmod_stream_advanced_gaze_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_image_collection, platmod_stream_image_collection_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_low_freq_head_position, platmod_stream_head_position_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_low_freq_head_rotation, platmod_stream_head_position_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_multiple_faces, platmod_stream_multiple_faces_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_wearable_limited_image, platmod_stream_wearable_limited_image_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_wearable_foveated_gaze, platmod_stream_wearable_foveated_gaze_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_diagnostics_image, platmod_stream_diagnostics_image_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_secondary_camera_image, platmod_stream_camera_image_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_proximity_data_collection, platmod_stream_proximity_data_collection_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_wearable_entrance_pupil_position, platmod_stream_eye_points_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_primary_camera_image, platmod_stream_camera_image_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_remote_gaze_point_responsive_combined, platmod_stream_gaze_point_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_wearable_diagnostics_image, platmod_stream_wearable_image_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_wearable_image, platmod_stream_wearable_image_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_device_log, platmod_stream_device_log_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_stream_absolute_eye_openness, platmod_stream_absolute_eye_openness_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_compound_stream_wearable, platmod_compound_stream_wearable_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_compound_stream_user_position_guide, platmod_stream_eye_points_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_compound_stream_wearable_consumer, platmod_compound_stream_wearable_consumer_callback_t)
SCRIPTED_SUBSCRIPTION(platmod_compound_stream_wearable_advanced, platmod_compound_stream_wearable_advanced_callback_t)
#undef SCRIPTED_SUBSCRIPTION
#undef SCRIPTED_PROPERTY_SUBSCRIPTION

namespace {

// Custom and algorithm-debug streams carry an id beside their callback: one slot per id.
platmod_error_t subscribe_with_id(platmod_t* module, const char* name, uint64_t handle, uint32_t id, void* on_data,
                                  void* user_data) {
  // The log gets the plain name with the id as its value, but the slot is the name, a colon and
  // the id. Ids 7 and 8 can so be subscribed side by side, and kept() needs
  // "platmod_stream_custom_subscribe:7" to find the first.
  return subscribe_slot(script(module), name, std::string(name) + ":" + std::to_string(id), handle, on_data,
                        user_data, {static_cast<double>(id)}, id);
}

platmod_error_t unsubscribe_with_id(platmod_t* module, const char* subscribe, const char* name, uint64_t handle,
                                    uint32_t id) {
  // Takes both names: the subscribe name to rebuild the slot's key, and its own name for the log
  // and the scripted result.
  return unsubscribe_slot(script(module), name, std::string(subscribe) + ":" + std::to_string(id), handle,
                          {static_cast<double>(id)});
}

}  // namespace

platmod_error_t platmod_stream_custom_subscribe(platmod_t* module, uint64_t handle, uint32_t custom_stream_id,
                                               platmod_stream_custom_callback_t on_data, void* user_data) {
  // __func__ becomes the first part of the slot's key, so the literal in the matching unsubscribe
  // must stay equal to this function's name. If they differed, an unsubscribe would find no slot.
  return subscribe_with_id(module, __func__, handle, custom_stream_id, reinterpret_cast<void*>(on_data), user_data);
}

platmod_error_t platmod_stream_custom_unsubscribe(platmod_t* module, uint64_t handle, uint32_t custom_stream_id) {
  return unsubscribe_with_id(module, "platmod_stream_custom_subscribe", __func__, handle, custom_stream_id);
}

platmod_error_t platmod_stream_algo_debug_subscribe(platmod_t* module, uint64_t handle, uint32_t algorithm_box_id,
                                                   platmod_stream_algo_debug_callback_t on_data, void* user_data) {
  return subscribe_with_id(module, __func__, handle, algorithm_box_id, reinterpret_cast<void*>(on_data), user_data);
}

platmod_error_t platmod_stream_algo_debug_unsubscribe(platmod_t* module, uint64_t handle, uint32_t algorithm_box_id) {
  // Spelled out because __func__ here is the unsubscribe name, under which nothing is kept.
  return unsubscribe_with_id(module, "platmod_stream_algo_debug_subscribe", __func__, handle, algorithm_box_id);
}
