/*
 * Translates property values between the PRP form that clients see and the form the platform
 * module uses. Callers enter through prp_property_get() or prp_property_set(), which find the
 * property's row in a constant table and call a typed function through a uniform signature on the
 * value union. The typed functions call the module and then copy, cut or renumber the data, mostly
 * through a few shared templates. Module errors are turned into PRP errors on the way back, and
 * output is written only after the module has succeeded. Nothing is kept between calls, so all
 * state lives in the module behind the handle.
 */
#include "platform_runtimes/common/ipc_service/src/device_properties.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"

namespace pris {

namespace {

// Copies a text into a fixed field, cut to its capacity less the terminator.
template <size_t To>
void copy_text(char (&to)[To], const char* from, size_t from_capacity) {
  // Bounded on both sides, so the source need not be terminated within its own capacity. With a
  // 64-byte target and a 100-character source, the length is 63 and the last byte is left for the
  // zero.
  const size_t length = strnlen(from, std::min(To - 1, from_capacity));
  std::memcpy(to, from, length);
  // Zeroes at least one byte, which terminates the text, and clears the rest of the field so that
  // no old bytes travel with it.
  std::memset(to + length, 0, To - length);
}

// A get of a module value that converts on success.
template <typename Module, typename Convert>
prp_error_enum_t get_converted(platmod_error_t (*get)(platmod_t*, uint64_t, Module*), platmod_t* module,
                               uint64_t handle, Convert convert) {
  // Starts from zeros, and the converter sees it only when the module reports success. On an error
  // the caller's value therefore stays as it was and only the translated code is returned.
  Module local{};
  const platmod_error_t error = get(module, handle, &local);
  if (error == PLATMOD_ERROR_NO_ERROR) convert(local);
  return prp_error_from_platmod(error);
}

prp_error_enum_t get_bool(platmod_error_t (*get)(platmod_t*, uint64_t, platmod_bool_t*), platmod_t* module,
                          uint64_t handle, bool* value) {
  // Exactly 1 is true; every other module value reads as false.
  return get_converted(get, module, handle, [&](platmod_bool_t local) { *value = local == 1; });
}

// Records of the same shape on both sides, copied whole.
template <typename Module, typename Prp>
prp_error_enum_t get_whole(platmod_error_t (*get)(platmod_t*, uint64_t, Module*), platmod_t* module, uint64_t handle,
                           Prp* value) {
  // Compares sizes only. The byte copy also relies on both records having the same fields in the
  // same order, so a change to one side must be repeated on the other even if the sizes still
  // match.
  static_assert(sizeof(Module) == sizeof(Prp), "the same shape");
  return get_converted(get, module, handle, [&](const Module& local) { std::memcpy(value, &local, sizeof local); });
}

// The counterpart of get_whole: the bytes are first copied into a real module record, so the
// module is given an object of its own type and not a cast pointer to the PRP one. The same size
// check guards the copy.
template <typename Module, typename Prp>
prp_error_enum_t set_whole(platmod_error_t (*set)(platmod_t*, uint64_t, const Module*), platmod_t* module,
                           uint64_t handle, const Prp* value) {
  static_assert(sizeof(Module) == sizeof(Prp), "the same shape");
  Module local;
  std::memcpy(&local, value, sizeof local);
  return prp_error_from_platmod(set(module, handle, &local));
}

}  // namespace

// The module record type is deduced from the function passed in, so the size check is made at
// compile time for this very pair of records. The other getters and setters built on the
// whole-record templates work the same way.
prp_error_enum_t prp_property_get_display_area(platmod_t* module, uint64_t handle, prp_property_display_area_t* value) {
  return get_whole(platmod_property_display_area_get, module, handle, value);
}
prp_error_enum_t prp_property_set_display_area(platmod_t* module, uint64_t handle,
                                               const prp_property_display_area_t* value) {
  return set_whole(platmod_property_display_area_set, module, handle, value);
}

prp_error_enum_t prp_property_get_power_save_active(platmod_t* module, uint64_t handle, bool* value) {
  return get_bool(platmod_property_power_save_active_get, module, handle, value);
}
prp_error_enum_t prp_property_set_power_save_active(platmod_t* module, uint64_t handle, const bool* value) {
  // Writes exactly 1 or 0, which matches get_bool() accepting only 1 as true. The value pointer is
  // dereferenced without a test, here and in the other typed setters, so direct callers must pass
  // a valid one; prp_property_set() checks it for its callers.
  return prp_error_from_platmod(platmod_property_power_save_active_set(module, handle, *value ? 1 : 0));
}

prp_error_enum_t prp_property_get_remote_wake_active(platmod_t* module, uint64_t handle, bool* value) {
  return get_bool(platmod_property_remote_wake_active_get, module, handle, value);
}
prp_error_enum_t prp_property_set_remote_wake_active(platmod_t* module, uint64_t handle, const bool* value) {
  return prp_error_from_platmod(platmod_property_remote_wake_active_set(module, handle, *value ? 1 : 0));
}

prp_error_enum_t prp_property_get_device_paused(platmod_t* module, uint64_t handle, bool* value) {
  return get_bool(platmod_property_device_paused_get, module, handle, value);
}
prp_error_enum_t prp_property_set_device_paused(platmod_t* module, uint64_t handle, const bool* value) {
  return prp_error_from_platmod(platmod_property_device_paused_set(module, handle, *value ? 1 : 0));
}

// There is no setter to go with this, so the set entry in its table row is null and an attempt to
// set it is answered as not supported.
prp_error_enum_t prp_property_get_exclusive_mode(platmod_t* module, uint64_t handle, bool* value) {
  return get_bool(platmod_property_exclusive_mode_get, module, handle, value);
}

prp_error_enum_t prp_property_get_calibration_id(platmod_t* module, uint64_t handle, uint32_t* value) {
  return get_converted(platmod_property_calibration_id_get, module, handle, [&](uint32_t local) { *value = local; });
}

prp_error_enum_t prp_property_get_calibration_active(platmod_t* module, uint64_t handle, bool* value) {
  return get_bool(platmod_property_calibration_active_get, module, handle, value);
}

// Does not use get_converted(), because the module fills a bare character array: the template
// would deduce a single char and supply room for only one byte.
prp_error_enum_t prp_property_get_device_name(platmod_t* module, uint64_t handle, prp_property_device_name_t* value) {
  char local[PLATMOD_DEVICE_NAME_CAPACITY] = {};
  const platmod_error_t error = platmod_property_device_name_get(module, handle, local);
  // Passing the size of the local buffer keeps the scan inside it even if the module fills it
  // without a terminator.
  if (error == PLATMOD_ERROR_NO_ERROR) copy_text(value->text, local, sizeof local);
  return prp_error_from_platmod(error);
}
prp_error_enum_t prp_property_set_device_name(platmod_t* module, uint64_t handle,
                                              const prp_property_device_name_t* value) {
  // The module holds 63 characters.
  char local[PLATMOD_DEVICE_NAME_CAPACITY];
  // A longer name is shortened without an error, so reading the name back can give a shorter text
  // than the one that was set.
  copy_text(local, value->text, sizeof value->text);
  return prp_error_from_platmod(platmod_property_device_name_set(module, handle, local));
}

prp_error_enum_t prp_property_get_advanced_gaze_output_frequency(platmod_t* module, uint64_t handle, float* value) {
  return get_converted(platmod_property_advanced_gaze_output_frequency_get, module, handle,
                       [&](float local) { *value = local; });
}
prp_error_enum_t prp_property_set_advanced_gaze_output_frequency(platmod_t* module, uint64_t handle,
                                                                 const float* value) {
  return prp_error_from_platmod(platmod_property_advanced_gaze_output_frequency_set(module, handle, *value));
}

prp_error_enum_t prp_property_get_lens_configuration(platmod_t* module, uint64_t handle,
                                                     prp_property_lens_configuration_t* value) {
  return get_whole(platmod_property_lens_configuration_get, module, handle, value);
}
prp_error_enum_t prp_property_set_lens_configuration(platmod_t* module, uint64_t handle,
                                                     const prp_property_lens_configuration_t* value) {
  return set_whole(platmod_property_lens_configuration_set, module, handle, value);
}

prp_error_enum_t prp_property_get_hardware_configuration(platmod_t* module, uint64_t handle,
                                                         prp_property_hardware_configuration_t* value) {
  return get_converted(platmod_property_hardware_configuration_get, module, handle,
                       [&](const platmod_hardware_configuration_t& local) {
                         // Counts index fixed arrays: cut to them.
                         const int cameras = std::clamp(local.camera_count, 0, PRP_HARDWARE_CAMERA_CAPACITY);
                         // A negative count becomes 0 and one that is too large becomes the
                         // capacity. The clamped number is both stored and used as the loop bound,
                         // so the reader never sees a count greater than the number of cameras
                         // filled in.
                         value->camera_count = cameras;
                         // Entries past the count are not written and keep whatever the caller's
                         // record held, so they must not be read.
                         for (int i = 0; i < cameras; ++i) {
                           const platmod_hardware_camera_t& from = local.cameras[i];
                           prp_property_hardware_camera_t& to = value->cameras[i];
                           to.value_1 = from.value_1;
                           to.value_2 = from.value_2;
                           to.value_3 = from.value_3;
                           // Copies the whole source array, so the PRP array must have at least as
                           // many elements. The tail below follows the same rule.
                           std::copy(std::begin(from.parameters), std::end(from.parameters), to.parameters);
                           to.value_4 = from.value_4;
                           to.value_5 = from.value_5;
                           to.value_6 = from.value_6;
                           // Each camera's own count is cut in the same way and stored first,
                           // because the next copy takes its length from the stored number and not
                           // from the module's.
                           to.value_count = std::clamp(from.value_count, 0, PRP_HARDWARE_CAMERA_VALUE_CAPACITY);
                           std::copy(from.values, from.values + to.value_count, to.values);
                           std::copy(std::begin(from.tail), std::end(from.tail), to.tail);
                         }
                         // The loop below reads this stored, clamped count, so the two must stay
                         // in this order.
                         value->point_count = std::clamp(local.point_count, 0, PRP_HARDWARE_POINT_CAPACITY);
                         for (int i = 0; i < value->point_count; ++i)
                           value->points[i] = {local.points[i].x, local.points[i].y, local.points[i].z};
                         // Shifts the module's kind up by one so that 0 is free to mean an unknown
                         // kind: 0, 1 and 2 become 1, 2 and 3, and a kind of 3 or more becomes 0.
                         value->selector = local.kind <= 2 ? static_cast<int32_t>(local.kind) + 1 : 0;
                       });
}

// Combines two module properties in one PRP value. Both reads must succeed before anything is
// written, so a failure of either leaves the caller's value untouched. They are separate module
// calls, so the pair is not one single snapshot.
prp_error_enum_t prp_property_get_face_id_state(platmod_t* module, uint64_t handle,
                                                prp_property_face_id_state_t* value) {
  platmod_face_id_status_t status = 0;
  platmod_error_t error = platmod_property_face_id_status_get(module, handle, &status);
  if (error != PLATMOD_ERROR_NO_ERROR) return prp_error_from_platmod(error);
  platmod_face_id_parameters_t parameters = 0;
  error = platmod_property_face_id_parameters_get(module, handle, &parameters);
  if (error != PLATMOD_ERROR_NO_ERROR) return prp_error_from_platmod(error);
  // Moves the known states 0 to 4 up to 1 to 5 and keeps 0 for any state above 4, so a module
  // status of 3 is reported as 4 and one of 9 as 0.
  value->status = status <= 4 ? static_cast<int32_t>(status) + 1 : 0;
  value->parameters = parameters;
  return PRP_ERROR_ENUM_NO_ERROR;
}

prp_error_enum_t prp_property_get_face_id_parameters(platmod_t* module, uint64_t handle, uint32_t* value) {
  return get_converted(platmod_property_face_id_parameters_get, module, handle,
                       [&](platmod_face_id_parameters_t local) { *value = local; });
}
prp_error_enum_t prp_property_set_face_id_parameters(platmod_t* module, uint64_t handle, const uint32_t* value) {
  // The module setter takes a pointer to its own parameter type, so the value is converted into a
  // local of that type first.
  const platmod_face_id_parameters_t local = *value;
  return prp_error_from_platmod(platmod_property_face_id_parameters_set(module, handle, &local));
}

prp_error_enum_t prp_property_get_track_box_combined_gaze(platmod_t* module, uint64_t handle,
                                                          prp_property_track_box_t* value) {
  return get_whole(platmod_property_track_box_get, module, handle, value);
}

prp_error_enum_t prp_property_get_enabled_eye(platmod_t* module, uint64_t handle, uint32_t* value) {
  // Module 0 left, 1 right, 2 both; PRP 1 left, 2 right, 0 both.
  return get_converted(platmod_property_enabled_eye_get, module, handle, [&](platmod_enabled_eye_t local) {
    // Rotates the numbering by one: 0 gives 1, 1 gives 2, and 2 gives 3 % 3, which is 0. The
    // setter below undoes this mapping, so the two must be changed together.
    if (local <= 2) *value = (local + 1) % 3;
  });
}
prp_error_enum_t prp_property_set_enabled_eye(platmod_t* module, uint64_t handle, const uint32_t* value) {
  // Only 1 and 2 select a single eye. Everything else, which is the regular 0 but also an
  // undefined number such as 7, selects both and is not rejected.
  const platmod_enabled_eye_t eye = *value == 1 ? 0 : *value == 2 ? 1 : 2;
  return prp_error_from_platmod(platmod_property_enabled_eye_set(module, handle, eye));
}

prp_error_enum_t prp_property_get_display_id(platmod_t* module, uint64_t handle, prp_property_display_id_t* value) {
  return get_converted(platmod_property_display_id_get, module, handle, [&](const platmod_display_id_t& local) {
    copy_text(value->text, local.text, sizeof local.text);
  });
}
prp_error_enum_t prp_property_set_display_id(platmod_t* module, uint64_t handle,
                                             const prp_property_display_id_t* value) {
  // A module that cannot tell its display id cannot be given one.
  platmod_display_id_t current{};
  const platmod_error_t error = platmod_property_display_id_get(module, handle, &current);
  // The error of this read is returned as the result of the set, and the module setter is not
  // called. The text that was read is not used; only the success of the call matters.
  if (error != PLATMOD_ERROR_NO_ERROR) return prp_error_from_platmod(error);
  platmod_display_id_t local;
  // The local record starts out uninitialised, which works for its text because copy_text() writes
  // every byte of the target, either with characters or with zeros.
  copy_text(local.text, value->text, sizeof value->text);
  return prp_error_from_platmod(platmod_property_display_id_set(module, handle, &local));
}

prp_error_enum_t prp_property_get_calibration_stimulus_points(platmod_t* module, uint64_t handle,
                                                              prp_property_calibration_stimulus_points_t* value) {
  // The points are copied as one block of bytes, so the elements on both sides must be equally
  // large or every point after the first would be shifted.
  static_assert(sizeof(platmod_stimulus_point_t) == sizeof(prp_property_stimulus_point_t), "nine 32-bit values");
  return get_converted(platmod_property_calibration_stimulus_points_get, module, handle,
                       [&](const platmod_calibration_stimulus_points_t& local) {
                         // Cuts the count to what the PRP array can hold. Both the stored count
                         // and the copy length come from this one number, so they cannot disagree.
                         const uint32_t count = std::min<uint32_t>(local.count, PRP_STIMULUS_POINTS_CAPACITY);
                         value->count = static_cast<int32_t>(count);
                         // The length is the number of points times the size of one element. With
                         // a count of 0 nothing is copied, and points past the count keep their
                         // earlier content.
                         std::memcpy(value->points, local.points, count * sizeof local.points[0]);
                       });
}

prp_error_enum_t prp_property_get_faults(platmod_t* module, uint64_t handle, prp_property_faults_t* value) {
  // A text longer than the PRP field is shortened and still reported as success. Warnings are
  // handled in the same way.
  return get_converted(platmod_property_faults_get, module, handle,
                       [&](const platmod_faults_t& local) { copy_text(value->text, local.text, sizeof local.text); });
}

prp_error_enum_t prp_property_get_warnings(platmod_t* module, uint64_t handle, prp_property_warnings_t* value) {
  return get_converted(platmod_property_warnings_get, module, handle,
                       [&](const platmod_warnings_t& local) { copy_text(value->text, local.text, sizeof local.text); });
}

prp_error_enum_t prp_property_get_lens_configuration_extended(platmod_t* module, uint64_t handle,
                                                              prp_property_lens_configuration_extended_t* value) {
  return get_whole(platmod_property_lens_configuration_extended_get, module, handle, value);
}
prp_error_enum_t prp_property_set_lens_configuration_extended(platmod_t* module, uint64_t handle,
                                                              const prp_property_lens_configuration_extended_t* value) {
  return set_whole(platmod_property_lens_configuration_extended_set, module, handle, value);
}

// Write-only here: the table row has no getter. The path is cut to the module's capacity with its
// terminator before it is handed over.
prp_error_enum_t prp_property_set_remote_camera_device_path(platmod_t* module, uint64_t handle,
                                                            const prp_property_remote_camera_device_path_t* value) {
  char local[PLATMOD_REMOTE_CAMERA_PATH_CAPACITY];
  copy_text(local, value->text, sizeof value->text);
  return prp_error_from_platmod(platmod_property_remote_camera_set(module, handle, local));
}

namespace {

// One row ties a property number to its two directions. A null function marks a direction that is
// not offered, and the entry points below turn that into NOT_SUPPORTED.
struct property_adapter_t {
  prp_property_enum_t property;
  // Takes the whole union, so that functions with different value types fit one signature; each
  // row picks its own member.
  prp_error_enum_t (*get)(platmod_t*, uint64_t, prp_property_union_t*);
  prp_error_enum_t (*set)(platmod_t*, uint64_t, const prp_property_union_t*);
};

// Builds a lambda without captures, which converts to the plain function pointer the row needs.
// The first argument names the union member and the second completes the function name, so a
// member whose type does not match that function fails to compile.
#define PRIS_GET(member, name) \
  [](platmod_t* m, uint64_t h, prp_property_union_t* v) { return prp_property_get_##name(m, h, &v->member); }
#define PRIS_SET(member, name) \
  [](platmod_t* m, uint64_t h, const prp_property_union_t* v) { return prp_property_set_##name(m, h, &v->member); }

// Serving a new property takes a row here and its number on the matching list in the dispatcher,
// because requests are filtered there before they get this far. Each property has one row, as the
// search stops at the first match.
const property_adapter_t kAdapters[] = {
    {PRP_PROPERTY_ENUM_DISPLAY_AREA, PRIS_GET(display_area, display_area), PRIS_SET(display_area, display_area)},
    {PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, PRIS_GET(power_save_active, power_save_active),
     PRIS_SET(power_save_active, power_save_active)},
    {PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, PRIS_GET(remote_wake_active, remote_wake_active),
     PRIS_SET(remote_wake_active, remote_wake_active)},
    {PRP_PROPERTY_ENUM_DEVICE_PAUSED, PRIS_GET(device_paused, device_paused), PRIS_SET(device_paused, device_paused)},
    {PRP_PROPERTY_ENUM_EXCLUSIVE_MODE, PRIS_GET(exclusive_mode, exclusive_mode), nullptr},
    {PRP_PROPERTY_ENUM_CALIBRATION_ID, PRIS_GET(calibration_id, calibration_id), nullptr},
    {PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE, PRIS_GET(calibration_active, calibration_active), nullptr},
    {PRP_PROPERTY_ENUM_DEVICE_NAME, PRIS_GET(device_name, device_name), PRIS_SET(device_name, device_name)},
    {PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
     PRIS_GET(advanced_gaze_output_frequency, advanced_gaze_output_frequency),
     PRIS_SET(advanced_gaze_output_frequency, advanced_gaze_output_frequency)},
    {PRP_PROPERTY_ENUM_LENS_CONFIGURATION, PRIS_GET(lens_configuration, lens_configuration),
     PRIS_SET(lens_configuration, lens_configuration)},
    {PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION, PRIS_GET(hardware_configuration, hardware_configuration), nullptr},
    {PRP_PROPERTY_ENUM_FACE_ID_STATE, PRIS_GET(face_id_state, face_id_state), nullptr},
    {PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, PRIS_GET(face_id_parameters, face_id_parameters),
     PRIS_SET(face_id_parameters, face_id_parameters)},
    {PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE, PRIS_GET(track_box_combined_gaze, track_box_combined_gaze), nullptr},
    {PRP_PROPERTY_ENUM_ENABLED_EYE, PRIS_GET(enabled_eye, enabled_eye), PRIS_SET(enabled_eye, enabled_eye)},
    {PRP_PROPERTY_ENUM_DISPLAY_ID, PRIS_GET(display_id, display_id), PRIS_SET(display_id, display_id)},
    {PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS,
     PRIS_GET(calibration_stimulus_points, calibration_stimulus_points), nullptr},
    {PRP_PROPERTY_ENUM_FAULTS, PRIS_GET(faults, faults), nullptr},
    {PRP_PROPERTY_ENUM_WARNINGS, PRIS_GET(warnings, warnings), nullptr},
    {PRP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED, PRIS_GET(lens_configuration_extended, lens_configuration_extended),
     PRIS_SET(lens_configuration_extended, lens_configuration_extended)},
    {PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH, nullptr,
     PRIS_SET(remote_camera_device_path, remote_camera_device_path)},
};

#undef PRIS_GET
#undef PRIS_SET

// Searches by the property number, so the order of the rows does not matter. Returns nullptr for a
// property without a row; otherwise the pointer refers to the constant table and stays valid.
const property_adapter_t* adapter_of(prp_property_enum_t property) {
  for (const property_adapter_t& adapter : kAdapters)
    if (adapter.property == property) return &adapter;
  return nullptr;
}

}  // namespace

// The entry point for reading. The value must point to the union itself, as the row selects the
// member to fill, and the caller has to read that same member afterwards.
prp_error_enum_t prp_property_get(platmod_t* module, uint64_t handle, prp_property_enum_t property,
                                  prp_property_union_t* value) {
  const property_adapter_t* adapter = adapter_of(property);
  // An unknown property, a row without a getter and a null value all give the same answer, and in
  // each case the module is not called. REMOTE_CAMERA_DEVICE_PATH, for example, is found but has
  // no getter, so it ends here.
  if (!adapter || !adapter->get || !value) return PRP_ERROR_ENUM_NOT_SUPPORTED;
  return adapter->get(module, handle, value);
}

prp_error_enum_t prp_property_set(platmod_t* module, uint64_t handle, prp_property_enum_t property,
                                  const prp_property_union_t* value) {
  const property_adapter_t* adapter = adapter_of(property);
  // The mirror case for writing: EXCLUSIVE_MODE has a row but no setter, so a set is refused here
  // while a get goes through. The null test also covers the typed setters, which dereference their
  // value directly.
  if (!adapter || !adapter->set || !value) return PRP_ERROR_ENUM_NOT_SUPPORTED;
  return adapter->set(module, handle, value);
}

}  // namespace pris
