// The checked calls on one eye tracker's settings: gaze output frequency, eye
// tracking mode, device name, state texts and mounting geometry. The device
// work runs on the tracker's task thread while the caller waits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kavri/kavri_config.h"
#include "kavri/kavri_orv_settings.h"
#include "kavri/kavri_subscriptions.h"
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"

namespace {

constexpr int kNameSize = KAVRI_ORV_NAME_SIZE;
// Raised on "QV511" trackers after a new gaze output frequency is set.
constexpr int kFrequencyChangedNotification = KAVRI_ORV_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED;

int ve(kavri_error_t error) { return convert_ve_error_code(error); }

// One receiver for the frequency and mode listings: fills what fits, counts
// every element, and turns sticky 15 once an element does not fit.
struct listing_t {
  void* array;
  int capacity;
  int* count;
  int status;
};

bool listing_slot(listing_t* listing) {
  const bool fits =
      listing->status != KAVRI_ORV_STATUS_BUFFER_TOO_SMALL && *listing->count < listing->capacity && listing->array;
  if (!fits && listing->array) listing->status = KAVRI_ORV_STATUS_BUFFER_TOO_SMALL;
  return fits;
}

void receive_frequency(float frequency, void* user_data) {
  auto* listing = static_cast<listing_t*>(user_data);
  if (listing_slot(listing)) static_cast<float*>(listing->array)[*listing->count] = frequency;
  ++*listing->count;
}

void receive_mode(const char* name, void* user_data) {
  auto* listing = static_cast<listing_t*>(user_data);
  if (listing_slot(listing))
    std::snprintf(static_cast<char*>(listing->array) + static_cast<size_t>(*listing->count) * kNameSize, kNameSize,
                  "%s", name);
  ++*listing->count;
}

int listing_result(const listing_t& listing, kavri_error_t error) {
  return listing.status == KAVRI_ORV_STATUS_BUFFER_TOO_SMALL ? listing.status : ve(error);
}

bool face_types(kavri_device_t* device) {
  kavri_supported_t supported = KAVRI_NOT_SUPPORTED;
  return kavri_capability_supported(device, KAVRI_CAPABILITY_FACE_TYPE, &supported) == KAVRI_ERROR_NO_ERROR &&
         supported == KAVRI_SUPPORTED;
}

int list_modes(kavri_device_t* device, char* array, int capacity, int* count) {
  *count = 0;
  listing_t listing{array, capacity, count, KAVRI_ORV_STATUS_OK};
  if (face_types(device)) return listing_result(listing, kavri_enumerate_face_types(device, receive_mode, &listing));
  const kavri_error_t error = kavri_enumerate_illumination_modes(device, receive_mode, &listing);
  if (error != KAVRI_ERROR_NOT_SUPPORTED) return listing_result(listing, error);
  // Without illumination modes the device has the one mode "Default".
  *count = 1;
  if (!array) return KAVRI_ORV_STATUS_OK;
  if (capacity <= 0) return KAVRI_ORV_STATUS_BUFFER_TOO_SMALL;
  std::snprintf(array, kNameSize, "%s", "Default");
  return KAVRI_ORV_STATUS_OK;
}

int read_mode(kavri_device_t* device, char* name) {
  if (face_types(device)) return ve(kavri_get_face_type(device, name));
  const kavri_error_t error = kavri_get_illumination_mode(device, name);
  if (error != KAVRI_ERROR_NOT_SUPPORTED) return ve(error);
  std::snprintf(name, kNameSize, "%s", "Default");
  return KAVRI_ORV_STATUS_OK;
}

int set_mode(kavri_device_t* device, const char* name) {
  if (!name) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  char present[kNameSize] = {};
  if (const int status = read_mode(device, present)) return status;
  if (std::strcmp(present, name) == 0) return KAVRI_ORV_STATUS_OK;
  char few[3][kNameSize] = {};
  char* modes = few[0];
  int count = 0;
  int status = list_modes(device, modes, 3, &count);
  if (status == KAVRI_ORV_STATUS_BUFFER_TOO_SMALL) {
    modes = static_cast<char*>(std::calloc(static_cast<size_t>(count), kNameSize));
    if (!modes) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
    const int wanted = count;
    status = list_modes(device, modes, wanted, &count);
    if (count > wanted) count = wanted;
  }
  bool found = false;
  for (int i = 0; status == KAVRI_ORV_STATUS_OK && i < count && !found; ++i)
    found = std::strncmp(modes + static_cast<size_t>(i) * kNameSize, name, kNameSize) == 0;
  if (modes != few[0]) std::free(modes);
  if (status != KAVRI_ORV_STATUS_OK) return status;
  if (!found) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return ve(face_types(device) ? kavri_set_face_type(device, name) : kavri_set_illumination_mode(device, name));
}

struct frequency_call_t {
  float frequency;
};

int set_frequency(KavriOrvEyeTracker* tracker, kavri_device_t** device, void* user_data) {
  const float frequency = static_cast<frequency_call_t*>(user_data)->frequency;
  float present = 0.0f;
  if (const int status = ve(kavri_get_output_frequency(*device, &present))) return status;
  if (present == frequency) return KAVRI_ORV_STATUS_OK;
  // The tracker's own copy: on its task thread the tracker is alive, also
  // while termination has already taken it out of the cache.
  char serial[EYETRACKER_PROPERTY_SIZE] = {};
  eyetracker_get_property(tracker, EYETRACKER_SERIAL_NUMBER, serial);
  const int status = ve(kavri_set_output_frequency(*device, frequency));
  if (status == KAVRI_ORV_STATUS_OK && std::strncmp(serial, "QV511", 5) == 0) {
    KavriOrvNotification notification{};
    notification.notification_type = kFrequencyChangedNotification;
    notification.value.gaze_output_frequency = frequency;
    report_notification(tracker, notification);
  }
  return status;
}

int set_name(KavriOrvEyeTracker* tracker, kavri_device_t** device, void* user_data) {
  const char* name = static_cast<const char*>(user_data);
  char present[kNameSize] = {};
  if (const int status = ve(kavri_get_device_name(*device, present))) return status;
  present[kNameSize - 1] = '\0';
  if (std::strcmp(present, name) == 0) return KAVRI_ORV_STATUS_OK;
  if (const int status = ve(kavri_set_device_name(*device, name))) return status;
  char after[kNameSize] = {};
  if (const int status = ve(kavri_get_device_name(*device, after))) return status;
  after[kNameSize - 1] = '\0';
  // A name the device did not take is picked up by the next connection check.
  if (std::strcmp(after, name) == 0) eyetracker_set_device_name(tracker, name);
  return KAVRI_ORV_STATUS_OK;
}

struct listing_call_t {
  void* array;
  int capacity;
  int* count;
};

struct state_call_t {
  int kind;
  char* text;
};

int not_initialized() { return kavri_orv_is_initialized() ? 0 : KAVRI_ORV_STATUS_NOT_INITIALIZED; }

}  // namespace

KAVRI_EXPORT int kavri_orv_get_all_gaze_output_frequencies(KavriOrvEyeTracker* tracker, float* frequencies,
                                                           int capacity, int* count) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 1, count)) return status;
  *count = 0;
  listing_call_t call{frequencies, capacity, count};
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        auto* call = static_cast<listing_call_t*>(data);
        *call->count = 0;
        listing_t listing{call->array, call->capacity, call->count, KAVRI_ORV_STATUS_OK};
        return listing_result(listing, kavri_enumerate_output_frequencies(*device, receive_frequency, &listing));
      },
      &call, 1);
}

KAVRI_EXPORT int kavri_orv_get_gaze_output_frequency(KavriOrvEyeTracker* tracker, float* frequency) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 1, frequency)) return status;
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        return ve(kavri_get_output_frequency(*device, static_cast<float*>(data)));
      },
      frequency, 1);
}

KAVRI_EXPORT int kavri_orv_set_gaze_output_frequency(KavriOrvEyeTracker* tracker, float frequency) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 0)) return status;
  frequency_call_t call{frequency};
  return eyetracker_call(tracker, set_frequency, &call, 1);
}

KAVRI_EXPORT int kavri_orv_get_all_eye_tracking_modes(KavriOrvEyeTracker* tracker, char* modes, int capacity,
                                                      int* count) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 1, count)) return status;
  *count = 0;
  listing_call_t call{modes, capacity, count};
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        auto* call = static_cast<listing_call_t*>(data);
        return list_modes(*device, static_cast<char*>(call->array), call->capacity, call->count);
      },
      &call, 1);
}

KAVRI_EXPORT int kavri_orv_get_eye_tracking_mode(KavriOrvEyeTracker* tracker, char* mode) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 1, mode)) return status;
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        return read_mode(*device, static_cast<char*>(data));
      },
      mode, 1);
}

KAVRI_EXPORT int kavri_orv_set_eye_tracking_mode(KavriOrvEyeTracker* tracker, const char* mode) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 0)) return status;
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        return set_mode(*device, static_cast<const char*>(data));
      },
      const_cast<char*>(mode), 1);
}

KAVRI_EXPORT int kavri_orv_set_device_name(KavriOrvEyeTracker* tracker, const char* name) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 1, name)) return status;
  char copy[kNameSize];
  std::snprintf(copy, sizeof copy, "%s", name);
  return eyetracker_call(tracker, set_name, copy, 1);
}

KAVRI_EXPORT int kavri_orv_get_state_string(KavriOrvEyeTracker* tracker, int kind, char* text) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 1, text)) return status;
  // Only faults (0) and warnings (1) are texts.
  if (convert_orv_state_to_ve_state(kind) < 0) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  state_call_t call{kind, text};
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        auto* call = static_cast<state_call_t*>(data);
        const auto state = static_cast<kavri_state_t>(convert_orv_state_to_ve_state(call->kind));
        const int status = ve(kavri_get_state_string(*device, state, call->text));
        call->text[KAVRI_ORV_STATE_TEXT_SIZE - 1] = '\0';
        return status;
      },
      &call, 1);
}

KAVRI_EXPORT int kavri_orv_get_geometry_mounting(KavriOrvEyeTracker* tracker,
                                                 kavri_geometry_mounting_t* geometry) noexcept {
  if (const int status = not_initialized()) return status;
  if (const int status = check_eyetracker(tracker, 1, geometry)) return status;
  return eyetracker_call(
      tracker,
      [](KavriOrvEyeTracker*, kavri_device_t** device, void* data) {
        return ve(kavri_get_geometry_mounting(*device, static_cast<kavri_geometry_mounting_t*>(data)));
      },
      geometry, 1);
}
