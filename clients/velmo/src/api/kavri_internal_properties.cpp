// The internal interface's device properties: power save, remote wake,
// pausing, hardware configuration, face identification, combined-gaze track
// box, field of use, the property subscriptions and the remote cameras. Each
// is a thin wrapper over the generic property operations; its own checks come
// first and every failure is logged once more in its own name.
#include <cstring>

#include "kavri/kavri_internal.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/api/property_enumeration.h"
#include "clients/velmo/src/api/subscription_wrapper.h"
#include "clients/velmo/src/core/hardware_configuration.h"
#include "clients/velmo/src/core/notification_receiver.h"
namespace {

// The box of a device that has no combined-gaze track box of its own.
constexpr kavri_track_box_t kDefaultCombinedGazeTrackBox = {{
    {150, 100, 450},
    {-150, 100, 450},
    {-150, -100, 450},
    {150, -100, 450},
    {275, 200, 900},
    {-275, 200, 900},
    {-275, -200, 900},
    {275, -200, 900},
}};

// A failed own check: logged where it failed and once more as the
// operation's result, as every internal operation does.
kavri_error_t refuse_null(kavri_device_t* device, const char* function) {
  // Without a device there is no `api` to log through, so this one failure is returned silently.
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  INTERNAL_LOG_FAILURE_IN(device->api, string_from_kavri_error(KAVRI_ERROR_INVALID_PARAMETER),
                          KAVRI_ERROR_INVALID_PARAMETER, function);
  // `function` is the __func__ of the public caller, so the log shows that name and not this
  // helper's.
  return wrapper_result(device, KAVRI_ERROR_INVALID_PARAMETER, function);
}

// The pointer to member chooses which union member receives the flag. It has to belong to
// `property`; the compiler accepts any bool member, so a wrong pairing would build and write the
// flag under another meaning. Pausing, for example, passes PRP_PROPERTY_ENUM_DEVICE_PAUSED
// together with `device_paused` and true.
kavri_error_t write_flag(kavri_device_t* device, prp_property_enum_t property, bool prp_property_union_t::*member,
                         bool flag, const char* function) {
  prp_property_union_t value{};
  value.*member = flag;
  return wrapper_result(device, kavri_property_set(device, property, &value), function);
}

// `out` travels as an untyped pointer and `conversion` casts it back, so both must be written for
// the same type. The conversions below are lambdas without captures, because only those turn into
// the plain function pointer expected here.
kavri_error_t read_property(kavri_device_t* device, prp_property_enum_t property, void* out,
                            prp_client_property_receiver_t conversion, const char* function) {
  return wrapper_result(device, kavri_property_get(device, property, conversion, out), function);
}

// At most `capacity` - 1 characters of a text field, measured within it, and a zero.
template <size_t Out, size_t In>
void copy_field(char (&out)[Out], const char (&in)[In]) {
  // The limit is the smaller of both capacities less one. With Out = 4 and In = 8, "camera" is
  // measured to 3 characters and becomes "cam" with the zero at index 3. An unterminated source is
  // never read past its field, but then its last character is dropped too.
  const size_t length = strnlen(in, (In < Out ? In : Out) - 1);
  std::memcpy(out, in, length);
  out[length] = '\0';
}

// Built on the stack, the texts terminated within their fields.
void deliver_camera(const prp_enumerable_property_union_t& element, kavri_remote_camera_receiver_t to,
                    void* user_data) {
  // The union carries no tag, so this reading is right only for elements of the remote camera
  // property. The enumeration at the end of the file is the one place that uses this function, and
  // it asks for that property.
  const prp_enumerable_remote_camera_t& in = element.remote_camera;
  kavri_remote_camera_t camera{};
  camera.id = in.id;
  copy_field(camera.name, in.name);
  copy_field(camera.device_path, in.device_path);
  // Whatever counts as true arrives as exactly 1, so receivers can compare the field with 1.
  camera.flag = in.flag ? 1 : 0;
  // The record lives until this function returns. A receiver that wants to keep a name or path
  // must copy the characters and not the pointer.
  to(&camera, user_data);
}

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_power_save_activate(kavri_device_t* device) KAVRI_NOEXCEPT {
  // Activating and deactivating write the same property with opposite values. There is no counter:
  // one deactivation undoes any number of activations.
  return write_flag(device, PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, &prp_property_union_t::power_save_active, true,
                    __func__);
}
KAVRI_EXPORT kavri_error_t kavri_power_save_deactivate(kavri_device_t* device) KAVRI_NOEXCEPT {
  return write_flag(device, PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, &prp_property_union_t::power_save_active, false,
                    __func__);
}
KAVRI_EXPORT kavri_error_t kavri_remote_wake_activate(kavri_device_t* device) KAVRI_NOEXCEPT {
  // Property and member change together here; a copy of this wrapper must replace both.
  return write_flag(device, PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, &prp_property_union_t::remote_wake_active, true,
                    __func__);
}
KAVRI_EXPORT kavri_error_t kavri_remote_wake_deactivate(kavri_device_t* device) KAVRI_NOEXCEPT {
  return write_flag(device, PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, &prp_property_union_t::remote_wake_active, false,
                    __func__);
}
KAVRI_EXPORT kavri_error_t kavri_pause_device(kavri_device_t* device) KAVRI_NOEXCEPT {
  // Pausing and resuming are one flag. The current value is not read first, so pausing twice
  // simply writes true twice.
  return write_flag(device, PRP_PROPERTY_ENUM_DEVICE_PAUSED, &prp_property_union_t::device_paused, true, __func__);
}
KAVRI_EXPORT kavri_error_t kavri_resume_device(kavri_device_t* device) KAVRI_NOEXCEPT {
  return write_flag(device, PRP_PROPERTY_ENUM_DEVICE_PAUSED, &prp_property_union_t::device_paused, false, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_set_face_id_parameters(kavri_device_t* device,
                                                        const kavri_face_id_parameters_t* parameters) KAVRI_NOEXCEPT {
  // This must come before `parameters->value` is read. A null device together with null parameters
  // is handled inside refuse_null.
  if (!parameters) return refuse_null(device, __func__);
  prp_property_union_t value{};
  value.face_id_parameters = parameters->value;
  return wrapper_result(device, kavri_property_set(device, PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, &value), __func__);
}

KAVRI_EXPORT kavri_error_t kavri_remote_camera_set(kavri_device_t* device, const char* path) KAVRI_NOEXCEPT {
  // strnlen below would read through a null path, so the check has to stand first.
  if (!path) return refuse_null(device, __func__);
  prp_property_union_t value{};
  // A reference to the array keeps its type, so `sizeof text` is the capacity of the field. With a
  // plain pointer it would be the size of the pointer and cut the path after a few characters.
  char(&text)[PRP_PROPERTY_DEVICE_PATH_CAPACITY] = value.remote_camera_device_path.text;
  // One place is kept for the zero. A path that does not fit is shortened without an error, and an
  // empty path is still written, as an empty text.
  const size_t length = strnlen(path, sizeof text - 1);
  std::memcpy(text, path, length);
  text[length] = '\0';
  return wrapper_result(device, kavri_property_set(device, PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH, &value),
                        __func__);
}

KAVRI_EXPORT kavri_error_t kavri_hardware_configuration_get(kavri_device_t* device,
                                                            kavri_hardware_configuration_t* configuration) KAVRI_NOEXCEPT {
  // The converting lambda gets the caller's structure back through `out`; its type must stay the
  // one that `configuration` points to.
  return read_property(
      device, PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION, configuration,
      [](const prp_property_union_t* value, void* out) {
        get_kavri_hardware_configuration_from_prp_hardware_configuration(
            static_cast<kavri_hardware_configuration_t*>(out), &value->hardware_configuration);
      },
      __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_face_id_state(kavri_device_t* device, kavri_face_id_state_t* state) KAVRI_NOEXCEPT {
  return read_property(
      device, PRP_PROPERTY_ENUM_FACE_ID_STATE, state,
      [](const prp_property_union_t* value, void* out) {
        *static_cast<kavri_face_id_state_t*>(out) = kavri_face_id_state_from_prp(value->face_id_state);
      },
      __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_face_id_parameters(kavri_device_t* device,
                                                        kavri_face_id_parameters_t* parameters) KAVRI_NOEXCEPT {
  return read_property(
      device, PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, parameters,
      [](const prp_property_union_t* value, void* out) {
        // The parameters are one value on both sides, so reading is the mirror of the assignment
        // in kavri_set_face_id_parameters.
        static_cast<kavri_face_id_parameters_t*>(out)->value = value->face_id_parameters;
      },
      __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_combined_gaze_hid_track_box(kavri_device_t* device, kavri_track_box_t* box) KAVRI_NOEXCEPT {
  // The generic read is called directly, not through read_property, because "not supported" must
  // become a success here before wrapper_result could log it under this function's name.
  const kavri_error_t result = kavri_property_get(
      device, PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE,
      [](const prp_property_union_t* value, void* out) {
        auto* points = static_cast<kavri_track_box_t*>(out)->points;
        // The corners keep their order and only change from named coordinates to an array: corner
        // 0 of the default box, for instance, is x 150, y 100, z 450. In that default the first
        // four corners lie at z 450 and the last four at z 900.
        for (int i = 0; i < 8; ++i) {
          const prp_property_point3_t& p = value->track_box_combined_gaze.points[i];
          points[i][0] = p.x;
          points[i][1] = p.y;
          points[i][2] = p.z;
        }
      },
      box);
  // Not offered, or refused by the runtime: the generic read logged that already.
  if (result == KAVRI_ERROR_NOT_SUPPORTED) {
    *box = kDefaultCombinedGazeTrackBox;
    // The default counts as a full answer, so the caller cannot tell from the result whether the
    // box came from the device.
    return KAVRI_ERROR_NO_ERROR;
  }
  // Any other failure is passed on and does not get the default, so a lost connection is not
  // mistaken for a missing property.
  return wrapper_result(device, result, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_field_of_use(kavri_device_t* device, kavri_field_of_use_t* field_of_use) KAVRI_NOEXCEPT {
  return read_property(
      device, PRP_PROPERTY_ENUM_FIELD_OF_USE, field_of_use,
      [](const prp_property_union_t* value, void* out) {
        // The values 0 and 1 both come out as interactive and 2 as analytical. The range test
        // stands before the write because the conversion has no way to return an error.
        const uint32_t prp = value->field_of_use;
        if (prp > 2) return;  // not a field of use: the caller's value stays
        *static_cast<kavri_field_of_use_t*>(out) =
            prp == 2 ? KAVRI_FIELD_OF_USE_ANALYTICAL : KAVRI_FIELD_OF_USE_INTERACTIVE;
      },
      __func__);
}

// A subscribe and unsubscribe pair over one property's notification.
#define PROPERTY_PAIR(name, property, callback_type)                                                                 \
  KAVRI_EXPORT kavri_error_t kavri_##name##_subscribe(kavri_device_t* device, callback_type callback,                \
                                                      void* user_data) KAVRI_NOEXCEPT {                              \
    return wrapper_result(device, kavri_property_subscribe(device, property, generic_callback(callback), user_data), \
                          __func__);                                                                                 \
  }                                                                                                                  \
  KAVRI_EXPORT kavri_error_t kavri_##name##_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT {                     \
    return wrapper_result(device, kavri_property_unsubscribe(device, property), __func__);                           \
  }

// Each line defines two public functions, here kavri_face_id_state_subscribe and
// kavri_face_id_state_unsubscribe. generic_callback erases the callback's type, so the compiler
// cannot notice a callback type that does not fit the property. Unsubscribing names the device and
// the property alone; the callback is not needed to find the subscription.
PROPERTY_PAIR(face_id_state, PRP_PROPERTY_ENUM_FACE_ID_STATE, kavri_face_id_state_callback_t)
PROPERTY_PAIR(face_id_parameters, PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, kavri_face_id_parameters_callback_t)
PROPERTY_PAIR(field_of_use, PRP_PROPERTY_ENUM_FIELD_OF_USE, kavri_field_of_use_callback_t)
PROPERTY_PAIR(presence, PRP_PROPERTY_ENUM_PRESENCE, kavri_timed_state_callback_t)
PROPERTY_PAIR(faults, PRP_PROPERTY_ENUM_FAULTS, kavri_text_receiver_t)
PROPERTY_PAIR(warnings, PRP_PROPERTY_ENUM_WARNINGS, kavri_text_receiver_t)
PROPERTY_PAIR(ambient_light_level, PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL, kavri_timed_state_callback_t)
PROPERTY_PAIR(remote_camera_listener, PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER, kavri_remote_camera_listener_callback_t)

KAVRI_EXPORT kavri_error_t kavri_remote_cameras_enumerate(kavri_device_t* device,
                                                          kavri_remote_camera_receiver_t callback, void* user_data) KAVRI_NOEXCEPT {
  // The conversion is a template argument, so it is fixed at compile time, and the application's
  // callback is what deliver_camera receives as `to`. The arguments are not checked here but
  // passed on with this function's name.
  return enumerate_property<deliver_camera>(__func__, device, PRP_PROPERTY_ENUM_REMOTE_CAMERA, callback, user_data);
}
