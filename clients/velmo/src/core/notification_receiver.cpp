// Property changes → per-property callbacks and public notifications.
#include "clients/velmo/src/core/notification_receiver.h"

#include <cstring>

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/enabled_eye_map.h"
#include "kavri/kavri_streams.h"

namespace {

// Shifts a device timestamp by the current time-sync offset: 1,000 with an offset of 250 gives
// 1,250. The relaxed atomic load reads the offset whole without taking a lock, but orders no other
// memory access.
int64_t host_time(const kavri_device_t* device, int64_t device_time) {
  return device_time + __atomic_load_n(&device->timesync.offset, __ATOMIC_RELAXED);
}

// At most 511 characters and a terminating zero, never read past the source's capacity.
void copy_text(char (&out)[512], const char* text, size_t capacity) {
  // The smaller of the two limits bounds the scan, so a source without a terminator is still read
  // only within its field. A full 512-byte field gives 511 characters and the zero in out[511].
  const size_t length = strnlen(text, capacity < 511 ? capacity : 511);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// Passes 1 and 2 through and turns every other value into 0, so an unknown state never reaches the
// application.
uint32_t three_states(uint32_t value) { return value == 1 || value == 2 ? value : 0; }

// Calls the property's callback, if set, with the arguments under the callback mutex.
template <typename... Args>
void call_property(kavri_device_t* device, prp_property_enum_t property, Args... args) {
  // Held from reading the slot until the callback returns, so function and user data are read as a
  // pair, and another thread that needs this mutex waits for the callback to finish.
  DeviceLock lock(device->callback_mutex);
  const kavri_callback_slot_t& slot = device->callbacks.properties[property];
  if (!slot.function) return;
  // The function type is deduced from the arguments, with the user data added last. Changing an
  // argument's type in to_property_callback therefore changes the signature called here, and it
  // must match the one the application's function was written with.
  reinterpret_cast<void (*)(Args..., void*)>(slot.function)(args..., slot.user_data);
}

// Converts the value to the form the property's callback takes, then calls it through
// call_property. Records and texts are passed as pointers to locals, so they are valid only during
// the callback.
void to_property_callback(const prp_property_notification_t& n, kavri_device_t* device) {
  const prp_property_union_t& v = n.value;
  switch (n.property) {
    case PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
      return call_property(device, n.property, v.advanced_gaze_output_frequency);
    case PRP_PROPERTY_ENUM_USER_PRESENCE: {
      const uint32_t p = v.user_presence.value;
      // Shifts the known states down by one: 2 becomes 1, 3 becomes 2, and anything else becomes
      // 0.
      const uint32_t status = p == 2 ? 1 : p == 3 ? 2 : 0;
      return call_property(device, n.property, status, host_time(device, v.user_presence.timestamp));
    }
    case PRP_PROPERTY_ENUM_FACE_ID_STATE: {
      const kavri_face_id_state_t state = kavri_face_id_state_from_prp(v.face_id_state);
      return call_property(device, n.property, &state);
    }
    case PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS: {
      const kavri_face_id_parameters_t parameters{v.face_id_parameters};
      return call_property(device, n.property, &parameters);
    }
    case PRP_PROPERTY_ENUM_FIELD_OF_USE:
      // Only 2 means analytical; any other value is reported as interactive.
      return call_property(device, n.property, v.field_of_use == 2 ? KAVRI_FIELD_OF_USE_ANALYTICAL
                                                                   : KAVRI_FIELD_OF_USE_INTERACTIVE);
    case PRP_PROPERTY_ENUM_DISPLAY_ID: {
      char text[sizeof v.display_id.text];
      std::memcpy(text, v.display_id.text, sizeof text);
      // Forces a terminator into the last byte, so a text that fills the whole field loses its
      // final character.
      text[sizeof text - 1] = '\0';
      return call_property(device, n.property, static_cast<const char*>(text));
    }
    case PRP_PROPERTY_ENUM_FAULTS:
    case PRP_PROPERTY_ENUM_WARNINGS: {
      char text[512];
      // Warnings are read through the faults member too, so both texts must keep the same place
      // and size in the union.
      copy_text(text, v.faults.text, sizeof v.faults.text);
      return call_property(device, n.property, static_cast<const char*>(text));
    }
    case PRP_PROPERTY_ENUM_PRESENCE:
    case PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL: {
      // Both properties are read through the presence member, so its timestamp and value must line
      // up with those of the ambient light level.
      const kavri_timed_state_t state{host_time(device, v.presence.timestamp), three_states(v.presence.value)};
      return call_property(device, n.property, &state);
    }
    // Carries no value: the callback receives only its user data.
    case PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER: return call_property(device, n.property);
    default: return;
  }
}

// Fills the notification of a property of the table; false for any other.
bool build_notification(const prp_property_notification_t& n, kavri_notification_t* out) {
  const prp_property_union_t& v = n.value;
  // Shared by the on/off properties; the value type is set along with the union member it
  // describes.
  auto state = [out](uint32_t type, bool value) {
    out->type = type;
    out->value_type = KAVRI_NOTIFICATION_VALUE_TYPE_STATE;
    out->value.state = value ? 1 : 0;
  };
  switch (n.property) {
    case PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE:
      state(KAVRI_NOTIFICATION_TYPE_CALIBRATION_STATE_CHANGED, v.calibration_active);
      return true;
    case PRP_PROPERTY_ENUM_EXCLUSIVE_MODE:
      state(KAVRI_NOTIFICATION_TYPE_EXCLUSIVE_MODE_STATE_CHANGED, v.exclusive_mode);
      return true;
    case PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE:
      state(KAVRI_NOTIFICATION_TYPE_POWER_SAVE_STATE_CHANGED, v.power_save_active);
      return true;
    case PRP_PROPERTY_ENUM_DEVICE_PAUSED:
      state(KAVRI_NOTIFICATION_TYPE_DEVICE_PAUSED_STATE_CHANGED, v.device_paused);
      return true;
    case PRP_PROPERTY_ENUM_DISPLAY_AREA:
      out->type = KAVRI_NOTIFICATION_TYPE_DISPLAY_AREA_CHANGED;
      out->value_type = KAVRI_NOTIFICATION_VALUE_TYPE_DISPLAY_AREA;
      static_assert(sizeof out->value.display_area == sizeof v.display_area, "nine floats on both sides");
      // Copied as raw bytes, so the floats must also stand in the same order on both sides; the
      // assertion above checks only the size.
      std::memcpy(&out->value.display_area, &v.display_area, sizeof v.display_area);
      return true;
    case PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
      out->type = KAVRI_NOTIFICATION_TYPE_FRAMERATE_CHANGED;
      out->value_type = KAVRI_NOTIFICATION_VALUE_TYPE_FLOAT;
      out->value.float_value = v.advanced_gaze_output_frequency;
      return true;
    case PRP_PROPERTY_ENUM_CALIBRATION_ID:
      out->type = KAVRI_NOTIFICATION_TYPE_CALIBRATION_ID_CHANGED;
      out->value_type = KAVRI_NOTIFICATION_VALUE_TYPE_UINT;
      out->value.uint_value = v.calibration_id;
      return true;
    case PRP_PROPERTY_ENUM_ENABLED_EYE:
      out->type = KAVRI_NOTIFICATION_TYPE_ENABLED_EYE_CHANGED;
      out->value_type = KAVRI_NOTIFICATION_VALUE_TYPE_ENABLED_EYE;
      // Translated from the protocol's eye value to the public one, unlike the calibration ID
      // above, which is passed on as it is.
      out->value.enabled_eye = enabled_eye_from_prp_eye_or_both(v.enabled_eye);
      return true;
    case PRP_PROPERTY_ENUM_FAULTS:
    case PRP_PROPERTY_ENUM_WARNINGS:
      out->type = n.property == PRP_PROPERTY_ENUM_FAULTS ? KAVRI_NOTIFICATION_TYPE_FAULTS_CHANGED
                                                         : KAVRI_NOTIFICATION_TYPE_WARNINGS_CHANGED;
      out->value_type = KAVRI_NOTIFICATION_VALUE_TYPE_STRING;
      copy_text(out->value.string, v.faults.text, sizeof v.faults.text);
      return true;
#if KAVRI_LEAN
    case PRP_PROPERTY_ENUM_FACE_TYPE:
      // A property of the lean library's devices; its name is at most 63 characters.
      out->type = KAVRI_NOTIFICATION_TYPE_FACE_TYPE_CHANGED;
      out->value_type = KAVRI_NOTIFICATION_VALUE_TYPE_STRING;
      // Leaving out the field's last byte holds the copy to the length limit even when the text
      // has no terminator.
      copy_text(out->value.string, v.face_type.text, sizeof v.face_type.text - 1);
      return true;
#endif
    default: return false;
  }
}

// Builds the notification before taking the mutex, so a property without a public notification
// costs no lock. It starts zeroed and lives on the stack, so the callback must copy what it wants
// to keep.
void to_notifications(const prp_property_notification_t& n, kavri_device_t* device) {
  kavri_notification_t notification{};
  if (!build_notification(n, &notification)) return;
  DeviceLock lock(device->callback_mutex);
  const kavri_callback_slot_t& slot = device->callbacks.notifications;
  if (!slot.function) return;
  reinterpret_cast<kavri_notifications_callback_t>(slot.function)(&notification, slot.user_data);
}

}  // namespace

// Calls the property's callback first, then the notifications callback, each with its own locking
// of the callback mutex.
void receive_notification_prp(const prp_property_notification_t* notification, bool to_property, bool to_notification,
                              kavri_device_t* device) {
  if (!notification || !device) return;
  // The property indexes the table of callback slots in call_property, so a value out of range
  // must stop here.
  if (notification->property <= PRP_PROPERTY_ENUM_INVALID || notification->property >= PRP_PROPERTYCOUNT) return;
  if (to_property) to_property_callback(*notification, device);
  if (to_notification) to_notifications(*notification, device);
}

// The untyped pointer must be the kavri_device_t itself, as it is cast back without a check.
void receive_notification_prp(const prp_property_notification_t* notification, void* device) {
  receive_notification_prp(notification, true, true, static_cast<kavri_device_t*>(device));
}

kavri_face_id_state_t kavri_face_id_state_from_prp(const prp_property_face_id_state_t& value) {
  const int32_t s = value.status;
  // The range test keeps unknown states from becoming new public ones: 5 gives 4, but 6 gives 0
  // and not 5.
  return kavri_face_id_state_t{s >= 2 && s <= 5 ? s - 1 : 0, kavri_face_id_parameters_t{value.parameters}};
}
