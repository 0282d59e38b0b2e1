// The eye tracker's connection lifecycle on its task thread: device
// creation, the refresh of identity and capabilities, and the periodic check
// that reports a lost and a restored connection.
#include <cstring>
#include <new>
#include <string>

#include "kavri/kavri_internal.h"
#include "kavri/kavri_subscriptions.h"
#include "kavri/kavri_config.h"
#include "research/eyetracker_internal.h"
#include "research/eyetrackercache.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_threads_lock.h"
#include "research/kavri_time.h"
#include "research/research_flavor.h"
#include "research/subscription.h"


namespace {

namespace rf = kavri::research_flavor;

constexpr int retry_delay_ms = 200;

std::string property(KavriOrvEyeTracker* tracker, int index) {
  char text[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(tracker, index, text);
  return text;
}

std::string browser_name(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(tracker->field_mutex);
  return tracker->browser_name;
}

// A restored connection's subscriptions, handed from the execution thread
// back to the task thread.
struct Resubscription {
  KavriOrvEyeTracker* tracker;
  uint64_t connection;
};

// Task thread. A connection that its check or its pump found failed since
// it was told keeps that status and takes nothing back: the check tears it
// down. Pending (12) is sound: a call made the device, the check has yet to
// refresh it.
bool still_sound(KavriOrvEyeTracker* tracker) {
  const int status = eyetracker_get_status(tracker);
  return !tracker->closing.load() && tracker->device && tracker->last_check_result.load() == KAVRI_ORV_STATUS_OK &&
         (status == KAVRI_ORV_STATUS_OK || status == KAVRI_ORV_STATUS_UNINITIALIZED);
}

// Task thread: only the connection that was announced takes them back; a
// later one announces itself.
void take_back_announced(KavriOrvEyeTracker* tracker, uint64_t connection) {
  if (tracker->unannounced != connection) return;
  tracker->unannounced = 0;
  if (still_sound(tracker)) subscription_subscribe_all(tracker, tracker->device);
}

int resubscribe(void* data) {
  auto* resubscription = static_cast<Resubscription*>(data);
  take_back_announced(resubscription->tracker, resubscription->connection);
  delete resubscription;
  return KAVRI_ORV_STATUS_OK;
}

// Execution thread, after the notifications queued before. Under the check
// mutex: a tracker that is not closing yet keeps its queue until the post is
// done. A hand back that cannot be queued (out of memory) is left to the
// next check.
void hand_back(void* data) {
  auto* resubscription = static_cast<Resubscription*>(data);
  KavriOrvEyeTracker* tracker = resubscription->tracker;
  KavriMutexLock lock(tracker->check_mutex);
  if (tracker->closing.load()) {
    delete resubscription;
  } else if (eyetracker_call_no_context(tracker, resubscribe, resubscription, 0) != KAVRI_ORV_STATUS_OK) {
    tracker->announced.store(resubscription->connection);
    delete resubscription;
  }
}

void report_restored(KavriOrvEyeTracker* tracker) {
  log_message(2, "Connection to eye tracker restored %s (%s)", property(tracker, EYETRACKER_ADDRESS).c_str(),
              property(tracker, EYETRACKER_SERIAL_NUMBER).c_str());
  KavriOrvNotification notification{};
  notification.notification_type = EYETRACKER_NOTIFICATION_CONNECTION_RESTORED;
  report_notification(tracker, notification);
  tracker->last_check_result = KAVRI_ORV_STATUS_OK;
}

// The notifications go out on the execution thread, the samples on the pump
// or delivery thread that the subscriptions start: a connection that returns
// takes its subscriptions back only once the application has been told of
// it (and of anything before), so that no sample of it comes first. Nothing
// waits for that thread, which may be in a callback that waits for this one.
// Subscriptions the application makes meanwhile wait with them.
void take_subscriptions_back(KavriOrvEyeTracker* tracker, bool restored) {
  tracker->unannounced = 0;
  if (restored) {
    report_restored(tracker);
    auto* resubscription = new (std::nothrow) Resubscription{tracker, tracker->connection};
    if (resubscription && execution_thread_post(hand_back, resubscription)) {
      tracker->unannounced = tracker->connection;
      return;
    }
    delete resubscription;
  }
  subscription_subscribe_all(tracker, tracker->device);
}

int create_device_context(KavriOrvEyeTracker* tracker) {
  const std::string address = property(tracker, EYETRACKER_ADDRESS);
  if (address.empty()) return KAVRI_ORV_STATUS_VE_CONNECTION_FAILED;
  kavri_api_t* api = kavri_orv_get_api();
  kavri_error_t result = kavri_device_create(api, address.c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &tracker->device);
  // A closing tracker makes no new attempt, also when it began to close
  // during the pause: terminate waits for this one only.
  if (result == KAVRI_ERROR_CONNECTION_FAILED && !tracker->closing.load()) {
    sleep_ms(retry_delay_ms);
    if (!tracker->closing.load())
      result = kavri_device_create(api, address.c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &tracker->device);
  }
  if (result != KAVRI_ERROR_NO_ERROR) {
    tracker->device = nullptr;
    return convert_ve_error_code(result);
  }
  ++tracker->connection;
  tracker->connection_ended.store(false);
  take_subscriptions_back(tracker, tracker->last_check_result != KAVRI_ORV_STATUS_OK);
  return KAVRI_ORV_STATUS_OK;
}

kavri_error_t query(kavri_device_t* device, const rf::CapabilityStep& step, bool* supported) {
  kavri_supported_t answer = KAVRI_NOT_SUPPORTED;
  kavri_error_t result = KAVRI_ERROR_NO_ERROR;
  switch (step.query) {
    case rf::CapabilityQuery::capability:
      result = kavri_capability_supported(device, static_cast<kavri_capability_t>(step.number), &answer);
      break;
    case rf::CapabilityQuery::stream:
      result = kavri_stream_supported(device, static_cast<kavri_stream_t>(step.number), &answer);
      break;
    case rf::CapabilityQuery::internal_stream:
      result = kavri_internal_stream_supported(device, static_cast<kavri_internal_stream_t>(step.number), &answer);
      break;
    case rf::CapabilityQuery::lens_configuration_writable:
      // Only the full library's chain asks; the lean one has no lens configuration.
      if constexpr (!kavri::flavor::lean) {
        uint32_t writable = 0;
        result = kavri_lens_configuration_writable(device, &writable);
        answer = writable ? KAVRI_SUPPORTED : KAVRI_NOT_SUPPORTED;
      }
      break;
  }
  *supported = answer == KAVRI_SUPPORTED;
  return result;
}

kavri_error_t collect_capabilities(kavri_device_t* device, EyeTrackerData* data) {
  for (const rf::CapabilityStep& step : rf::capability_chain) {
    bool supported = false;
    const kavri_error_t result = query(device, step, &supported);
    if (result != KAVRI_ERROR_NO_ERROR) return result;
    if (supported) data->capabilities |= step.bit;
  }
  if constexpr (rf::user_position_guide_flag) {
    kavri_supported_t support = KAVRI_NOT_SUPPORTED;
    kavri_stream_supported(device, KAVRI_STREAM_USER_POSITION_GUIDE, &support);
    data->user_position_guide_support = support == KAVRI_SUPPORTED ? 1 : 0;
  }
  return KAVRI_ERROR_NO_ERROR;
}

// The device name, read from the device or taken from another tracker that
// already has this serial number. A device that cannot tell its name keeps
// the name as it was, with the flag 0. The tracker's own copy is never taken
// for the device's answer: that refresh would reach nothing, and a device
// that died while it was made (its name then unanswered) would pass every
// check while nothing flows.
kavri_error_t read_device_name(KavriOrvEyeTracker* tracker, KavriOrvEyeTracker* serial_tracker,
                               EyeTrackerData* data) {
  data->device_name = property(tracker, EYETRACKER_DEVICE_NAME);
  if (serial_tracker && serial_tracker != tracker && !eyetracker_get_name_from_device(serial_tracker)) {
    data->device_name = property(serial_tracker, EYETRACKER_DEVICE_NAME).substr(0, 63);
    data->name_from_device = eyetracker_get_name_from_device(tracker);
    return KAVRI_ERROR_NO_ERROR;
  }
  char name[64] = "";
  const kavri_error_t result = kavri_get_device_name(tracker->device, name);
  if (result == KAVRI_ERROR_NO_ERROR) data->device_name = name;
  if (result == KAVRI_ERROR_NOT_SUPPORTED) {
    data->name_from_device = 0;
    return KAVRI_ERROR_NO_ERROR;
  }
  data->name_from_device = 1;
  return result;
}

// The device at this address has another serial number than the tracker
// knew, or is known under another address already. Ends the attempt.
kavri_error_t move_serial_number(KavriOrvEyeTracker* tracker, KavriOrvEyeTracker* serial_tracker,
                                 const std::string& old_serial_number) {
  if (!old_serial_number.empty()) {
    // Another device answers here now: a new object takes the address.
    const std::string address = property(tracker, EYETRACKER_ADDRESS);
    const std::string name = browser_name(tracker);
    const int flag = eyetracker_get_name_from_device(tracker);
    eyetracker_set_address(tracker, "");
    if (!tracker->closing.load())
      eyetrackercache_create_or_get_by_address_from_browser(address.c_str(), name.c_str(), flag);
  } else if (serial_tracker) {
    // The device is known under another address: this object gives way (the
    // known tracker moves here only if its own address stopped answering).
    eyetrackercache_remove(serial_tracker, tracker);
  } else {
    return KAVRI_ERROR_NO_ERROR;
  }
  return KAVRI_ERROR_CONNECTION_FAILED;
}

// Under the cache mutex, so that of two trackers whose first checks reach
// one device at the same time, the second sees the first's serial number.
kavri_error_t store_identity(KavriOrvEyeTracker* tracker, const kavri_device_info_t& info, EyeTrackerData& data) {
  EyeTrackerCacheLock lock;
  const std::string own_serial_number = property(tracker, EYETRACKER_SERIAL_NUMBER);
  if (own_serial_number != info.serial_number) {
    KavriOrvEyeTracker* serial_tracker = eyetrackercache_get_by_serial_number(info.serial_number);
    const kavri_error_t moved = move_serial_number(tracker, serial_tracker, own_serial_number);
    if (moved != KAVRI_ERROR_NO_ERROR) return moved;
  }
  data.serial_number = info.serial_number;
  data.model = info.model;
  data.firmware_version = info.firmware_version;
  data.runtime_version = info.runtime_build_version;
  eyetracker_set_data(tracker, data);
  return KAVRI_ERROR_NO_ERROR;
}

// Connects when there is no device, then reads the identity and
// capabilities. Gives 0 once they are stored (with status 0), else the
// status the refresh failed with, not yet set.
int refresh_device_info(KavriOrvEyeTracker* tracker) {
  const int connected = ensure_connected(tracker);
  if (connected != KAVRI_ORV_STATUS_OK) return connected;
  EyeTrackerData data;
  kavri_device_info_t info{};
  kavri_error_t result = kavri_get_device_info(tracker->device, &info);
  if (result == KAVRI_ERROR_NO_ERROR) result = collect_capabilities(tracker->device, &data);
  eyetracker_update_running_protocol(tracker);
  KavriOrvEyeTracker* serial_tracker = eyetrackercache_get_by_serial_number(info.serial_number);
  if (result == KAVRI_ERROR_NO_ERROR) result = read_device_name(tracker, serial_tracker, &data);
  if (result == KAVRI_ERROR_NO_ERROR) result = store_identity(tracker, info, data);
  return convert_ve_error_code(result);
}

void report_loss(KavriOrvEyeTracker* tracker, int status) {
  log_message(0, "Connection to eye tracker lost %s (%s) Error: %s", property(tracker, EYETRACKER_ADDRESS).c_str(),
              property(tracker, EYETRACKER_SERIAL_NUMBER).c_str(), convert_status_to_string(status));
  KavriOrvNotification notification{};
  notification.notification_type = EYETRACKER_NOTIFICATION_CONNECTION_LOST;
  report_notification(tracker, notification);
  tracker->last_check_result = status;
}

// A check after the address was seen again (status 12) may still find the
// device of a connection that was live: a service that restarts sooner than
// the next check is back before anyone noticed its loss. A device that fails
// the refresh is that lost connection: the loss is reported (once, before
// the return), the dead device goes here and now, and this same sighting
// makes the new one, rather than being spent on the dead device.
// A device whose stream pump met the end of its connection is dead however
// its refresh goes: a refresh of a device whose name it cannot read reads
// only what the device engine holds, and would pass.
// Gives whether the last refresh reported the connection restored: a failure
// after that ends a connection the application was told of, where a failure
// without it is an attempt that failed.
bool update_device_info(KavriOrvEyeTracker* tracker, bool seen_again) {
  const bool live_device = seen_again && tracker->device && tracker->last_check_result == KAVRI_ORV_STATUS_OK;
  bool reported_down = tracker->last_check_result != KAVRI_ORV_STATUS_OK;
  int status = live_device && tracker->connection_ended.load() ? KAVRI_ORV_STATUS_VE_CONNECTION_FAILED
                                                                : refresh_device_info(tracker);
  if (status != KAVRI_ORV_STATUS_OK && live_device && !tracker->closing.load()) {
    report_loss(tracker, status);
    subscription_destroy_context(tracker, &tracker->device);
    reported_down = true;
    status = refresh_device_info(tracker);
  }
  if (status != KAVRI_ORV_STATUS_OK) eyetracker_set_status(tracker, status);
  return reported_down && tracker->last_check_result == KAVRI_ORV_STATUS_OK;
}

}  // namespace

int ensure_connected(KavriOrvEyeTracker* tracker) {
  const int status = eyetracker_get_status(tracker);
  if (status != KAVRI_ORV_STATUS_OK && status != KAVRI_ORV_STATUS_UNINITIALIZED) return status;
  if (tracker->device) return KAVRI_ORV_STATUS_OK;
  // A tracker being retired or destroyed connects no more.
  if (tracker->closing.load()) return KAVRI_ORV_STATUS_VE_CONNECTION_FAILED;
  return create_device_context(tracker);
}

void check_connection(KavriOrvEyeTracker* tracker) {
  // A return told while its hand back could not be queued.
  if (const uint64_t announced = tracker->announced.exchange(0)) take_back_announced(tracker, announced);
  const int before = eyetracker_get_status(tracker);
  const bool restored = update_device_info(tracker, before == KAVRI_ORV_STATUS_UNINITIALIZED);
  const int after = eyetracker_get_status(tracker);
  if (before != KAVRI_ORV_STATUS_UNINITIALIZED && after == KAVRI_ORV_STATUS_OK) {
    if (!tracker->closing.load()) subscription_retry_pump(tracker, tracker->device);
    return;
  }
  // A tracker that gave way to the one already connected to its device did
  // not fail: it reports nothing, and its retirement tears its device down.
  if (tracker->closing.load()) {
    tracker->last_check_result = after;
    return;
  }
  const std::string address = property(tracker, EYETRACKER_ADDRESS);
  const std::string serial_number = property(tracker, EYETRACKER_SERIAL_NUMBER);
  const std::string browser = browser_name(tracker);
  if (after == KAVRI_ORV_STATUS_OK) {
    if (browser.empty())
      log_message(2, "Successfully connected to %s (%s)", address.c_str(), serial_number.c_str());
    else
      log_message(2, "%s found and connected to %s (%s)", browser.c_str(), address.c_str(), serial_number.c_str());
  } else if (before == KAVRI_ORV_STATUS_UNINITIALIZED && !restored) {
    if (browser.empty())
      log_message(0, "Failed to connect to %s Error: %s", address.c_str(), convert_status_to_string(after));
    else
      log_message(0, "%s failed to connect to eye tracker on %s Error: %s", browser.c_str(), address.c_str(),
                  convert_status_to_string(after));
  } else if (tracker->last_check_result == KAVRI_ORV_STATUS_OK) {
    report_loss(tracker, after);
  }
  if (after != KAVRI_ORV_STATUS_OK && tracker->device) eyetracker_post_teardown(tracker, nullptr);
  tracker->last_check_result = after;
}
