// The request dispatcher of a service device: checks one PRP request against
// the client's handshake and the device state, and answers it through the
// property and command adapters.
#include <cstring>
#include <initializer_list>

#include "platform_runtimes/common/ipc_service/src/device.h"
#include "platform_runtimes/common/ipc_service/src/device_commands.h"
#include "platform_runtimes/common/ipc_service/src/device_properties.h"
#include "platform_runtimes/common/ipc_service/src/device_subscriptions.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"
#include "platform_runtimes/common/ipc_service/src/statistics.h"

namespace pris {

namespace {

constexpr const char* kFile = "device";

// The device argument is expanded twice and dereferenced both times, so pass a plain, non-null
// pointer. The handler below therefore tests its device before the first log line.
#define DEVICE_LOG(device, level, ...) PRIS_LOGF(&(device)->log, (level), (device)->device_id, kFile, __VA_ARGS__)

// Recognises the one request served before the handshake is complete. Both fields are compared
// because kind is read as a property number in property operations and as a command number only in
// command requests, so kind alone would be ambiguous.
bool is_device_connect(const prp_message_t& request) {
  return request.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST && request.kind == PRP_COMMAND_ENUM_DEVICE_CONNECT;
}

// Commands whose request and response begin with the same word.
bool echoes_first_word(uint32_t command) {
  // The first test is a numeric range, so it covers whatever the enumeration numbers between
  // CUSTOM and CUSTOM_STREAM_STOP. A command added inside that range is echoed without any change
  // here, while one added outside it must be listed by name like the compound and algo debug
  // commands.
  return (command >= PRP_COMMAND_ENUM_CUSTOM && command <= PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP) ||
         command == PRP_COMMAND_ENUM_COMPOUND_STREAM_START || command == PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP ||
         command == PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START || command == PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP;
}

// Linear scan over a short literal list. Property enumerators convert to their numbers, which is
// why the callers below can list plain integers.
bool in(uint32_t value, std::initializer_list<uint32_t> values) {
  for (uint32_t candidate : values)
    if (candidate == value) return true;
  return false;
}

// This and the next helper read the module and the device handle afresh for each call, so a
// request works with the handle the device state holds at that moment.
platmod_t* module_of(device_t* device) { return device->service->module; }
uint64_t handle_of(device_t* device) { return device_state_get_device_handle(&device->state); }

// Runs two gates before the module is reached: the device state must report the property as
// readable, and the number must be on the list below. The adapter then writes the value straight
// into the payload of the response, and the returned code becomes the result of that response.
prp_error_enum_t property_get(device_t* device, const prp_message_t& request, prp_message_t& response) {
  const auto property = static_cast<prp_property_enum_t>(request.kind);
  if (!device_state_property_get_supported(&device->state, property)) return PRP_ERROR_ENUM_NOT_SUPPORTED;
  // The field of use is kept by the server, not by the module, so it is answered here, ahead of
  // the list and without a module call.
  if (property == PRP_PROPERTY_ENUM_FIELD_OF_USE) {
    response.payload.property.field_of_use = static_cast<prp_field_of_use_t>(server_get_field_of_use(device->server));
    return PRP_ERROR_ENUM_NO_ERROR;
  }
  // A number that gets this far but is not listed, such as 11 or 24, is answered with
  // NOT_SUPPORTED even though the device state allowed it. Making a new property readable
  // therefore takes an entry here as well as a getter in the adapter table of the property file.
  if (!in(property, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 18, 19, 21, 22, 23}))
    return PRP_ERROR_ENUM_NOT_SUPPORTED;
  return prp_property_get(module_of(device), handle_of(device), property, &response.payload.property);
}

// Mirrors property_get with the support check for writing. It takes no response because a set
// answers only with a result code.
prp_error_enum_t property_set(device_t* device, const prp_message_t& request) {
  const auto property = static_cast<prp_property_enum_t>(request.kind);
  if (!device_state_property_set_supported(&device->state, property)) return PRP_ERROR_ENUM_NOT_SUPPORTED;
  // Narrower than the list for reading: 5, 6 and 7, for example, can be read but not set. In the
  // other direction, 27 is on this list only and can be set but not read.
  if (!in(property, {1, 2, 3, 4, 8, 9, 10, 14, 16, 18, 23, 27})) return PRP_ERROR_ENUM_NOT_SUPPORTED;
  return prp_property_set(module_of(device), handle_of(device), property, &request.payload.property);
}

// Enumeration receivers: one element per call, as long as the response has room.
void frequency_receiver(float value, void* user) {
  // The user pointer is the response that property_enumeration passed along with this receiver, so
  // the cast must stay in step with that call.
  auto& response = *static_cast<prp_message_t*>(user);
  // Equals the kind the handler has already stored, since this receiver is used for this one
  // property only.
  response.response_kind = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  // Values beyond the capacity are dropped without an error. The count then stays at the capacity,
  // so it remains a valid number of filled elements.
  if (response.element_count >= PRP_ENUMERATION_FREQUENCY_CAPACITY) return;
  response.payload.elements[response.element_count++].advanced_gaze_output_frequency = value;
}

void remote_camera_receiver(const platmod_remote_camera_t* camera, void* user) {
  auto& response = *static_cast<prp_message_t*>(user);
  response.response_kind = PRP_PROPERTY_ENUM_REMOTE_CAMERA;
  // Both tests come before the count is raised, so a null camera or a full response leaves no
  // half-filled element behind.
  if (!camera || response.element_count >= PRP_ENUMERATION_REMOTE_CAMERA_CAPACITY) return;
  prp_enumerable_remote_camera_t& element = response.payload.elements[response.element_count++].remote_camera;
  element.id = camera->id;
  // The length is that of the destination field, so the module's record must have at least that
  // many readable bytes. The same holds for the device path on the next line.
  std::memcpy(element.name, camera->name, sizeof element.name);
  std::memcpy(element.device_path, camera->device_path, sizeof element.device_path);
  // Only the module value 1 counts as set; 0 and any other number become false.
  element.flag = camera->flag == 1;
}

prp_error_enum_t property_enumeration(device_t* device, const prp_message_t& request, prp_message_t& response) {
  const auto property = static_cast<prp_property_enum_t>(request.kind);
  if (!device_state_property_enumeration_supported(&device->state, property)) return PRP_ERROR_ENUM_NOT_SUPPORTED;
  // Must be cleared before the module is called, because the receivers use the count both as the
  // next index and as the measure of remaining room. A stale count would leave a gap at the front
  // or make the response look full.
  response.element_count = 0;
  // The receivers write through a pointer to the response, so they depend on being called before
  // the enumerate call returns. Elements received before the module reports an error stay in the
  // response, next to the error result.
  platmod_error_t error;
  if (property == PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY)
    error = platmod_property_advanced_gaze_output_frequency_enumerate(module_of(device), handle_of(device),
                                                                      frequency_receiver, &response);
  else if (property == PRP_PROPERTY_ENUM_REMOTE_CAMERA)
    error = platmod_property_remote_cameras_enumerate(module_of(device), handle_of(device), remote_camera_receiver,
                                                      &response);
  else
    return PRP_ERROR_ENUM_NOT_SUPPORTED;
  // Reflects the module's outcome only; elements dropped for lack of room do not turn it into a
  // failure.
  return prp_error_from_platmod(error);
}

// Starts and stops of streams and notifications, for the paired
// subscription client, with the dispatcher's lines.
struct subscription_command_t {
  // Also decides how the id is logged: custom and algo debug streams take it as a number, the
  // other types as a name.
  subscription_type_t type;
  // True leads to subscribe(), false to unsubscribe(), with the same device, subscriber, type and
  // id.
  bool start;
  const char* success; // "Client %d successfully ..." with the client id and the name or id
  // Must take the same conversions in the same order as the success text, because one log call
  // serves both.
  const char* failure;
};

// Maps a command to its row, or to nullptr when it is not a start or stop, which is how command()
// knows to go on to its own switch. The rows are static, so the returned pointer stays valid for
// the life of the program.
const subscription_command_t* subscription_command_of(uint32_t command) {
  static const subscription_command_t kStreamStart{SUBSCRIPTION_TYPE_STREAM, true,
                                                   "Client %d successfully subscribed to stream %s",
                                                   "Client %d failed to subscribe to stream %s"};
  static const subscription_command_t kStreamStop{SUBSCRIPTION_TYPE_STREAM, false,
                                                  "Client %d successfully unsubscribed to stream %s",
                                                  "Client %d failed to unsubscribe to stream %s"};
  static const subscription_command_t kNotificationStart{SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION, true,
                                                         "Client %d successfully subscribed to notification %s",
                                                         "Client %d failed to subscribe to notification %s"};
  static const subscription_command_t kNotificationStop{SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION, false,
                                                        "Client %d successfully unsubscribed to notification %s",
                                                        "Client %d failed to unsubscribe to notification %s"};
  // Custom and algo debug rows end in %u because their id is logged as a number. Changing a
  // conversion here requires the matching change to the numbered test in subscription_command(),
  // or the log call would read an argument of the wrong type.
  static const subscription_command_t kCustomStart{SUBSCRIPTION_TYPE_CUSTOM_STREAM, true,
                                                   "Client %d successfully subscribed to custom stream %u",
                                                   "Client %d failed to subscribe to custom stream %u"};
  static const subscription_command_t kCustomStop{SUBSCRIPTION_TYPE_CUSTOM_STREAM, false,
                                                  "Client %d successfully unsubscribed to custom stream %u",
                                                  "Client %d failed to unsubscribe to custom stream %u"};
  // Uses the same wording as the plain stream rows, so in the log the two kinds can be told apart
  // only by the name that string_from_subscription() gives.
  static const subscription_command_t kCompoundStart{SUBSCRIPTION_TYPE_COMPOUND_STREAM, true,
                                                     "Client %d successfully subscribed to stream %s",
                                                     "Client %d failed to subscribe to stream %s"};
  static const subscription_command_t kCompoundStop{SUBSCRIPTION_TYPE_COMPOUND_STREAM, false,
                                                    "Client %d successfully unsubscribed to stream %s",
                                                    "Client %d failed to unsubscribe to stream %s"};
  static const subscription_command_t kAlgoStart{SUBSCRIPTION_TYPE_ALGO_DEBUG_STREAM, true,
                                                 "Client %d successfully subscribed to algo debug stream %u",
                                                 "Client %d failed to subscribe to algo debug stream %u"};
  static const subscription_command_t kAlgoStop{
      SUBSCRIPTION_TYPE_ALGO_DEBUG_STREAM, false,
      "Client %d successfully unsubscribed to algo debug stream with algobox_id %u",
      "Client %d failed to unsubscribe to algo debug stream with algobox_id %u"};
  switch (command) {
    case PRP_COMMAND_ENUM_STREAM_START: return &kStreamStart;
    case PRP_COMMAND_ENUM_STREAM_STOP: return &kStreamStop;
    case PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START: return &kNotificationStart;
    case PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP: return &kNotificationStop;
    case PRP_COMMAND_ENUM_CUSTOM_STREAM_START: return &kCustomStart;
    case PRP_COMMAND_ENUM_CUSTOM_STREAM_STOP: return &kCustomStop;
    case PRP_COMMAND_ENUM_COMPOUND_STREAM_START: return &kCompoundStart;
    case PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP: return &kCompoundStop;
    case PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_START: return &kAlgoStart;
    case PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP: return &kAlgoStop;
    default: return nullptr;
  }
}

// Carries out one row of the table for the paired subscription client, logs the outcome, and for a
// notification start also delivers the current value. The client id serves the log lines only; the
// subscription itself is made for the subscriber handle.
prp_error_enum_t subscription_command(device_t* device, const subscription_command_t& command, int client_id,
                                      pris_handle_t subscriber, const prp_command_request_union_t& request,
                                      prp_command_response_union_t& response) {
  // Read as bytes, so that one path serves all ten commands whichever member of the request union
  // the client filled in.
  uint32_t id;
  std::memcpy(&id, &request, sizeof id);  // every one of them carries its id first
  const bool notification = command.type == SUBSCRIPTION_TYPE_PROPERTY_NOTIFICATION;
  // A notification request for the invalid property counts as done: nothing is subscribed or
  // logged, and command() still records it in the statistics as a success. Stream types are not
  // given this shortcut.
  if (notification && id == PRP_PROPERTY_ENUM_INVALID) return PRP_ERROR_ENUM_NO_ERROR;
  prp_error_enum_t result = command.start ? subscribe(device, subscriber, command.type, id)
                                          : unsubscribe(device, subscriber, command.type, id);
  // Must be true for exactly the types whose texts end in %u.
  const bool numbered =
      command.type == SUBSCRIPTION_TYPE_CUSTOM_STREAM || command.type == SUBSCRIPTION_TYPE_ALGO_DEBUG_STREAM;
  const char* line = result == PRP_ERROR_ENUM_NO_ERROR ? command.success : command.failure;
  const pris_log_level_t level = result == PRP_ERROR_ENUM_NO_ERROR ? PRIS_LOG_LEVEL_INFO : PRIS_LOG_LEVEL_ERROR;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The format is not a literal and its warning is switched off here, so the compiler does not
  // check the arguments. This branch is what keeps the type of the last argument in line with the
  // text.
  if (numbered)
    DEVICE_LOG(device, level, line, client_id, id);
  else
    DEVICE_LOG(device, level, line, client_id, string_from_subscription(command.type, id));
#pragma GCC diagnostic pop
  // Only a notification start that succeeded goes on, since its response also carries the present
  // value of the property. Everything else is finished once it has been logged.
  if (result != PRP_ERROR_ENUM_NO_ERROR || !notification || !command.start) return result;
  // The id is not passed separately: the cache gets only the response record, whose first word the
  // handler copies from the request for the commands named by echoes_first_word().
  if (!property_cache_get(&device->property_cache, &response.property_notifications_start)) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR, "Client %d failed to retrieve initial notification value %s", client_id,
               string_from_prp_property_enum(static_cast<prp_property_enum_t>(id)));
    // Takes back the subscription made above, so that a client told of a failure is not left
    // subscribed. The success line has been logged by then, so a failed start of this kind shows
    // both lines. The result of the unsubscribe is not used.
    unsubscribe(device, subscriber, command.type, id);
    result = PRP_ERROR_ENUM_INTERNAL;
  }
  return result;
}

// False: drop the request and disconnect the client.
bool command(device_t* device, pris_handle_t handle, const prp_message_t& request, prp_message_t& response) {
  const auto id = static_cast<prp_command_enum_t>(request.kind);
  // Checked before the client is looked up. An unsupported command is an ordinary answer, so it
  // returns true and the connection stays open.
  if (!device_state_command_supported(&device->state, id)) {
    response.result = PRP_ERROR_ENUM_NOT_SUPPORTED;
    return true;
  }
  // The client record may be used only between this acquire and the release below, and each
  // successful acquire needs its release. The handler has already looked the client up once, but
  // it released it again, so the client can be gone by now.
  command_client_t* client = handles_acquire(&device->server->command_handles, handle);
  if (!client) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Command from client failed, client has disconnected");
    return false;
  }
  // The id and the paired subscription are copied out because the record must not be touched after
  // the release. From there on the code works with these copies and with the handle.
  const int client_id = client->client_id;
  const pris_handle_t subscriber = client->paired_subscription;
  // Done while the record is held, as the name is written into it. It happens before the handshake
  // is judged, so the name is stored even when the connect request is then refused.
  if (id == PRP_COMMAND_ENUM_DEVICE_CONNECT)
    platform_get_process_name_utf8(request.payload.command_request.device_connect.process_id,
                                   client->connection.process_name, sizeof client->connection.process_name);
  handles_release(&device->server->command_handles, handle);

  const prp_command_request_union_t& in_request = request.payload.command_request;
  // Refers to the payload of the response itself, so whatever an adapter writes is already in
  // place when the answer is sent.
  prp_command_response_union_t& out = response.payload.command_response;
  prp_error_enum_t result = PRP_ERROR_ENUM_NO_ERROR;
  // Starts and stops are dealt with first and act for the paired subscription client, whereas the
  // commands in the switch below get at most the handle of the command client.
  if (const subscription_command_t* subscription = subscription_command_of(id)) {
    response.result = subscription_command(device, *subscription, client_id, subscriber, in_request, out);
    // Only successful commands are counted, under the handle of the command client and not that of
    // the subscriber.
    if (response.result == PRP_ERROR_ENUM_NO_ERROR) statistics_log_commands(device->server, handle, id, &in_request);
    return true;
  }
  switch (id) {
    case PRP_COMMAND_ENUM_DEVICE_CONNECT:
      // A false return means there is nothing to answer, so it is passed up and the connection is
      // dropped. A refused handshake is different: it returns true with the reason in result, and
      // the client receives that answer.
      if (!commands_device_connect(device, client_id, handle, &in_request.device_connect, &out.device_connect, &result))
        return false;
      // Applied only after the handshake has succeeded, so a refused client cannot change the
      // field of use.
      if (result == PRP_ERROR_ENUM_NO_ERROR) set_field_of_use(device, handle, in_request.device_connect.field_of_use);
      break;
    case PRP_COMMAND_ENUM_CUSTOM:
      result = commands_custom(device, &in_request.custom, &out.custom);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_START:
      // The handle goes along because the adapter records which client owns the calibration. The
      // other calibration calls below carry no client.
      result = commands_calibration_start(device, handle);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_STOP:
      result = commands_calibration_stop(device);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D:
      result = commands_calibration_collect_data_2d(device, &in_request.calibration_collect_data_2d);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D:
      result = commands_calibration_collect_data_3d(device, &in_request.calibration_collect_data_3d);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D:
      result = commands_calibration_discard_data_2d(device, &in_request.calibration_discard_data_2d);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D:
      result = commands_calibration_discard_data_3d(device, &in_request.calibration_discard_data_3d);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_CLEAR:
      result = commands_calibration_clear(device);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY:
      result = commands_calibration_compute_and_apply(device);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE:
      result = commands_calibration_retrieve(device, &out.calibration_retrieve);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_APPLY:
      result = commands_calibration_apply(device, &in_request.calibration_apply);
      break;
    case PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE:
      result = commands_diagnostic_images_retrieve(device, &out.diagnostic_images_retrieve);
      break;
    case PRP_COMMAND_ENUM_LOGS_RETRIEVE:
      result = commands_logs_retrieve(device, &out.logs_retrieve);
      break;
    case PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR:
      result = commands_face_id_enroll_clear(device, &in_request.face_id_enroll_clear);
      break;
    case PRP_COMMAND_ENUM_FACE_ID_ENROLL:
      result = commands_face_id_enroll(device, &in_request.face_id_enroll, &out.face_id_enroll);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D:
      result = commands_calibration_collect_data_per_eye_2d(device, &in_request.calibration_collect_data_per_eye_2d,
                                                            &out.calibration_collect_data_per_eye_2d);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D:
      result = commands_calibration_discard_data_per_eye_2d(device, &in_request.calibration_discard_data_per_eye_2d);
      break;
    case PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE:
      result = commands_calibration_compute_and_apply_per_eye(device, &out.calibration_compute_and_apply_per_eye);
      break;
    case PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE:
      result = commands_force_frame_sequence(device, &in_request.force_frame_sequence);
      break;
    case PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE:
      result = commands_set_algo_box_mode(device, &in_request.set_algo_box_mode);
      break;
    case PRP_COMMAND_ENUM_TIMESTAMP_GET:
      // Time stamps are served on the time-sync connection.
      result = PRP_ERROR_ENUM_INTERNAL;
      break;
    // Reached by a command that the device state reports as supported but that has no case here. A
    // new command needs its case in this switch, or a row in the subscription table, before it
    // does anything.
    default:
      result = PRP_ERROR_ENUM_NOT_SUPPORTED;
      break;
  }
  response.result = result;
  if (result == PRP_ERROR_ENUM_NO_ERROR) statistics_log_commands(device->server, handle, id, &in_request);
  return true;
}

}  // namespace

// Answers one request from a command client. True means the response is filled in and should be
// sent, even if it holds an error; false means there is no answer and the client is to be
// disconnected. The steps are ordered: check the arguments, look up the client, require the
// handshake, then branch on the operation.
bool device_message_handler(const prp_message_t* request, device_t* device, pris_handle_t handle,
                            prp_message_t* response) {
  // Returns without a log line because logging itself goes through the device.
  if (!device) return false;
  if (!request) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR, "Invalid message message");
    return false;
  }
  if (!response) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR, "Invalid response parameter");
    return false;
  }
  command_client_t* client = handles_acquire(&device->server->command_handles, handle);
  if (!client) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO,
               "Failed to acquire handle to client, possibly due to disconnect. Dropping message and cleaning up "
               "connection.");
    // The record can no longer be acquired, so the handle is cleaned up here as well, before false
    // tells the caller to drop the message.
    server_destroy_handle(device->server, handle, CLIENT_TYPE_COMMAND);
    return false;
  }
  // Both values are copied so that the client can be released before the request is served. The
  // adapters therefore run without this function holding the record, and command() acquires it
  // again for itself.
  const bool connected = client->connected == 1;
  const int client_id = client->client_id;
  handles_release(&device->server->command_handles, handle);
  // Set ahead of every answer below, including the early error, so that the client can match each
  // response to its request.
  response->transaction_id = request->transaction_id;
  // A request that comes too early is refused but still answered with true, so the connection
  // stays open and the client can go on to complete its handshake.
  if (!connected && !is_device_connect(*request)) {
    response->operation = PRP_OPERATION_ENUM_INVALID_OPERATION;
    response->result = PRP_ERROR_ENUM_OPERATION_FAILED;
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Received message with op %s from client %d before finalizing handshake",
               string_from_prp_operation_enum(request->operation), client_id);
    return true;
  }

  // Each branch sets the response operation and kind before calling its helper, so an error answer
  // still says what it replies to. Successful property requests are counted in the statistics
  // here, while command() counts its own.
  switch (request->operation) {
    case PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST:
      response->operation = PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE;
      response->response_kind = request->kind;
      response->result = property_get(device, *request, *response);
      if (response->result == PRP_ERROR_ENUM_NO_ERROR)
        statistics_log_property_get(device->server, handle, static_cast<prp_property_enum_t>(request->kind));
      return true;
    case PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST:
      response->operation = PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE;
      response->response_kind = request->kind;
      response->result = property_set(device, *request);
      if (response->result == PRP_ERROR_ENUM_NO_ERROR)
        statistics_log_property_set(device->server, handle, static_cast<prp_property_enum_t>(request->kind));
      return true;
    case PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST:
      response->operation = PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE;
      response->response_kind = request->kind;
      // The response is passed whole, not just its payload, because the receivers also update its
      // element count and kind.
      response->result = property_enumeration(device, *request, *response);
      if (response->result == PRP_ERROR_ENUM_NO_ERROR)
        statistics_log_property_enumeration(device->server, handle, static_cast<prp_property_enum_t>(request->kind));
      return true;
    case PRP_OPERATION_ENUM_COMMAND_REQUEST:
      response->operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
      response->response_kind = request->kind;
      // Has to happen before command() runs, because an adapter may then write its own data into
      // the same payload. It also means that a failure still names its subject: a
      // COMPOUND_STREAM_START for id 7 that cannot be subscribed comes back with an error and 7 in
      // the first word.
      if (echoes_first_word(request->kind))
        std::memcpy(&response->payload, &request->payload, sizeof(uint32_t));
      return command(device, handle, *request, *response);
    // An unknown operation gets an answer and keeps its connection, just like a request that comes
    // before the handshake.
    default:
      response->operation = PRP_OPERATION_ENUM_INVALID_OPERATION;
      response->result = PRP_ERROR_ENUM_UNKNOWN_OPERATION;
      DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Unexpected incoming packet from client_id %d with op %s", client_id,
                 string_from_prp_operation_enum(request->operation));
      return true;
  }
}

}  // namespace pris
