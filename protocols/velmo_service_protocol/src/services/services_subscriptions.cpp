// The subscription connection: the owner's wait on it, and the pump that
// hands its samples to the callbacks.
#include <algorithm>
#include <cstdint>

#include "protocols/velmo_service_protocol/src/services/services_internal.h"

using namespace kavri::services;

namespace {

struct PumpState {
  services_t* services;
  void* user_data;
  int result = SERVICES_OK;
  bool parse_failed = false;
};

void on_subscription(const vesp_message_t* message, void* user_data) {
  auto& pump = *static_cast<PumpState*>(user_data);
  services_t* s = pump.services;
  switch (message->type) {
    case VESP_MESSAGE_SUBSCRIPTION_HEADPOSE:  // head_pose_v2 samples decode to this type too
      if (s->headpose_callback) s->headpose_callback(pump.user_data, &message->payload.headpose);
      break;
    case VESP_MESSAGE_SUBSCRIPTION_DEVICE_LIST_CHANGE:
      if (s->device_list_callback) {
        engine_device_list_change_t change{};
        change_from_record(message->payload.device_list_change, change);
        s->device_list_callback(pump.user_data, &change);
      }
      break;
    case VESP_MESSAGE_INVALID_OPERATION:
      pump.result = SERVICES_NOT_SUPPORTED;
      break;
    default:
      pump.result = SERVICES_UNEXPECTED_TYPE;
  }
}

// A frame cut across reads stays buffered for the next pump.
bool on_bytes(const void* data, unsigned long length, void* user_data) {
  auto& pump = *static_cast<PumpState*>(user_data);
  const vesp_error_t parsed =
      vesp_parse_message(pump.services->subscription_vesp, data, length, on_subscription, &pump);
  if (parsed == VESP_ERROR_NO_ERROR || parsed == VESP_ERROR_NEED_MORE_DATA) return true;
  pump.parse_failed = true;
  return false;
}

}  // namespace

namespace {

// Under the subscription mutex.
int pump(services_t* s, void* user_data) {
  if (!s->subscription || !s->subscription_vesp) return SERVICES_TRANSPORT_FAILED;
  // What was pending when the call began, so that a fast service cannot keep
  // the owner here; at least one byte, so that a closed connection shows.
  unsigned long pending = 0;
  PumpState state{s, user_data};
  if (transport_client_pending(s->subscription, &pending) != TRANSPORT_ERROR_NO_ERROR ||
      transport_client_receive_at_most(s->subscription, std::max(pending, 1ul), on_bytes, &state) !=
          TRANSPORT_ERROR_NO_ERROR ||
      state.parse_failed) {
    s->subscription_broken = true;
    return SERVICES_TRANSPORT_FAILED;
  }
  return state.result;
}

}  // namespace

int services_process_subscriptions(services_t* services, void* user_data) {
  if (!services || !services->subscription_mutex || !sif_mutex_try_lock(services->subscription_mutex)) return 0;
  const int result = pump(services, user_data);
  sif_mutex_unlock(services->subscription_mutex);
  return result;
}

transport_wait_object_t* services_acquire_subscription_transport(services_t* services) {
  if (!services || !services->subscription_mutex || !sif_mutex_try_lock(services->subscription_mutex))
    return nullptr;
  // Lost in a failed reconnection, or at its end: nothing to wait on.
  if (!services->subscription || services->subscription_broken) {
    sif_mutex_unlock(services->subscription_mutex);
    return nullptr;
  }
  services->subscription_busy = true;
  __atomic_store_n(&services->subscription_holder, sif_thread_token(), __ATOMIC_RELAXED);
  return transport_client_get_wait_object(services->subscription);
}

void services_release_subscription_transport(services_t* services) {
  if (!services || !services->subscription_mutex) return;
  // Only this thread stores its own token, so seeing it means holding the lock.
  if (__atomic_load_n(&services->subscription_holder, __ATOMIC_RELAXED) != sif_thread_token()) return;
  __atomic_store_n(&services->subscription_holder, uintptr_t{0}, __ATOMIC_RELAXED);
  services->subscription_busy = false;
  sif_mutex_unlock(services->subscription_mutex);
}

int services_wait_for_subscriptions(services_t* services, uint64_t timeout_us, bool* timed_out) {
  if (!services || !services->subscription_mutex) return SERVICES_TRANSPORT_FAILED;
  DeviceLock hold(services->subscription_mutex);
  if (services->subscription_broken) {
    if (timeout_us > 0) sif_msleep(static_cast<uint32_t>(std::min<uint64_t>((timeout_us + 999) / 1000, UINT32_MAX)));
    if (timed_out) *timed_out = false;
    return SERVICES_OK;
  }
  transport_wait_object_t* object = transport_client_get_wait_object(services->subscription);
  if (!object) return SERVICES_TRANSPORT_FAILED;
  int ready = -1;
  const transport_error_t waited = transport_wait(&object, 1, timeout_us, &ready);
  if (timed_out) *timed_out = waited == TRANSPORT_ERROR_TIMED_OUT;
  return waited == TRANSPORT_ERROR_NO_ERROR || waited == TRANSPORT_ERROR_TIMED_OUT ? SERVICES_OK
                                                                                   : SERVICES_TRANSPORT_FAILED;
}
