// The public stream subscriptions: each pair is its generic helper with a
// fixed stream, and user presence rides on its property's notification.
#include "kavri/kavri_subscriptions.h"

#include "clients/velmo/src/api/subscription_wrapper.h"

// The second argument picks the helper family and must fit the constant after it: the position
// guide is a compound stream, and the two camera images are internal streams. Streams may share a
// callback type, as both gaze points do, so the type does not reveal a wrong constant.
STREAM_PAIR(gaze_point, stream, KAVRI_STREAM_GAZE_POINT, kavri_gaze_point_callback_t)
STREAM_PAIR(gaze_origin, stream, KAVRI_STREAM_GAZE_ORIGIN, kavri_gaze_origin_callback_t)
STREAM_PAIR(eye_position_normalized, stream, KAVRI_STREAM_EYE_POSITION_NORMALIZED,
            kavri_eye_position_normalized_callback_t)
STREAM_PAIR(head_pose, stream, KAVRI_STREAM_HEAD_POSE, kavri_head_pose_callback_t)
STREAM_PAIR(user_position_guide, compound_stream, KAVRI_STREAM_USER_POSITION_GUIDE,
            kavri_user_position_guide_callback_t)
STREAM_PAIR(primary_camera_image, internal_stream, KAVRI_INTERNAL_STREAM_PRIMARY_CAMERA_IMAGE,
            kavri_camera_image_callback_t)
STREAM_PAIR(secondary_camera_image, internal_stream, KAVRI_INTERNAL_STREAM_SECONDARY_CAMERA_IMAGE,
            kavri_camera_image_callback_t)
STREAM_PAIR(responsive_gaze_point, stream, KAVRI_STREAM_RESPONSIVE_GAZE_POINT, kavri_gaze_point_callback_t)

KAVRI_EXPORT kavri_error_t kavri_user_presence_subscribe(kavri_device_t* device,
                                                         kavri_user_presence_callback_t callback, void* user_data) KAVRI_NOEXCEPT {
  // generic_callback erases the type, so the callback must fit what the user presence property
  // delivers. The property's result is returned under this function's name.
  return wrapper_result(
      device, kavri_property_subscribe(device, PRP_PROPERTY_ENUM_USER_PRESENCE, generic_callback(callback), user_data),
      __func__);
}

KAVRI_EXPORT kavri_error_t kavri_user_presence_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT {
  // Device and property are enough to find the subscription, so no callback is passed.
  return wrapper_result(device, kavri_property_unsubscribe(device, PRP_PROPERTY_ENUM_USER_PRESENCE), __func__);
}
