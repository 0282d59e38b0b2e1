// Eye images: every region of a sample to every callback of the tracker, raw
// or as a GIF. Each entry's user data is an allocated subscriber record with
// the GIF flag, owned by the entry's meta data: it goes with the entry, after
// any call of it has returned.
#include <new>

#include "research/eye_image_regions.h"
#include "research/eyetracker_stream_buffer.h"
#include "research/research_flavor.h"
#include "research/stream_modules.h"
#include "research/stream_pump_buffered.h"
#include "research/time_synchronization.h"

namespace {

constexpr int eye_image_source = 5;

struct eye_image_subscriber_t {
  int32_t as_gif;
  void* user_data;
};

stream_registry_t registry;

void free_subscriber(void* subscriber) { delete static_cast<eye_image_subscriber_t*>(subscriber); }

struct region_delivery_t {
  int64_t callback_id;
};

// One region to every entry of the id; the GIF is made at the first GIF entry
// and shared by the others.
void deliver_region(KavriOrvEyeImage* region, void* context) {
  const int64_t id = static_cast<region_delivery_t*>(context)->callback_id;
  KavriOrvEyeImageGif* gif = nullptr;
  bool gif_tried = false;
  stream_iteration_t iteration;
  stream_function_t function = nullptr;
  void* user_data = nullptr;
  eye_image_subscriber_t subscriber{};
  // The handed-out entry, and with it its subscriber record, stays until the next step.
  auto fetch = [&](bool first) {
    const int more =
        first ? stream_get_first_callback(&registry.head, registry.mutex, id, &iteration, &function, &user_data)
              : stream_get_next_callback(&registry.head, registry.mutex, id, &iteration, &function, &user_data);
    if (more) subscriber = *static_cast<eye_image_subscriber_t*>(user_data);
    return more != 0;
  };
  for (bool more = fetch(true); more; more = fetch(false)) {
    if (!subscriber.as_gif) {
      reinterpret_cast<KavriOrvEyeImageCallback>(function)(region, subscriber.user_data);
      continue;
    }
    if (!gif_tried) {
      gif = create_gif_image(region);
      gif_tried = true;
    }
    if (gif) reinterpret_cast<KavriOrvEyeImageGifCallback>(function)(gif, subscriber.user_data);
  }
  release_gif_image(gif);
}

// Stamps the image with host time and delivers its regions.
void deliver_image(const kavri_diagnostics_image_t& image, int64_t callback_id) {
  KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, callback_id);
  if (!tracker) return;
  const int64_t system_time_stamp =
      time_synchronization_calculate_system_time_stamp(tracker, image.device_time_stamp, image.system_time_stamp);
  region_delivery_t delivery{callback_id};
  eye_image_cut_regions(image, system_time_stamp, deliver_region, &delivery);
}

void device_callback(const kavri_diagnostics_image_t* image, void* user_data) {
  const int64_t id = stream_user_data_as_id(user_data);
  if constexpr (kavri::flavor::lean) {
    if (KavriOrvEyeTracker* tracker = stream_get_callback_eyetracker(&registry.head, registry.mutex, id))
      eyetracker_eye_image_buffer_put_device_image(tracker, image, user_data);
    return;
  }
  deliver_image(*image, id);
}

int subscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id) {
  return stream_device_result(
      tracker, kavri_diagnostics_image_subscribe(*device, device_callback, stream_id_as_user_data(callback_id)),
      "Failed to subscribe to eye images for eye tracker %s (%s) Error: %s", eye_image_source,
      "Failed to subscribe to eye image.");
}

int unsubscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t) {
  return stream_device_result(tracker, kavri_diagnostics_image_unsubscribe(*device),
                              "Failed to unsubscribe from eye images for eye tracker %s (%s) Error: %s", 0, nullptr);
}

void release(int64_t callback_id) { stream_data_remove(&registry.head, registry.mutex, callback_id); }

// A repeated subscription keeps the first record: the registry releases the
// new meta data, and with it the new record, at once.
int register_subscriber(KavriOrvEyeTracker* tracker, stream_function_t callback, void* user_data, int32_t as_gif) {
  auto* subscriber = new (std::nothrow) eye_image_subscriber_t{as_gif, user_data};
  if (!subscriber) return KAVRI_ORV_STATUS_FATAL_ERROR;
  stream_meta_data_t* meta = stream_meta_data_create(callback, free_subscriber, subscriber, 0);
  if (!meta) {
    delete subscriber;
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  return stream_subscription_add_with_meta_data(&registry.head, registry.mutex, tracker, callback, subscribe_device,
                                                unsubscribe_device, release, subscriber, meta);
}

// The lean library buffers the stream once registered; for the GIF form
// whatever the registration gave.
int subscribe(KavriOrvEyeTracker* tracker, stream_function_t callback, void* user_data, int32_t as_gif) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const int status = register_subscriber(tracker, callback, user_data, as_gif);
  if constexpr (kavri::flavor::lean)
    if (status == KAVRI_ORV_STATUS_OK || as_gif) eyetracker_ensure_eye_image_buffer_handle(tracker);
  return status;
}

int unsubscribe(KavriOrvEyeTracker* tracker, stream_function_t callback) {
  if (!tracker || !callback) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return stream_subscription_remove(&registry.head, registry.mutex, tracker, callback, unsubscribe_device);
}

}  // namespace

void eye_image_callback_buffered(const eye_image_t* image, int64_t callback_id) {
  // The regions are cut from the stored pixels only, whatever size the
  // record claims.
  kavri_diagnostics_image_t stored = image->image;
  if (stored.data_size > eye_image_pixel_capacity) stored.data_size = eye_image_pixel_capacity;
  stored.data = image->pixels;
  deliver_image(stored, callback_id);
}

void eye_image_stream_initialize() { stream_registry_initialize(registry); }
void eye_image_stream_terminate() { stream_registry_terminate(registry); }

int eye_image_stream_subscribe(KavriOrvEyeTracker* tracker, KavriOrvEyeImageCallback callback, void* user_data) {
  return subscribe(tracker, reinterpret_cast<stream_function_t>(callback), user_data, 0);
}
int eye_image_stream_subscribe_as_gif(KavriOrvEyeTracker* tracker, KavriOrvEyeImageGifCallback callback,
                                      void* user_data) {
  return subscribe(tracker, reinterpret_cast<stream_function_t>(callback), user_data, 1);
}
int eye_image_stream_unsubscribe(KavriOrvEyeTracker* tracker, KavriOrvEyeImageCallback callback) {
  return unsubscribe(tracker, reinterpret_cast<stream_function_t>(callback));
}
int eye_image_stream_unsubscribe_as_gif(KavriOrvEyeTracker* tracker, KavriOrvEyeImageGifCallback callback) {
  return unsubscribe(tracker, reinterpret_cast<stream_function_t>(callback));
}
