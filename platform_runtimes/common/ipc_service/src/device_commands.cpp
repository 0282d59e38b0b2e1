/*
 * Carries out client commands on the platform module: a request's fields go to the module together
 * with the device's handle, and the module's error comes back as a PRP error. Commands with
 * answers of variable size hand the module a receiver and a context on the stack; the receiver
 * runs inside the module call and copies the bytes into allocator memory owned by the response.
 * Starting and stopping a calibration also records its owner under the device's calibration mutex.
 * The connect command is the handshake that pairs a command client with its subscription client,
 * holding one client slot at a time.
 */
#include "platform_runtimes/common/ipc_service/src/device_commands.h"

#include <algorithm>
#include <cstring>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"
#include "platform_runtimes/common/ipc_service/src/statistics.h"

namespace pris {

namespace {

constexpr const char* kFile = "device_commands";

// The device argument is expanded twice, so pass a plain pointer and no expression with side
// effects.
#define DEVICE_LOG(device, level, ...) PRIS_LOGF(&(device)->log, (level), (device)->device_id, kFile, __VA_ARGS__)

platmod_t* module_of(device_t* device) { return device->service->module; }
uint64_t handle_of(device_t* device) { return device_state_get_device_handle(&device->state); }

// What a receiver needs: the service's allocator and the response it fills.
struct receiver_context_t {
  pris_custom_alloc_t allocator;
  // Untyped because one context serves all receivers. Each receiver casts it to its own response
  // type, so a command must pass the receiver that matches its response.
  void* response;
  bool failed;  // a copy could not be made
  bool pending; // the custom command's receiver has not completed
};

// Pending starts as true and only custom_receiver clears it; the other commands look at failed
// alone.
receiver_context_t context_for(device_t* device, void* response) {
  return {device->service->allocator, response, false, true};
}

// A copy of the bytes in a buffer the response owns; {null, 0} when there are
// none or the copy cannot be made (then the context records the failure).
prp_command_data_block_t copy_block(receiver_context_t& context, const void* data, uint64_t size) {
  // A null pointer with a non-zero size counts as empty here and does not set failed.
  // custom_receiver rejects that case itself before it calls this.
  if (!data || size == 0) return {nullptr, 0};
  void* copy = context.allocator.malloc_func(context.allocator.user_data, size);
  if (!copy) {
    // Receivers return void and cannot report an error to the module, so the failure is kept here
    // until the module call has returned.
    context.failed = true;
    return {nullptr, 0};
  }
  std::memcpy(copy, data, size);
  return {copy, size};
}

// The module's result, or INTERNAL when it succeeded but a copy failed.
prp_error_enum_t result_of(platmod_error_t error, const receiver_context_t& context) {
  // A module error wins over a failed copy. Blocks copied before the failure stay in the response
  // and still belong to it, even when the result is INTERNAL.
  if (error == PLATMOD_ERROR_NO_ERROR && context.failed) return PRP_ERROR_ENUM_INTERNAL;
  return prp_error_from_platmod(error);
}

// Copies text up to the smallest of three limits and zeroes the rest, so the result is terminated
// and carries no stale bytes. The source need not be terminated: with To 8, from_capacity 4, kept
// 7 and the bytes "abcd", length is 4 and four zeros follow.
template <size_t To>
void copy_text(char (&to)[To], const char* from, size_t from_capacity, size_t kept) {
  const size_t length = strnlen(from, std::min({To - 1, from_capacity, kept}));
  std::memcpy(to, from, length);
  std::memset(to + length, 0, To - length);
}

void calibration_retrieve_receiver(const void* data, uint64_t size, void* user) {
  auto& context = *static_cast<receiver_context_t*>(user);
  static_cast<prp_command_calibration_retrieve_response_t*>(context.response)->data = copy_block(context, data, size);
}

// Completes the command by clearing pending, which happens only for an empty answer or a
// successful copy. Since a failed copy leaves pending set, commands_custom needs no look at
// failed.
void custom_receiver(const void* data, uint64_t size, void* user) {
  auto& context = *static_cast<receiver_context_t*>(user);
  auto* response = static_cast<prp_command_custom_response_t*>(context.response);
  // Emptied first, so that the early returns below leave {null, 0} in the response.
  response->data = {nullptr, 0};
  // A size without data is a malformed answer: pending stays set and the command ends as INTERNAL.
  if (!data && size != 0) return;
  if (data && size != 0) {
    response->data = copy_block(context, data, size);
    if (!response->data.data) return;
  }
  context.pending = false;
}

void diagnostic_images_receiver(const platmod_diagnostic_image_list_t* list, void* user) {
  auto& context = *static_cast<receiver_context_t*>(user);
  auto* response = static_cast<prp_command_diagnostic_images_retrieve_response_t*>(context.response);
  // A missing list or array gives zero images, and images beyond the response's fixed array are
  // dropped without an error.
  const uint32_t count = list && list->images ? std::min<uint32_t>(list->count, PRP_DIAGNOSTIC_IMAGE_CAPACITY) : 0;
  response->count = count;
  for (uint32_t i = 0; i < count; ++i) {
    const platmod_diagnostic_image_t& image = list->images[i];
    // A failed copy does not end the loop: this entry keeps its name with an empty block, later
    // entries are still tried, and the failure surfaces through result_of.
    response->images[i].data = copy_block(context, image.data, image.size);
    copy_text(response->images[i].name, image.name, sizeof image.name, PRP_DIAGNOSTIC_IMAGE_NAME_KEPT);
  }
}

void log_files_receiver(const platmod_log_file_list_t* list, void* user) {
  auto& context = *static_cast<receiver_context_t*>(user);
  auto* response = static_cast<prp_command_logs_retrieve_response_t*>(context.response);
  // The same clamp as for images: the response has a fixed number of log slots, and surplus files
  // are left out silently.
  const uint32_t count = list && list->files ? std::min<uint32_t>(list->count, PRP_LOG_FILE_CAPACITY) : 0;
  response->count = count;
  for (uint32_t i = 0; i < count; ++i) {
    const platmod_log_file_t& file = list->files[i];
    copy_text(response->logs[i].name, file.name, sizeof file.name, PRP_TEXT_256_CAPACITY - 1);
    response->logs[i].data = copy_block(context, file.data, file.size);
  }
}

// PRP eye selections: 1 left, 2 right, 0 both; the module's 0, 1, 2.
bool module_eye(uint32_t prp_eye, platmod_enabled_eye_t* eye) {
  // The inverse of the mapping in per_eye_result: a request for left (1) becomes 0 here, and a
  // module answer of 0 becomes (0 + 1) % 3 = 1 there.
  switch (prp_eye) {
    case 1:
      *eye = 0;
      return true;
    case 2:
      *eye = 1;
      return true;
    case 0:
      *eye = 2;
      return true;
    // The output stays unset, so callers must test the result before they use the eye.
    default:
      return false;
  }
}

// The module's selection as the response's value; INTERNAL for an unknown one.
prp_error_enum_t per_eye_result(platmod_error_t error, platmod_enabled_eye_t eye, uint32_t* value) {
  // The value is written only on success; on an error the response field keeps what it had.
  if (error != PLATMOD_ERROR_NO_ERROR) return prp_error_from_platmod(error);
  // Callers preset the eye to 0xffffffff, so a module that reports success without filling it in
  // is caught here. The valid answers 0, 1 and 2 become 1, 2 and 0 below.
  if (eye > 2) return PRP_ERROR_ENUM_INTERNAL;
  *value = (eye + 1) % 3;
  return PRP_ERROR_ENUM_NO_ERROR;
}

// The subscription partner is looked up first and its slot released before the mutex is taken, so
// this function never holds both. If the owner cannot be acquired, the partner stays invalid.
void set_calibration_owner(device_t* device, pris_handle_t owner, bool active) {
  pris_handle_t paired = PRIS_INVALID_HANDLE;
  if (command_client_t* client = handles_acquire(&device->server->command_handles, owner)) {
    paired = client->paired_subscription;
    handles_release(&device->server->command_handles, owner);
  }
  // Owner, partner and active flag change under one lock, so that a reader holding the mutex never
  // sees a new owner with an old flag.
  pr_ipc_util::scoped_lock_t lock(device->calibration_mutex);
  device->calibration_owner = owner;
  device->calibration_owner_subscription = paired;
  device->calibration_active = active ? 1 : 0;
}

}  // namespace

prp_error_enum_t commands_custom(device_t* device, const prp_command_custom_request_t* request,
                                 prp_command_custom_response_t* response) {
  receiver_context_t context = context_for(device, response);
  const platmod_error_t error =
      platmod_command_custom_command(module_of(device), handle_of(device), request->command_id, request->data.data,
                                     request->data.length, custom_receiver, &context);
  // The module's own error goes first; pending says something only when the module claims success.
  if (error != PLATMOD_ERROR_NO_ERROR) return prp_error_from_platmod(error);
  // Still pending after a success means that the receiver was not called, got a size without data,
  // or could not copy the answer.
  if (context.pending) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR,
               "Plaform module failed to call response receive callback for custom command %u", request->command_id);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  return PRP_ERROR_ENUM_NO_ERROR;
}

prp_error_enum_t commands_calibration_start(device_t* device, pris_handle_t client) {
  const platmod_error_t error = platmod_command_calibration_start(module_of(device), handle_of(device));
  // Recorded only once the module has accepted, so a refused start leaves an earlier owner in
  // place.
  if (error == PLATMOD_ERROR_NO_ERROR) set_calibration_owner(device, client, true);
  return prp_error_from_platmod(error);
}

prp_error_enum_t commands_calibration_stop(device_t* device) {
  const platmod_error_t error = platmod_command_calibration_stop(module_of(device), handle_of(device));
  // After a failed stop the owner and the active flag stay as they were, as the calibration may
  // still be running.
  if (error == PLATMOD_ERROR_NO_ERROR) set_calibration_owner(device, PRIS_INVALID_HANDLE, false);
  return prp_error_from_platmod(error);
}

prp_error_enum_t commands_calibration_collect_data_2d(device_t* device,
                                                      const prp_command_calibration_collect_data_2d_request_t* request) {
  // The point is passed on unchanged; a refusal can come only from the module's error.
  return prp_error_from_platmod(
      platmod_command_calibration_collect_data_2d(module_of(device), handle_of(device), request->x, request->y));
}

prp_error_enum_t commands_calibration_collect_data_3d(device_t* device,
                                                      const prp_command_calibration_collect_data_3d_request_t* request) {
  return prp_error_from_platmod(platmod_command_calibration_collect_data_3d(module_of(device), handle_of(device),
                                                                            request->x, request->y, request->z));
}

prp_error_enum_t commands_calibration_discard_data_2d(device_t* device,
                                                      const prp_command_calibration_discard_data_2d_request_t* request) {
  return prp_error_from_platmod(
      platmod_command_calibration_discard_data_2d(module_of(device), handle_of(device), request->x, request->y));
}

prp_error_enum_t commands_calibration_discard_data_3d(device_t* device,
                                                      const prp_command_calibration_discard_data_3d_request_t* request) {
  return prp_error_from_platmod(platmod_command_calibration_discard_data_3d(module_of(device), handle_of(device),
                                                                            request->x, request->y, request->z));
}

prp_error_enum_t commands_calibration_clear(device_t* device) {
  return prp_error_from_platmod(platmod_command_calibration_clear(module_of(device), handle_of(device)));
}

prp_error_enum_t commands_calibration_compute_and_apply(device_t* device) {
  return prp_error_from_platmod(platmod_command_calibration_compute_and_apply(module_of(device), handle_of(device)));
}

prp_error_enum_t commands_calibration_retrieve(device_t* device, prp_command_calibration_retrieve_response_t* response) {
  receiver_context_t context = context_for(device, response);
  // The receiver gets the address of a local, so it must not be called after this call returns.
  const platmod_error_t error = platmod_command_calibration_retrieve(module_of(device), handle_of(device),
                                                                     calibration_retrieve_receiver, &context);
  return result_of(error, context);
}

// The module reads straight from the request's buffer; no copy is made, so the request must
// outlive the call.
prp_error_enum_t commands_calibration_apply(device_t* device, const prp_command_calibration_apply_request_t* request) {
  return prp_error_from_platmod(platmod_command_calibration_apply(module_of(device), handle_of(device),
                                                                  request->data.data, request->data.length));
}

prp_error_enum_t commands_diagnostic_images_retrieve(device_t* device,
                                                     prp_command_diagnostic_images_retrieve_response_t* response) {
  // Set before the call, so a module that fails or never calls the receiver leaves an empty list
  // and not a stale count.
  response->count = 0;
  receiver_context_t context = context_for(device, response);
  const platmod_error_t error = platmod_command_diagnostic_images_retrieve(module_of(device), handle_of(device),
                                                                          diagnostic_images_receiver, &context);
  return result_of(error, context);
}

prp_error_enum_t commands_logs_retrieve(device_t* device, prp_command_logs_retrieve_response_t* response) {
  // Receiver and error path work as for the diagnostic images, including the count that is valid
  // even if no list arrives.
  response->count = 0;
  receiver_context_t context = context_for(device, response);
  const platmod_error_t error =
      platmod_command_log_files_retrieve(module_of(device), handle_of(device), log_files_receiver, &context);
  return result_of(error, context);
}

prp_error_enum_t commands_face_id_enroll_clear(device_t* device,
                                               const prp_command_face_id_enroll_clear_request_t* request) {
  // The module takes this value by pointer; a local copy keeps it away from the const request.
  const uint32_t value = request->value;
  return prp_error_from_platmod(platmod_command_face_id_enroll_clear(module_of(device), handle_of(device), &value));
}

prp_error_enum_t commands_face_id_enroll(device_t* device, const prp_command_face_id_enroll_request_t* request,
                                         prp_command_face_id_enroll_response_t* response) {
  const uint32_t value = request->value;
  // Preset to a value outside the known range, so an answer the module never wrote maps to 5.
  // Answers 0 to 3 become 1 to 4, and 4 or more also becomes 5.
  uint32_t enrolment = 0xffffffffu;
  const platmod_error_t error = platmod_command_face_id_enroll(module_of(device), handle_of(device), &value, &enrolment);
  // Written whatever the module answered; it means something only with a success.
  response->value = enrolment <= 3 ? enrolment + 1 : 5;
  return prp_error_from_platmod(error);
}

prp_error_enum_t commands_calibration_collect_data_per_eye_2d(
    device_t* device, const prp_command_calibration_collect_data_per_eye_2d_request_t* request,
    prp_command_calibration_collect_data_per_eye_2d_response_t* response) {
  platmod_enabled_eye_t eye;
  // Checked before the module call, so an unknown selection never reaches the device.
  if (!module_eye(request->eye, &eye)) return PRP_ERROR_ENUM_INVALID_PARAMETER;
  // Out of range on purpose: per_eye_result turns it into INTERNAL if the module succeeds without
  // writing an eye.
  platmod_enabled_eye_t collected = 0xffffffffu;
  const platmod_error_t error = platmod_command_calibration_collect_data_per_eye_2d(
      module_of(device), handle_of(device), eye, request->x, request->y, &collected);
  return per_eye_result(error, collected, &response->value);
}

prp_error_enum_t commands_calibration_discard_data_per_eye_2d(
    device_t* device, const prp_command_calibration_discard_data_per_eye_2d_request_t* request) {
  platmod_enabled_eye_t eye;
  if (!module_eye(request->eye, &eye)) return PRP_ERROR_ENUM_INTERNAL;
  return prp_error_from_platmod(platmod_command_calibration_discard_data_per_eye_2d(
      module_of(device), handle_of(device), eye, request->x, request->y));
}

prp_error_enum_t commands_calibration_compute_and_apply_per_eye(
    device_t* device, prp_command_calibration_compute_and_apply_per_eye_response_t* response) {
  // The same out-of-range preset as in the per-eye collect command, checked by per_eye_result.
  platmod_enabled_eye_t calibrated = 0xffffffffu;
  const platmod_error_t error =
      platmod_command_calibration_compute_and_apply_per_eye(module_of(device), handle_of(device), &calibrated);
  return per_eye_result(error, calibrated, &response->value);
}

prp_error_enum_t commands_force_frame_sequence(device_t* device,
                                               const prp_command_force_frame_sequence_request_t* request) {
  return prp_error_from_platmod(platmod_command_force_frame_sequence(module_of(device), handle_of(device),
                                                                     request->value_1, request->value_2));
}

prp_error_enum_t commands_set_algo_box_mode(device_t* device, const prp_command_set_algo_box_mode_request_t* request) {
  return prp_error_from_platmod(platmod_command_set_algo_box_mode(module_of(device), handle_of(device), request->mode));
}

prp_error_enum_t commands_timestamp_get(device_t* device, prp_command_timestamp_get_response_t* response) {
  uint64_t timestamp = 0;
  const platmod_error_t error = platmod_command_timestamp_get(module_of(device), handle_of(device), &timestamp);
  // The response is touched only on success. The cast to signed keeps the value for timestamps
  // below 2^63.
  if (error == PLATMOD_ERROR_NO_ERROR) response->timestamp = static_cast<int64_t>(timestamp);
  return prp_error_from_platmod(error);
}

// Returns true when the request was decided, accepted or refused, and false when one of the two
// clients is not found or has gone. Read the error only with true: two of the false paths leave it
// unwritten.
bool commands_device_connect(device_t* device, int client_id, pris_handle_t handle,
                             const prp_command_device_connect_request_t* request,
                             prp_command_device_connect_response_t* response, prp_error_enum_t* error) {
  server_t* server = device->server;
  const int subscription_id = request->subscription_client_id;
  pris_handle_t subscription;
  // The request names its partner by id. From here on the handle is used, and each later acquire
  // must be tested because the client can disconnect in between.
  if (!server_find_client_handle_by_id(server, CLIENT_TYPE_SUBSCRIPTION, subscription_id, &subscription)) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR,
               "Connection request from client %d failed, unable to find matching subscription client", client_id);
    *error = PRP_ERROR_ENUM_CONNECTION_FAILED;
    return false;
  }
  const auto subscription_gone = [&] {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO,
               "Connection request from client %d failed, matching subscription client has disconnected", client_id);
    *error = PRP_ERROR_ENUM_CONNECTION_FAILED;
    return false;
  };
  // Returns true, unlike subscription_gone: the requesting client gets a definite refusal in the
  // error.
  const auto refuse = [&](const char* why) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR, "Connection request from client %d failed, %s", client_id, why);
    *error = PRP_ERROR_ENUM_CONNECTION_FAILED;
    return true;
  };

  // Both clients are checked before either is changed: a connection is
  // paired once and with one partner.
  subscription_client_t* sub = handles_acquire(&server->subscription_handles, subscription);
  if (!sub) return subscription_gone();
  // A pairing with this same command client is no conflict, so a repeated request passes. If the
  // subscription is paired with handle 7, a request from 7 goes on and one from 9 is refused.
  const bool sub_taken = sub->paired_command != PRIS_INVALID_HANDLE && sub->paired_command != handle;
  handles_release(&server->subscription_handles, subscription);
  if (sub_taken) return refuse("subscription client is paired with another command client");

  char build_version[PRP_TEXT_256_CAPACITY] = {};
  // Asked before anything is paired, so a failure here leaves both clients unchanged, and no slot
  // is held while the module runs.
  if (platmod_get_build_version(module_of(device), build_version) != PLATMOD_ERROR_NO_ERROR)
    return refuse("platform module gives no build version");

  command_client_t* client = handles_acquire(&server->command_handles, handle);
  if (!client) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Connection request from client %d failed, client has disconnected",
               client_id);
    return false;
  }
  // The mirror of the subscription check: both directions must be free or already point at each
  // other.
  const bool command_taken =
      client->paired_subscription != PRIS_INVALID_HANDLE && client->paired_subscription != subscription;
  handles_release(&server->command_handles, handle);
  if (command_taken) return refuse("command client is paired with another subscription client");

  // Paired and marked connected together, one slot at a time.
  sub = handles_acquire(&server->subscription_handles, subscription);
  // The slot was released after the check, so the subscription client may have gone since then and
  // is tested again.
  if (!sub) return subscription_gone();
  sub->paired_command = handle;
  handles_release(&server->subscription_handles, subscription);
  client = handles_acquire(&server->command_handles, handle);
  if (!client) return false;
  client->process_id = static_cast<int>(request->process_id);
  client->connection.client_version = request->client_version;
  client->paired_subscription = subscription;
  // Set in the same hold of the slot as the partner's handle, so the client is not marked
  // connected without its pairing.
  client->connected = 1;
  char process_name[sizeof client->connection.process_name];
  // Copied out while the slot is held, because the client must not be touched after its release
  // and the statistics call below still needs the name.
  std::memcpy(process_name, client->connection.process_name, sizeof process_name);
  // Forces an end on the name, whatever the client's buffer holds.
  process_name[sizeof process_name - 1] = '\0';
  handles_release(&server->command_handles, handle);

  // The response is filled only after both sides are paired; the refusals above leave it
  // untouched.
  copy_text(response->runtime_build_version, build_version, sizeof build_version, sizeof build_version - 1);
  device_state_copy_state(&device->state, response);
  *error = PRP_ERROR_ENUM_NO_ERROR;
  DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO,
             "Command client %d finished handshake, connection now valid (paired up with subscription client %d)",
             client_id, subscription_id);
  // Reached only by a completed handshake, so refused or broken-off requests are not reported as
  // connected. No slot is held at this point.
  statistics_client_connected(server, handle, device->command_url, request->field_of_use,
                              process_name);
  return true;
}

}  // namespace pris
