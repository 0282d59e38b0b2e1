// What the client's files share: the request exchange, its response
// targets and the record conversions.
#pragma once

#include "clients/velmo/src/core/device_lock.h"
#include "protocols/velmo_service_protocol/src/services/services.h"

namespace kavri::services {

// One request's wait for its answer: the id and type it expects, where the
// answer goes, and how it ended.
struct ResponseWait {
  uint32_t expected_id = 0;
  vesp_message_type_t expected_type = VESP_MESSAGE_NO_OPERATION;
  int result = SERVICES_OK;
  bool answered = false;      // the awaited answer (or one with an id not yet asked for) arrived
  bool parse_failed = false;
  // Targets, by the request that waits.
  bool (*features)[services_feature_count] = nullptr;
  services_display_info_t* display = nullptr;
  services_device_callback_t device_callback = nullptr;
  void* device_user_data = nullptr;
  services_profile_t* profiles = nullptr;
  int capacity = 0;
  int* count = nullptr;
  services_profile_t* profile = nullptr;
  // A start or stop: the flag its success sets, and to what.
  bool services_t::*running = nullptr;
  bool running_value = false;
};

// Builds one request with the given id; the receiver sends its frame.
using RequestBuilder = vesp_error_t (*)(vesp_context_t* context, uint32_t message_id, vesp_data_receiver_t receiver,
                                        void* send_state, const void* arguments);

// A request without fields as a RequestBuilder.
template <vesp_error_t (*Builder)(vesp_context_t*, uint32_t, vesp_data_receiver_t, void*)>
vesp_error_t empty_request(vesp_context_t* context, uint32_t id, vesp_data_receiver_t receiver, void* send,
                           const void*) {
  return Builder(context, id, receiver, send);
}

// The same for a request whose answer fills the caller's record, passed as
// the arguments: refused without one.
template <vesp_error_t (*Builder)(vesp_context_t*, uint32_t, vesp_data_receiver_t, void*)>
vesp_error_t request_into(vesp_context_t* context, uint32_t id, vesp_data_receiver_t receiver, void* send,
                          const void* record) {
  return record ? Builder(context, id, receiver, send) : VESP_ERROR_INVALID_PARAMETER;
}

// Sends one request on the command connection and awaits its answer. The
// caller holds the command mutex, or runs where nothing else can request.
int exchange(services_t* services, ResponseWait& wait, RequestBuilder build, const void* arguments);

// Whether the owner abandoned the client (services_abandon).
inline bool abandoned(const services_t* services) { return __atomic_load_n(&services->abandoned, __ATOMIC_RELAXED); }

// The answer's effect on the wait's targets.
int handle_response(ResponseWait& wait, const vesp_message_t& message);

void features_from_flags(const vesp_feature_flags_t& flags, bool (&features)[services_feature_count]);
void device_from_record(const vesp_device_info_t& record, services_enumerated_device_t& device);
void profile_from_record(const vesp_profile_t& record, services_profile_t& profile);
vesp_profile_t record_from_profile(const services_profile_t& profile);
void change_from_record(const vesp_op_subscription_device_list_change_t& record, engine_device_list_change_t& change);

}  // namespace kavri::services
