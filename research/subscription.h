// Per tracker, the device-level subscriptions the callback registries asked
// for: made, made again after the device was created anew, and withdrawn on
// the tracker's task thread, with the start and stop of its stream pump.
#pragma once

#include <cstdint>

#include "kavri/kavri_device.h"
#include "kavri/kavri_orv.h"

// Take (tracker, pointer to the tracker's device handle, callback id).
using subscription_subscribe_t = int (*)(KavriOrvEyeTracker* tracker, kavri_device_t** device, int64_t callback_id);
using subscription_unsubscribe_t = subscription_subscribe_t;
using subscription_release_t = void (*)(int64_t callback_id);

// Both post their two tasks without waiting; 1 when a task cannot be posted.
int subscription_add(KavriOrvEyeTracker* tracker, subscription_subscribe_t subscribe,
                     subscription_unsubscribe_t unsubscribe, subscription_release_t release, int64_t callback_id);
int subscription_remove(KavriOrvEyeTracker* tracker, subscription_unsubscribe_t unsubscribe);
// Task thread: after the device was (re)created. A stream pump that cannot
// be started is reported, and then nothing stays subscribed at the device.
void subscription_subscribe_all(KavriOrvEyeTracker* tracker, kavri_device_t* device);
// Task thread, at the connection check: another attempt at a stream pump that
// could not be started, with the subscriptions that wait for it.
void subscription_retry_pump(KavriOrvEyeTracker* tracker, kavri_device_t* device);
// Task thread: withdraws every device-level subscription, stops the pump and
// destroys the device.
void subscription_destroy_context(KavriOrvEyeTracker* tracker, kavri_device_t** device);
// From the tracker's destruction, after subscription_destroy_context.
void subscription_destroy(KavriOrvEyeTracker* tracker);
int has_subscriptions(KavriOrvEyeTracker* tracker);
void subscription_initialize();
void subscription_terminate();
