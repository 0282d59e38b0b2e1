// The checked stream entry points: 16 outside the initialised state, 10 for a
// null tracker or callback, then the stream module's own status.
#include "research/kavri_orv_internal.h"
#include "research/research_flavor.h"
#include "research/stream_modules.h"
#include "research/time_synchronization_data_stream.h"

namespace {

template <typename Callback>
int common_checks(const KavriOrvEyeTracker* tracker, Callback callback) {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  return check_eyetracker(tracker, 1, reinterpret_cast<const void*>(callback));
}

// The registry's form of the application's key; null stays null.
struct ModuleKey {
  explicit ModuleKey(const KavriOrvCallbackKey* key)
      : value{key ? key->key : nullptr, key ? key->release : nullptr}, given(key != nullptr) {}
  const stream_callback_key_t* get() const { return given ? &value : nullptr; }
  stream_callback_key_t value;
  bool given;
};

}  // namespace

#define KAVRI_ORV_CHECKED(tracker, callback, call)                   \
  do {                                                               \
    if (const int status = common_checks(tracker, callback)) return status; \
    return call;                                                     \
  } while (0)

// Gaze data, user position guide and head-mounted gaze: plain, _full and
// unsubscribe forms.
#define KAVRI_ORV_KEYED_STREAM(name, module, Callback)                                                        \
  KAVRI_EXPORT int kavri_orv_subscribe_to_##name##_full(KavriOrvEyeTracker* tracker, Callback callback,       \
                                                       void* user_data, const KavriOrvCallbackKey* key) noexcept { \
    KAVRI_ORV_CHECKED(tracker, callback, module##_subscribe(tracker, callback, user_data, ModuleKey(key).get())); \
  }                                                                                                           \
  KAVRI_EXPORT int kavri_orv_subscribe_to_##name(KavriOrvEyeTracker* tracker, Callback callback,              \
                                                 void* user_data) noexcept {                                  \
    return kavri_orv_subscribe_to_##name##_full(tracker, callback, user_data, nullptr);                       \
  }                                                                                                           \
  KAVRI_EXPORT int kavri_orv_unsubscribe_from_##name(KavriOrvEyeTracker* tracker, Callback callback) noexcept { \
    KAVRI_ORV_CHECKED(tracker, callback, module##_unsubscribe(tracker, callback));                            \
  }

// The streams without a key: subscribe and unsubscribe.
#define KAVRI_ORV_STREAM(subscribe_name, unsubscribe_name, module, Callback)                                     \
  KAVRI_EXPORT int kavri_orv_subscribe_to_##subscribe_name(KavriOrvEyeTracker* tracker, Callback callback,       \
                                                           void* user_data) noexcept {                           \
    KAVRI_ORV_CHECKED(tracker, callback, module##_subscribe(tracker, callback, user_data));                      \
  }                                                                                                              \
  KAVRI_EXPORT int kavri_orv_unsubscribe_from_##unsubscribe_name(KavriOrvEyeTracker* tracker,                    \
                                                                 Callback callback) noexcept {                   \
    KAVRI_ORV_CHECKED(tracker, callback, module##_unsubscribe(tracker, callback));                               \
  }

KAVRI_ORV_KEYED_STREAM(gaze_data, gaze_data_stream, KavriOrvGazeDataCallback)
KAVRI_ORV_KEYED_STREAM(user_position_guide, user_position_guide_stream, KavriOrvUserPositionGuideCallback)
#if !KAVRI_LEAN
KAVRI_ORV_KEYED_STREAM(hmd_gaze_data, hmd_gaze_data_stream, KavriOrvHMDGazeDataCallback)
#endif
KAVRI_ORV_STREAM(external_signal_data, external_signal_data, external_signal_stream,
                 KavriOrvExternalSignalDataCallback)
KAVRI_ORV_STREAM(time_synchronization_data, time_synchronization_data, time_synchronization_data_stream,
                 KavriOrvTimeSynchronizationDataCallback)
KAVRI_ORV_STREAM(eye_image, eye_image, eye_image_stream, KavriOrvEyeImageCallback)
KAVRI_ORV_STREAM(eye_openness, eye_openness, eye_openness_stream, KavriOrvEyeOpennessDataCallback)
KAVRI_ORV_STREAM(notifications, notifications, notification_stream, KavriOrvNotificationCallback)

// The GIF form of the eye image stream: same module, its own entry names.
KAVRI_EXPORT int kavri_orv_subscribe_to_eye_image_as_gif(KavriOrvEyeTracker* tracker,
                                                         KavriOrvEyeImageGifCallback callback,
                                                         void* user_data) noexcept {
  KAVRI_ORV_CHECKED(tracker, callback, eye_image_stream_subscribe_as_gif(tracker, callback, user_data));
}
KAVRI_EXPORT int kavri_orv_unsubscribe_from_eye_image_as_gif(KavriOrvEyeTracker* tracker,
                                                             KavriOrvEyeImageGifCallback callback) noexcept {
  KAVRI_ORV_CHECKED(tracker, callback, eye_image_stream_unsubscribe_as_gif(tracker, callback));
}
