// The research interface's streams. Gaze data, user position guide and
// head-mounted gaze reach the application through a converting wrapper that
// the registry files under the application's callback and frees with the
// subscription; the other streams hand over the orv records unchanged.
#include <cstdlib>

#include "kavri/kavri_research.h"
#include "research/kavri_coordinates.h"

// Subscribes application callbacks to tracker streams. For the three converted streams a small
// heap wrapper holds the callback and its user data; the orv layer is given a converter as
// callback and the wrapper as user data. On each record the converter builds a research record on
// its stack and calls the application with it. Unsubscribing passes the application's own
// callback, the same key the subscription was made with. The remaining streams go straight
// through.
static_assert(sizeof(KavriResearchGazeData) == sizeof(KavriOrvGazeData));
static_assert(sizeof(KavriResearchUserPositionGuide) == 32);
#if !KAVRI_LEAN
// The head-mounted types are used only in the full build, so their size check is compiled under
// the same condition as their converter.
static_assert(sizeof(KavriResearchHMDGazeData) == 120 && sizeof(KavriOrvHMDGazeData) == 120);
#endif

namespace {

template <typename Callback>
struct Wrapper {
  // Kept with its own type, so that the converter calls it without a cast. Subscriber and
  // converter must name the same Callback type, as the wrapper travels between them as void*.
  Callback callback;
  void* user_data;
};

// Once the registry has the wrapper, it frees it, also when it refuses the
// subscription; the subscribing thread notes that, so that a refusal never
// frees it twice.
thread_local void* released_while_subscribing = nullptr;

void free_wrapper(void* wrapper) {
  // Noted before the free, in the variable of the thread that runs it: a wrapper freed on another
  // thread does not disturb a subscription in progress here.
  released_while_subscribing = wrapper;
  std::free(wrapper);
}

// Subscribes `convert` with a wrapper of the application's callback as user
// data, keyed by that callback; the wrapper goes with the subscription.
template <typename Callback, typename OrvCallback, typename Subscribe>
int subscribe_wrapped(KavriResearchEyeTracker* eyetracker, Callback callback, void* user_data, OrvCallback convert,
                      Subscribe subscribe_full) {
  // A null callback goes through the orv checks as it is (16, else 10).
  if (!callback) return subscribe_full(eyetracker, nullptr, user_data, nullptr);
  // malloc matches the std::free in the release function; the wrapper holds two plain pointers and
  // needs no destructor.
  auto* wrapper = static_cast<Wrapper<Callback>*>(std::malloc(sizeof(Wrapper<Callback>)));
  if (!wrapper) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  *wrapper = {callback, user_data};
  // The callback is cast to a common function type because it serves as a key here. The call to
  // the application uses the typed copy in the wrapper.
  const KavriOrvCallbackKey key{reinterpret_cast<void (*)(void)>(callback), free_wrapper};
  // Clears what an earlier release on this thread left behind. malloc may hand out that address
  // again, and a stale match would keep a refused wrapper from being freed.
  released_while_subscribing = nullptr;
  const int status = subscribe_full(eyetracker, convert, wrapper, &key);
  // Two kinds of refusal end here. If the call failed before the wrapper was taken over, the note
  // is still NULL and the wrapper is freed now. If the release function already ran, the note
  // equals the wrapper and nothing is left to do.
  if (status != KAVRI_ORV_STATUS_OK && released_while_subscribing != wrapper) std::free(wrapper);
  released_while_subscribing = nullptr;
  return status;
}

void convert_gaze(KavriOrvGazeData* orv, void* user_data) {
  const auto* wrapper = static_cast<const Wrapper<KavriResearchGazeDataCallback>*>(user_data);
  // Filled by position, so the order must follow the members of the research type: left, right,
  // device time, system time.
  KavriResearchGazeData research{orv->left, orv->right, orv->device_time_stamp, orv->system_time_stamp};
  wrapper->callback(&research, wrapper->user_data);
}

void convert_user_position_guide(KavriOrvUserPositionGuide* orv, void* user_data) {
  const auto* wrapper = static_cast<const Wrapper<KavriResearchUserPositionGuideCallback>*>(user_data);
  // The application gets a copy on this stack, so its pointer is valid only until the callback
  // returns; to keep the data it must copy it.
  KavriResearchUserPositionGuide research = *orv;
  wrapper->callback(&research, wrapper->user_data);
}

#if !KAVRI_LEAN
// Copies one eye field by field, turning the orv coordinate arrays into research points. Each
// validity goes along with its value, so invalid values are copied too and the application has to
// look at the flag.
void regroup_hmd_eye(KavriResearchHMDGazeEye* to, const KavriOrvHMDGazeEye& from) {
  kavri_coordinates_copy_to_research_point3D(&to->gaze_direction, from.gaze_direction);
  to->gaze_direction_validity = from.gaze_direction_validity;
  to->pupil_diameter = from.pupil_diameter;
  to->pupil_diameter_validity = from.pupil_diameter_validity;
  kavri_coordinates_copy_to_research_point3D(&to->gaze_origin, from.gaze_origin);
  to->gaze_origin_validity = from.gaze_origin_validity;
  kavri_coordinates_copy_to_research_point2D(&to->pupil_position, from.pupil_position);
  to->pupil_position_validity = from.pupil_position_validity;
}

void convert_hmd_gaze(KavriOrvHMDGazeData* orv, void* user_data) {
  const auto* wrapper = static_cast<const Wrapper<KavriResearchHMDGazeDataCallback>*>(user_data);
  // Lives only for the duration of the callback below, as with the other converted streams.
  KavriResearchHMDGazeData research{};
  regroup_hmd_eye(&research.left, orv->left);
  regroup_hmd_eye(&research.right, orv->right);
  research.device_time_stamp = orv->device_time_stamp;
  research.system_time_stamp = orv->system_time_stamp;
  wrapper->callback(&research, wrapper->user_data);
}
#endif

}  // namespace

KAVRI_EXPORT int kavri_research_subscribe_to_gaze_data(KavriResearchEyeTracker* eyetracker,
                                                       KavriResearchGazeDataCallback callback,
                                                       void* user_data) noexcept {
  // The converter and the subscribe call must belong to the same stream, since the wrapper's type
  // is fixed by the callback.
  return subscribe_wrapped(eyetracker, callback, user_data, convert_gaze, kavri_orv_subscribe_to_gaze_data_full);
}
KAVRI_EXPORT int kavri_research_unsubscribe_from_gaze_data(KavriResearchEyeTracker* eyetracker,
                                                           KavriResearchGazeDataCallback callback) noexcept {
  // The cast pointer is only the key to look up: what was subscribed as the callback is the
  // converter, which the application never sees.
  return kavri_orv_unsubscribe_from_gaze_data(eyetracker, reinterpret_cast<KavriOrvGazeDataCallback>(callback));
}
KAVRI_EXPORT int kavri_research_subscribe_to_user_position_guide(KavriResearchEyeTracker* eyetracker,
                                                                 KavriResearchUserPositionGuideCallback callback,
                                                                 void* user_data) noexcept {
  return subscribe_wrapped(eyetracker, callback, user_data, convert_user_position_guide,
                           kavri_orv_subscribe_to_user_position_guide_full);
}
KAVRI_EXPORT int kavri_research_unsubscribe_from_user_position_guide(
    KavriResearchEyeTracker* eyetracker, KavriResearchUserPositionGuideCallback callback) noexcept {
  // No cast is needed here, as the research callback type is accepted by the orv call directly.
  return kavri_orv_unsubscribe_from_user_position_guide(eyetracker, callback);
}
#if !KAVRI_LEAN
KAVRI_EXPORT int kavri_research_subscribe_to_hmd_gaze_data(KavriResearchEyeTracker* eyetracker,
                                                           KavriResearchHMDGazeDataCallback callback,
                                                           void* user_data) noexcept {
  return subscribe_wrapped(eyetracker, callback, user_data, convert_hmd_gaze,
                           kavri_orv_subscribe_to_hmd_gaze_data_full);
}
KAVRI_EXPORT int kavri_research_unsubscribe_from_hmd_gaze_data(KavriResearchEyeTracker* eyetracker,
                                                               KavriResearchHMDGazeDataCallback callback) noexcept {
  return kavri_orv_unsubscribe_from_hmd_gaze_data(eyetracker,
                                                  reinterpret_cast<KavriOrvHMDGazeDataCallback>(callback));
}
#endif

// Forwarded unchanged.
#define KAVRI_RESEARCH_FORWARD_STREAM(subscribe_name, unsubscribe_name, Callback)                                \
  KAVRI_EXPORT int kavri_research_subscribe_to_##subscribe_name(KavriResearchEyeTracker* eyetracker,            \
                                                                Callback callback, void* user_data) noexcept {  \
    return kavri_orv_subscribe_to_##subscribe_name(eyetracker, callback, user_data);                            \
  }                                                                                                             \
  KAVRI_EXPORT int kavri_research_unsubscribe_from_##unsubscribe_name(KavriResearchEyeTracker* eyetracker,      \
                                                                      Callback callback) noexcept {             \
    return kavri_orv_unsubscribe_from_##unsubscribe_name(eyetracker, callback);                                 \
  }

// Each line defines a subscribe and unsubscribe pair. There is no wrapper on these streams, so the
// application's callback and user data reach the orv layer directly, and a null callback is left
// to its checks.
KAVRI_RESEARCH_FORWARD_STREAM(external_signal_data, external_signal_data, KavriOrvExternalSignalDataCallback)
KAVRI_RESEARCH_FORWARD_STREAM(time_synchronization_data, time_synchronization_data,
                              KavriOrvTimeSynchronizationDataCallback)
KAVRI_RESEARCH_FORWARD_STREAM(eye_image, eye_image, KavriOrvEyeImageCallback)
KAVRI_RESEARCH_FORWARD_STREAM(eye_image_as_gif, eye_image_as_gif, KavriOrvEyeImageGifCallback)
KAVRI_RESEARCH_FORWARD_STREAM(eye_openness, eye_openness, KavriOrvEyeOpennessDataCallback)
KAVRI_RESEARCH_FORWARD_STREAM(notifications, notifications, KavriOrvNotificationCallback)
KAVRI_RESEARCH_FORWARD_STREAM(stream_errors, stream_errors, KavriOrvStreamErrorCallback)
