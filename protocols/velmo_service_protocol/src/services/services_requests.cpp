// Requests: one at a time under the command mutex, each sent on the command
// connection and answered there before the next may start.
#include <algorithm>
#include <cstring>

#include "protocols/velmo_service_protocol/src/services/services_internal.h"

namespace kavri::services {
namespace {

// Runs each services_* request from the caller's arguments to a result code. The public call puts
// the awaited type and targets in a ResponseWait, and request() takes the command mutex, checks
// the feature and calls exchange(). That numbers the request, lets the builder hand its frame to
// the send callback, then waits in await_response. Received bytes pass through on_bytes and the
// parser to on_response, which fills the targets before the call returns. The mutex guards the
// connection, the request counter, the feature flags and the running flags.
constexpr long send_timeout_us = 20000;
// The longest single wait, so that an abandoned client is noticed between steps. A deadline of
// 120000 is waited out as 50000, 50000 and about 20000.
constexpr uint64_t wait_step_us = 50000;

// Lives on the stack of exchange() for one build. The delivered flag is needed because result
// starts as no error: a builder that never called the receiver would otherwise look like a
// successful send.
struct SendState {
  transport_client_t* connection;
  transport_error_t result = TRANSPORT_ERROR_NO_ERROR;
  bool delivered = false;
};

// An empty or null frame is not passed to the transport; it is recorded as an invalid parameter,
// which exchange() reports as SERVICES_NOT_SENT.
void forward_vesp_data_to_commands_transport(const void* frame, size_t size, void* user_data) {
  auto& send = *static_cast<SendState*>(user_data);
  send.delivered = true;
  send.result = frame && size ? transport_client_send(send.connection, frame, size, send_timeout_us)
                              : TRANSPORT_ERROR_INVALID_PARAMETER;
}

struct ReceiveState {
  vesp_context_t* context;
  ResponseWait* wait;
};

// The ids of one client's requests only grow, modulo 2^32: an id behind the
// awaited one answers a request that already gave up.
bool is_older(uint32_t id, uint32_t expected) { return static_cast<int32_t>(expected - id) > 0; }

// One read can hold several messages, so this may run more than once per wait, and the first one
// that settles the wait decides its result.
void on_response(const vesp_message_t* message, void* user_data) {
  ResponseWait& wait = *static_cast<ResponseWait*>(user_data);
  if (wait.answered) return;  // nothing else is outstanding
  if (message->id != wait.expected_id) {
    // With 5 awaited, id 3 differs by 2 and is dropped, and the wait goes on. With 1 awaited after
    // a wrap, 4294967295 also differs by 2 and is dropped. Id 7 gives -2 and ends the wait as a
    // wrong id.
    if (is_older(message->id, wait.expected_id)) return;  // a late answer, consumed
    wait.result = SERVICES_WRONG_ID;
    wait.answered = true;
    return;
  }
  // Set whatever handle_response returns: a refused or failed answer ends the wait too, with its
  // own code.
  wait.answered = true;
  wait.result = handle_response(wait, *message);
}

// Feeds the bytes to the parser; stops once the answer is in. A frame cut
// across reads stays buffered and the wait goes on.
bool on_bytes(const void* data, unsigned long length, void* user_data) {
  auto& state = *static_cast<ReceiveState*>(user_data);
  const vesp_error_t parsed = vesp_parse_message(state.context, data, length, on_response, state.wait);
  // Needing more data is the normal state of a half-received frame, so only other errors end the
  // receive.
  if (parsed != VESP_ERROR_NO_ERROR && parsed != VESP_ERROR_NEED_MORE_DATA) {
    state.wait->parse_failed = true;
    return false;
  }
  return !state.wait->answered;
}

// Repeats short waits until the answer, a failure or the deadline. The deadline is fixed once at
// the start, so late answers and partial frames do not extend it.
int await_response(services_t* services, ResponseWait& wait) {
  const uint64_t deadline = sif_get_timestamp_us(services->sif) + services->response_deadline_us;
  for (uint64_t now = sif_get_timestamp_us(services->sif); now < deadline;
       now = sif_get_timestamp_us(services->sif)) {
    if (abandoned(services)) return SERVICES_TRANSPORT_FAILED;
    transport_wait_object_t* object = transport_client_get_wait_object(services->command);
    int ready = -1;
    // The loop condition keeps now below the deadline, so the unsigned subtraction cannot wrap.
    const transport_error_t waited = transport_wait(&object, 1, std::min(wait_step_us, deadline - now), &ready);
    // Only this step has run out; the loop condition decides whether the whole wait has.
    if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
    if (waited != TRANSPORT_ERROR_NO_ERROR) return SERVICES_TRANSPORT_FAILED;
    // Built anew for each read, since a partial frame is kept in the vesp context and not here.
    ReceiveState state{services->command_vesp, &wait};
    const transport_error_t received = transport_client_receive(services->command, on_bytes, &state);
    // The order of these checks matters. A parse failure wins even if the answer came earlier in
    // the same bytes, and an answer wins over a receive error, so one that arrived just before the
    // connection ended still counts.
    if (wait.parse_failed) return SERVICES_DECODE_FAILED;
    if (wait.answered) return wait.result;
    if (received != TRANSPORT_ERROR_NO_ERROR) return SERVICES_TRANSPORT_FAILED;
  }
  return SERVICES_TIMED_OUT;
}

}  // namespace

int exchange(services_t* services, ResponseWait& wait, RequestBuilder build, const void* arguments) {
  if (!services->command || !services->command_vesp || abandoned(services)) return SERVICES_TRANSPORT_FAILED;
  // The id is used up even when the send fails or the wait times out. The next request then has a
  // higher one, which is how on_response recognises the late answer.
  wait.expected_id = ++services->request_counter;
  SendState send{services->command};
  const vesp_error_t built = build(services->command_vesp, wait.expected_id, forward_vesp_data_to_commands_transport,
                                   &send, arguments);
  // Covers arguments refused by the builder as well as a builder that produced no frame.
  if (built != VESP_ERROR_NO_ERROR || !send.delivered) return SERVICES_NOT_SENT;
  // Only a lost connection is reported as a transport failure; other send errors, a timeout among
  // them, become SERVICES_NOT_SENT.
  if (send.result == TRANSPORT_ERROR_CONNECTION_FAILED) return SERVICES_TRANSPORT_FAILED;
  if (send.result != TRANSPORT_ERROR_NO_ERROR) return SERVICES_NOT_SENT;
  return await_response(services, wait);
}

}  // namespace kavri::services

using namespace kavri::services;

namespace {

// A feature's request under the command mutex; 5 without sending when the
// service does not offer the feature.
int request(services_t* services, services_feature_t feature, ResponseWait& wait, RequestBuilder build,
            const void* arguments = nullptr) {
  if (!services || !services->command_mutex) return SERVICES_TRANSPORT_FAILED;
  // Held until the answer is in or the wait ends, so a second caller may block for the whole
  // response deadline of the first.
  DeviceLock hold(services->command_mutex);
  // Read under the mutex because a reconnection rewrites the flags. The index is not checked, so
  // callers must pass a valid feature.
  if (!services->features[feature]) return SERVICES_NOT_SUPPORTED;
  const int result = exchange(services, wait, build, arguments);
  // A start or stop sets its running flag here, under the mutex that a
  // reconnection reads it under.
  if (result == SERVICES_OK && wait.running) services->*wait.running = wait.running_value;
  return result;
}

ResponseWait expecting(vesp_message_type_t type) {
  ResponseWait wait;
  wait.expected_type = type;
  return wait;
}

// A start or stop whose success sets a running flag.
int switch_request(services_t* services, services_feature_t feature, vesp_message_type_t answer,
                   RequestBuilder build, bool services_t::*running, bool value) {
  ResponseWait wait = expecting(answer);
  wait.running = running;
  wait.running_value = value;
  return request(services, feature, wait, build);
}

}  // namespace

int services_headpose_start(services_t* services) {
  return switch_request(services, SERVICES_FEATURE_HEAD_POSE, VESP_MESSAGE_RESPONSE_HEADPOSE_START,
                        empty_request<vesp_request_headpose_start>, &services_t::headpose_running, true);
}

// If the stop fails or times out, headpose_running stays true, because request() writes the flag
// only on SERVICES_OK.
int services_headpose_stop(services_t* services) {
  return switch_request(services, SERVICES_FEATURE_HEAD_POSE, VESP_MESSAGE_RESPONSE_HEADPOSE_STOP,
                        empty_request<vesp_request_headpose_stop>, &services_t::headpose_running, false);
}

int services_device_list_change_start(services_t* services) {
  return switch_request(services, SERVICES_FEATURE_DEVICE_LIST_CHANGES, VESP_MESSAGE_RESPONSE_DEVICE_LIST_CHANGES_START,
                        empty_request<vesp_request_device_list_changes_start>,
                        &services_t::device_list_changes_running, true);
}

int services_device_list_change_stop(services_t* services) {
  return switch_request(services, SERVICES_FEATURE_DEVICE_LIST_CHANGES, VESP_MESSAGE_RESPONSE_DEVICE_LIST_CHANGES_STOP,
                        empty_request<vesp_request_device_list_changes_stop>,
                        &services_t::device_list_changes_running, false);
}

// The record is passed twice: as the target of the answer and as the argument by which
// request_into refuses a null before sending. That check comes after the feature check, so a null
// gives SERVICES_NOT_SUPPORTED where the feature is off and SERVICES_NOT_SENT where it is on.
int services_get_display_info(services_t* services, services_display_info_t* info) {
  ResponseWait wait = expecting(VESP_MESSAGE_RESPONSE_GET_DISPLAY_INFO);
  wait.display = info;
  return request(services, SERVICES_FEATURE_DISPLAY_INFO, wait, request_into<vesp_request_get_display_info>, info);
}

int services_notify_stream_status(services_t* services, const vesp_stream_t* started, int started_count,
                                  const vesp_stream_t* stopped, int stopped_count) {
  // A RequestBuilder is a plain function pointer, so its lambda cannot capture and the four
  // arguments travel behind one pointer. The struct can be a local because the frame is built
  // before request() returns.
  struct Lists {
    const vesp_stream_t* started;
    int started_count;
    const vesp_stream_t* stopped;
    int stopped_count;
  } lists{started, started_count, stopped, stopped_count};
  ResponseWait wait = expecting(VESP_MESSAGE_RESPONSE_NOTIFY_STREAM_STATUS);
  return request(services, SERVICES_FEATURE_STREAM_STATUS, wait,
                 [](vesp_context_t* context, uint32_t id, vesp_data_receiver_t receiver, void* send, const void* a) {
                   const auto& l = *static_cast<const Lists*>(a);
                   return vesp_request_notify_stream_status(context, id, l.started, l.started_count, l.stopped,
                                                            l.stopped_count, receiver, send);
                 },
                 &lists);
}

// A null callback is not refused: the request is still sent and succeeds without reporting
// devices. The callback runs with the command mutex held.
int services_list_devices(services_t* services, services_device_callback_t callback, void* user_data) {
  ResponseWait wait = expecting(VESP_MESSAGE_RESPONSE_LIST_DEVICES);
  wait.device_callback = callback;
  wait.device_user_data = user_data;
  return request(services, SERVICES_FEATURE_DEVICE_LIST, wait, empty_request<vesp_request_list_devices>);
}

int services_set_fw_upgrade_allowed(services_t* services, bool allowed) {
  // The builder reads an int through the untyped pointer, so the bool is widened first; passing
  // its own address would read beyond it.
  const int value = allowed ? 1 : 0;
  ResponseWait wait = expecting(VESP_MESSAGE_RESPONSE_SET_FW_UPGRADE_ALLOWED);
  return request(services, SERVICES_FEATURE_FW_UPGRADE_PERMISSION, wait,
                 [](vesp_context_t* context, uint32_t id, vesp_data_receiver_t receiver, void* send, const void* a) {
                   return vesp_request_set_fw_upgrade_allowed(context, id, *static_cast<const int*>(a), receiver,
                                                              send);
                 },
                 &value);
}

int services_send_statistics(services_t* services, const char* key, const char* value) {
  const char* texts[2] = {key, value};
  ResponseWait wait = expecting(VESP_MESSAGE_RESPONSE_SEND_STATISTICS);
  return request(services, SERVICES_FEATURE_STATISTICS, wait,
                 [](vesp_context_t* context, uint32_t id, vesp_data_receiver_t receiver, void* send, const void* a) {
                   const auto* t = static_cast<const char* const*>(a);
                   return vesp_request_send_statistics(context, id, t[0], t[1], receiver, send);
                 },
                 texts);
}

// Passes its own wait as the builder's argument so that the targets are checked before sending.
// The count is required, while profiles may be null only with a capacity of 0 or less: a capacity
// of 4 without an array gives SERVICES_NOT_SENT.
int services_profile_enumerate(services_t* services, int* count, services_profile_t* profiles, int capacity) {
  ResponseWait wait = expecting(VESP_MESSAGE_RESPONSE_LIST_PROFILES);
  wait.count = count;
  wait.profiles = profiles;
  wait.capacity = capacity;
  return request(services, SERVICES_FEATURE_PROFILES, wait,
                 [](vesp_context_t* context, uint32_t id, vesp_data_receiver_t receiver, void* send, const void* a) {
                   const auto& w = *static_cast<const ResponseWait*>(a);
                   if (!w.count || (w.capacity > 0 && !w.profiles)) return VESP_ERROR_INVALID_PARAMETER;
                   return vesp_request_list_profiles(context, id, receiver, send);
                 },
                 &wait);
}

// SERVICES_OK does not prove that the record was filled, since the answer may carry no profile. A
// caller that must tell the two apart should clear the record first.
int services_profile_get_active(services_t* services, services_profile_t* profile) {
  ResponseWait wait = expecting(VESP_MESSAGE_RESPONSE_GET_CURRENT_PROFILE);
  wait.profile = profile;
  return request(services, SERVICES_FEATURE_PROFILES, wait, request_into<vesp_request_get_current_profile>,
                 profile);
}

int services_profile_set_active(services_t* services, const services_profile_t* profile) {
  // Declared outside the if so that it outlives the build. The conversion may cut the name, and it
  // sends a kind other than 1 or 2 as 0.
  vesp_profile_t record{};
  if (profile) record = record_from_profile(*profile);
  ResponseWait wait = expecting(VESP_MESSAGE_RESPONSE_SET_CURRENT_PROFILE);
  return request(services, SERVICES_FEATURE_PROFILES, wait,
                 [](vesp_context_t* context, uint32_t id, vesp_data_receiver_t receiver, void* send, const void* r) {
                   return r ? vesp_request_set_current_profile(context, id, static_cast<const vesp_profile_t*>(r),
                                                               receiver, send)
                            : VESP_ERROR_INVALID_PARAMETER;
                 },
                 profile ? &record : nullptr);
}

// Under the command mutex: a reconnection on another thread (the owner's
// pump) rewrites the flags.
bool services_supports_feature(services_t* services, services_feature_t feature) {
  // The range is checked here, unlike in request(), because the feature comes from the owner and
  // would index the array directly.
  if (!services || feature < 0 || feature >= services_feature_count || !services->command_mutex) return false;
  DeviceLock hold(services->command_mutex);
  return services->features[feature];
}

int services_clear_callback_buffers(services_t* services) {
  // The lock lasts for this one statement. Taking it waits out a request running on another
  // thread, including its device callbacks, but does not hold back later ones.
  if (services) DeviceLock hold(services->command_mutex);
  return 1;
}
