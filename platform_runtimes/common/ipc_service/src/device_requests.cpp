// The requests of a service device: what the command and time-sync clients
// send, the dispatcher that answers each request through the adapters, and
// the senders of the responses.
#include <algorithm>
#include <cstring>

#include "platform_runtimes/common/ipc_service/src/device.h"
#include "platform_runtimes/common/ipc_service/src/device_commands.h"
#include "platform_runtimes/common/ipc_service/src/device_properties.h"
#include "platform_runtimes/common/ipc_service/src/device_subscriptions.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"

namespace pris {

namespace {

constexpr const char* kFile = "device";
// Upper limit of responses taken off a ring in one send call; it also sizes the batch arrays on
// the senders' stacks.
constexpr int kBatch = 128;
// In microseconds, so 15 ms. The limit applies to each send on its own, not to a whole batch.
constexpr long kSendTimeoutUs = 15000;
// In the embedded mode the command stream is a row of these fixed-size records, so this is also
// the step by which the accumulator is consumed.
constexpr size_t kRecordSize = sizeof(embedded_message_record);

// Reads the device pointer twice and dereferences it, so a null device has to be ruled out before
// the first log line.
#define DEVICE_LOG(device, level, ...) PRIS_LOGF(&(device)->log, (level), (device)->device_id, kFile, __VA_ARGS__)

// An event may be absent, in which case the queued work simply waits for the next processing.
void signal(sif_event* event) {
  if (event) sif_simp_event_signal(event);
}

// Every entry acquired from the pool ends here exactly once, unless it moves on to a ring or is
// handed to an embedded client. Release also frees the blocks the message points to, so those must
// be the pool's own or null by then.
void give_back(device_t* device, client_message_t* entry) { message_pool_release_client_message(&device->pool, entry); }

// Subscriptions are not touched here; the handle only travels to device_process_commands, which
// drops them. The entry carries no message, so its reader must use the handle alone and give
// nothing back to the pool.
void queue_invalid_handle(device_t* device, pris_handle_t handle) {
  if (handle == PRIS_INVALID_HANDLE) return;
  const client_message_t entry{handle, nullptr};
  circular_buffer_write(&device->invalid_handles, &entry);
  signal(device->wake);
}

// A command client that misbehaved, held acquired: it goes with its paired
// subscription client, whose subscriptions are dropped at the next processing.
void disconnect_command_client(device_t* device, pris_handle_t handle, command_client_t* client) {
  server_t* server = device->server;
  // Read before the client is destroyed, since the pointer is not valid to use afterwards.
  const pris_handle_t paired = client->paired_subscription;
  // These two calls take the place of handles_release: after them the caller may neither release
  // the handle nor touch the client again.
  server_destroy_acquired_command_handle(server, handle, client);
  handles_destroy_acquired(&server->command_handles, handle);
  server_destroy_handle(server, paired, CLIENT_TYPE_SUBSCRIPTION);
  queue_invalid_handle(device, paired);
}

// Takes an acquired client, like its command counterpart, but there is no paired subscription
// client here and so nothing to queue for later cleanup.
void disconnect_timesync_client(device_t* device, pris_handle_t handle, timesync_client_t* client) {
  server_destroy_acquired_timesync_handle(device->server, handle, client);
  handles_destroy_acquired(&device->server->timesync_handles, handle);
}

// Copies of the request's byte blocks, from the service's allocator, so that
// the pooled message owns them (the pool frees them on release).
class block_copier {
 public:
  explicit block_copier(const pris_custom_alloc_t& allocator) : allocator_(allocator) {}
  bool copy(prp_command_data_block_t& block) {
    // An empty block is normalised to null. A block with length 0 but a non-null pointer would
    // otherwise leave the client's pointer in the message, and the pool would free it on release.
    if (!block.data || block.length == 0) {
      block = {nullptr, 0};
      return true;
    }
    void* copy = allocator_.malloc_func(allocator_.user_data, block.length);
    if (!copy) {
      // The client's pointer is cleared on failure too, so that releasing the half-copied message
      // frees only the copies already made.
      block = {nullptr, 0};
      return false;
    }
    std::memcpy(copy, block.data, block.length);
    block.data = copy;
    return true;
  }

 private:
  const pris_custom_alloc_t& allocator_;
};

// False when a copy could not be made (what was copied is the message's).
bool own_request_data(device_t* device, prp_message_t& message) {
  if (message.operation == PRP_OPERATION_ENUM_STREAM_PACKAGE ||
      message.operation == PRP_OPERATION_ENUM_COMMAND_RESPONSE) {
    // Not a request (answered as an unknown operation): its blocks are the
    // client's, and the pool would free them as its own on release.
    std::memset(&message.payload, 0, sizeof message.payload);
    return true;
  }
  // The other operations pass through unchanged; only command requests have blocks copied here.
  if (message.operation != PRP_OPERATION_ENUM_COMMAND_REQUEST) return true;
  block_copier copier(device->service->allocator);
  prp_command_request_union_t& request = message.payload.command_request;
  switch (message.kind) {
    case PRP_COMMAND_ENUM_DEVICE_CONNECT: {
      prp_command_device_connect_request_t& connect = request.device_connect;
      // The count comes from the client and drives the loop below, so it is capped at the size of
      // the array. A count of capacity + 3 becomes capacity, and the surplus is ignored.
      connect.reserved_block_count = std::min<uint32_t>(connect.reserved_block_count, PRP_CONNECT_RESERVED_BLOCK_CAPACITY);
      bool copied = true;
      // The copy stands left of the && so that it runs even after an earlier failure. With the
      // order swapped, the blocks after a failed one would keep the client's pointers and be freed
      // as the pool's.
      for (uint32_t i = 0; i < connect.reserved_block_count; ++i) copied = copier.copy(connect.reserved_blocks[i]) && copied;
      for (prp_command_data_block_t* block : {&connect.reserved_data, &connect.path, &connect.process_name})
        copied = copier.copy(*block) && copied;
      return copied;
    }
    case PRP_COMMAND_ENUM_CUSTOM:
      return copier.copy(request.custom.data);
    case PRP_COMMAND_ENUM_CALIBRATION_APPLY:
      return copier.copy(request.calibration_apply.data);
    // These kinds are queued as they were decoded. A kind whose request carries a byte block needs
    // a case above, or the message would outlive the bytes it points to.
    default:
      return true;
  }
}

// A decoded request onto the command-request ring, unless its data could not
// be copied. True: the data event goes on.
bool queue_request(device_t* device, client_message_t& entry, bool owned, int client_id) {
  // Releasing the entry frees the copies that succeeded; the failed ones are null. The client
  // stays connected but gets no response to this request.
  if (!owned) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Failed to copy the data of a request from client %d, dropping it",
               client_id);
    give_back(device, &entry);
    return true;
  }
  // From here the ring holds the entry, and device_process_commands gives it back after running
  // it.
  circular_buffer_write(&device->command_requests, &entry);
  signal(device->wake);
  return true;
}

// One record off the client's accumulator into a pooled message. False when
// the data event is done (nothing whole is left, or the client was dropped).
bool take_command_record(device_t* device, pris_handle_t handle, int client_id) {
  server_t* server = device->server;
  // The client pointer may be used only until the handle is released or destroyed, so each way out
  // below does exactly one of the two.
  command_client_t* client = handles_acquire(&server->command_handles, handle);
  if (!client) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO,
               "Failed to acquire handle to command client %d, possibly due to disconnect. Dropping message", client_id);
    return false;
  }
  // Less than one record is left, so the rest waits for the next data event. With two and a half
  // records buffered, two calls take one each and the third stops here, keeping the half.
  if (client->accumulator.used < kRecordSize) {
    handles_release(&server->command_handles, handle);
    return false;
  }
  embedded_message_record record;
  // Copied out because the accumulator is plain bytes with no promise of alignment, and because
  // the consume below invalidates them.
  std::memcpy(&record, client->accumulator.data, kRecordSize);
  // Consumed before any check, so a record that is dropped further down is not read a second time.
  prp_accumulator_consume_data(&client->accumulator, kRecordSize);
  // The record lends the client's message until its request ends: it is
  // copied now or dropped, never kept.
  if (!record.message) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING,
               "Request record without message received from command client %d. Dropping request and disconnecting "
               "client",
               client_id);
    disconnect_command_client(device, handle, client);
    return false;
  }
  client_message_t entry;
  // The record is already consumed, so this one request is lost and the loop goes on with the
  // next. The frame variant differs: it acquires its message first and leaves the bytes in place.
  if (!message_pool_acquire_client_message(&device->pool, &entry)) {
    handles_release(&server->command_handles, handle);
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Failed to allocate message (incoming_request) from message pool");
    return true;
  }
  // Kept with the message so that the response can find its way back to the same client.
  entry.client = handle;
  *entry.message = *record.message;
  const prp_message_t& request = *entry.message;
  // Time stamps are served only over time-sync clients, which have a ring of their own; on a
  // command client such a request counts as misbehaviour.
  if (request.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST && request.kind == PRP_COMMAND_ENUM_TIMESTAMP_GET) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING,
               "Timesync request received from command client %d (%s). Dropping request and disconnecting client",
               client_id, "PRP_ERROR_NO_ERROR");
    disconnect_command_client(device, handle, client);
    give_back(device, &entry);
    return false;
  }
  handles_release(&server->command_handles, handle);
  // The blocks lie in memory the client lends, not in the accumulator, so they can be copied after
  // the handle has been released.
  return queue_request(device, entry, own_request_data(device, *entry.message), client_id);
}

// One frame off the client's accumulator into a pooled message (the
// stand-alone mode). False when the data event is done.
bool take_command_frame(device_t* device, pris_handle_t handle, int client_id) {
  server_t* server = device->server;
  client_message_t entry;
  // Acquired before the accumulator is looked at, because the decoder writes straight into it. If
  // the pool is empty the event ends and the unread bytes stay buffered.
  if (!message_pool_acquire_client_message(&device->pool, &entry)) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Failed to allocate message (incoming_request) from message pool");
    return false;
  }
  entry.client = handle;
  command_client_t* client = handles_acquire(&server->command_handles, handle);
  if (!client) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO,
               "Failed to acquire handle to command client %d, possibly due to disconnect. Dropping message", client_id);
    give_back(device, &entry);
    return false;
  }
  size_t consumed = 0;
  const prp_error_t error =
      prp_deserialize(client->accumulator.data, client->accumulator.used, entry.message, &consumed, client->logging);
  const prp_message_t& request = *entry.message;
  // Common exit for a frame that cannot be decoded and for one that is not allowed here. Its false
  // result ends the loop, which must not touch the destroyed client again.
  const auto drop_client = [&](const char* line, const char* reason) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format arrives as a parameter, hence the silenced warning. Both callers pass a literal
    // taking an int and then a string, and a new caller has to match that.
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, line, client_id, reason);
#pragma GCC diagnostic pop
    // Has to come before the disconnect, which ends the use of the client and its accumulator.
    prp_accumulator_consume_data(&client->accumulator, consumed);
    disconnect_command_client(device, handle, client);
    // The decoded blocks point into the client's bytes: nothing of them is
    // the pool's to free.
    prp_init_message(entry.message);
    give_back(device, &entry);
    return false;
  };
  // The normal end of the loop: the remaining bytes are not a whole frame. The client stays
  // connected and the unused message goes back.
  if (error == PRP_ERROR_NEED_MORE_DATA) {
    prp_accumulator_consume_data(&client->accumulator, consumed);
    handles_release(&server->command_handles, handle);
    // Cleared first, so that release finds no half-decoded pointers into the client's bytes to
    // free.
    prp_init_message(entry.message);
    give_back(device, &entry);
    return false;
  }
  if (error != PRP_ERROR_NO_ERROR)
    return drop_client(
        "Error occured while trying to deserialize data received from client %d (%s). Dropping request and "
        "disconnecting client",
        string_from_prp_error(error));
  if (request.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST && request.kind == PRP_COMMAND_ENUM_TIMESTAMP_GET)
    return drop_client(
        "Timesync request received from command client %d (%s). Dropping request and disconnecting client",
        "PRP_ERROR_NO_ERROR");
  // Copied while the bytes they point into are still held.
  const bool owned = own_request_data(device, *entry.message);
  // Only now may the frame's bytes go, since the copies above were read from them.
  prp_accumulator_consume_data(&client->accumulator, consumed);
  handles_release(&server->command_handles, handle);
  return queue_request(device, entry, owned, client_id);
}

// Checks shared by both data events: the arguments and the client's handle.
bool incoming_handle(device_t* device, client_type_t type, int client_id, const void* data, size_t size,
                     pris_handle_t* handle) {
  // Nothing can be logged without a device, so this comes first and stays silent.
  if (!device) return false;
  if (!data) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR, "Invalid data parameter");
    return false;
  }
  if (client_id < 0) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR, "Invalid client id (%d) parameter", client_id);
    return false;
  }
  if (size == 0) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_ERROR, "Invalid data size %d parameter", 0);
    return false;
  }
  // An id without a handle has nowhere to keep its bytes, so its transport connection is queued
  // for closing instead of being left to send more.
  if (!server_find_client_handle_by_id(device->server, type, client_id, handle)) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Client %d could not be found. Dropping message and cleaning up connection",
               client_id);
    server_queue_disconnect_transport_client(device->server, type, client_id);
    return false;
  }
  return true;
}

// Adds what arrived to the client's accumulator; a client whose bytes cannot
// be kept cannot go on.
template <typename T>
bool accumulate(device_t* device, handles_t<T>* handles, pris_handle_t handle, int client_id, const char* kind,
                const void* data, size_t size, void (*disconnect)(device_t*, pris_handle_t, T*)) {
  T* client = handles_acquire(handles, handle);
  if (!client) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO,
               "Failed to acquire handle to %s client %d, possibly due to disconnect. Dropping message", kind, client_id);
    return false;
  }
  // A lost piece would put the stream out of step, and later bytes could not be split into
  // requests. The disconnect function takes over the acquired handle, so it is not released on
  // this path.
  if (prp_accumulator_add_data(&client->accumulator, data, size) != PRP_ERROR_NO_ERROR) {
    DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Failed to keep the data of client %d. Disconnecting client", client_id);
    disconnect(device, handle, client);
    return false;
  }
  handles_release(handles, handle);
  return true;
}

}  // namespace

// Bytes are first appended to the client's accumulator, then taken off as whole requests until
// none is left. One event may therefore yield no request or several, and a request may be spread
// over several events.
void device_deserialize_incoming_data_command(device_t* device, int client_id, const void* data, size_t size) {
  pris_handle_t handle;
  if (!incoming_handle(device, CLIENT_TYPE_COMMAND, client_id, data, size, &handle)) return;
  if (!accumulate(device, &device->server->command_handles, handle, client_id, "command", data, size,
                  disconnect_command_client))
    return;
  // The mode fixes the form of the stream: serialized frames when threaded, otherwise records that
  // point to a message in memory. The senders of the responses make the same choice.
  const bool frames = device->service->threaded != 0;
  while (frames ? take_command_frame(device, handle, client_id) : take_command_record(device, handle, client_id)) {
  }
}

// Works like the command path but decodes frames in both modes, accepts only time-stamp requests
// and fills a separate ring, so these requests need not queue behind commands.
void device_deserialize_incoming_data_timesync(device_t* device, int client_id, const void* data, size_t size) {
  pris_handle_t handle;
  if (!incoming_handle(device, CLIENT_TYPE_TIMESYNC, client_id, data, size, &handle)) return;
  handles_t<timesync_client_t>* handles = &device->server->timesync_handles;
  if (!accumulate(device, handles, handle, client_id, "timesync", data, size, disconnect_timesync_client)) return;
  for (;;) {
    client_message_t entry;
    // One message per round, as the decoder needs a target before it is known whether a whole
    // frame is there.
    if (!message_pool_acquire_client_message(&device->pool, &entry)) {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Failed to allocate message (incoming_request) from message pool");
      return;
    }
    entry.client = handle;
    timesync_client_t* client = handles_acquire(handles, handle);
    if (!client) {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO,
                 "Failed to acquire handle to timesync client %d, possibly due to disconnect. Dropping message",
                 client_id);
      return give_back(device, &entry);
    }
    size_t consumed = 0;
    const prp_error_t error =
        prp_deserialize(client->accumulator.data, client->accumulator.used, entry.message, &consumed, client->logging);
    if (error == PRP_ERROR_NEED_MORE_DATA) {
      handles_release(handles, handle);
      return give_back(device, &entry);
    }
    const prp_message_t& request = *entry.message;
    if (error != PRP_ERROR_NO_ERROR) {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING,
                 "Error occured while trying to deserialize data received from client %d (%s). Dropping request and "
                 "disconnecting client",
                 client_id, string_from_prp_error(error));
    } else if (request.operation != PRP_OPERATION_ENUM_COMMAND_REQUEST ||
               request.kind != PRP_COMMAND_ENUM_TIMESTAMP_GET) {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING,
                 "Non-timesync request received from timesync client %d (%s). Dropping request and disconnecting client",
                 client_id, "PRP_ERROR_NO_ERROR");
    } else {
      // The accepted request leaves through continue, so the code after the branches is reached
      // only by the two rejecting cases, with the handle still acquired.
      prp_accumulator_consume_data(&client->accumulator, consumed);
      handles_release(handles, handle);
      circular_buffer_write(&device->timesync_requests, &entry);
      signal(device->wake);
      continue;
    }
    disconnect_timesync_client(device, handle, client);
    // The decoded blocks point into the client's bytes, not into buffers of
    // the pool's: nothing of them is freed on release.
    prp_init_message(entry.message);
    return give_back(device, &entry);
  }
}

namespace {

// Time-stamp requests become their own responses.
void serve_timesync_requests(device_t* device) {
  // The request's own pooled message is reused, so answering needs no further allocation and
  // cannot fail for lack of one. The fields not overwritten, such as the transaction id, go back
  // to the client as they came.
  client_message_t entry;
  while (circular_buffer_read(&device->timesync_requests, &entry)) {
    prp_message_t& message = *entry.message;
    message.operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
    message.response_kind = PRP_COMMAND_ENUM_TIMESTAMP_GET;
    message.result = commands_timestamp_get(device, &message.payload.command_response.timestamp_get);
    circular_buffer_write(&device->timesync_responses, &entry);
    signal(device->service->timesync_wake);
  }
}

// A subscription client that went away: its subscriptions go, and so does
// the calibration that its paired command client owned.
void forget_client(device_t* device, pris_handle_t gone) {
  unsubscribe_all(device, gone);
  bool stop = false;
  {
    // Ownership and the active flag change together under the lock; whether a calibration was
    // running is noted before the flag is cleared.
    pr_ipc_util::scoped_lock_t lock(device->calibration_mutex);
    if (gone == device->calibration_owner_subscription) {
      stop = device->calibration_active != 0;
      device->calibration_owner = PRIS_INVALID_HANDLE;
      device->calibration_owner_subscription = PRIS_INVALID_HANDLE;
      device->calibration_active = 0;
    }
  }
  // Called after the lock is released, so the mutex is not held during the module's operation. For
  // a client that did not own the calibration, stop is still false and nothing happens.
  if (stop) platmod_command_calibration_stop(device->service->module, device_state_get_device_handle(&device->state));
}

}  // namespace

// Runs the queued work in a fixed order: time stamps, then commands, then clients that went away.
// Handles queued while a command runs are therefore cleaned up within the same call.
void device_process_commands(device_t* device) {
  if (!device) return;
  serve_timesync_requests(device);
  client_message_t request;
  while (circular_buffer_read(&device->command_requests, &request)) {
    client_message_t response;
    // Acquired before the command runs, so that no command takes effect without a message to
    // answer it. If the pool is empty this request is dropped, and those behind it stay on the
    // ring for a later call.
    if (!message_pool_acquire_client_message(&device->pool, &response)) {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING, "Failed to allocate message (command_response) from message pool");
      give_back(device, &request);
      break;
    }
    response.client = request.client;
    // False means that the client is to be dropped, not merely that the command failed; in that
    // case no response is sent.
    if (device_message_handler(request.message, device, request.client, response.message)) {
      give_back(device, &request);
      circular_buffer_write(&device->command_responses, &response);
      signal(device->service->command_wake);
    } else {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING,
                 "Error occured while executing command request with op %s. Dropping request and disconnecting client",
                 string_from_prp_operation_enum(request.message->operation));
      // What the destroy call returns is queued for the loop below; an invalid handle is ignored
      // there.
      queue_invalid_handle(device, server_destroy_handle(device->server, request.client, CLIENT_TYPE_COMMAND));
      give_back(device, &response);
      give_back(device, &request);
    }
    // Repeated after each command, so a time-stamp request waits for at most one command and not
    // for the whole queue.
    serve_timesync_requests(device);
  }
  client_message_t gone;
  while (circular_buffer_read(&device->invalid_handles, &gone)) {
    forget_client(device, gone.client);
    serve_timesync_requests(device);
  }
}

// Takes effect at the next device_process_commands, so subscriptions may still exist when this
// returns.
void device_unsubscribe_all(device_t* device, pris_handle_t handle) {
  if (device) queue_invalid_handle(device, handle);
}

void device_serialize_and_send_command_responses(device_t* device) {
  if (!device) return;
  client_message_t batch[kBatch];
  const int count = circular_buffer_read_multiple(&device->command_responses, batch, kBatch);
  server_t* server = device->server;
  const bool threaded = device->service->threaded != 0;
  for (int i = 0; i < count; ++i) {
    client_message_t& entry = batch[i];
    // The client may have gone while its request was being processed; its response is then simply
    // returned to the pool.
    command_client_t* client = handles_acquire(&server->command_handles, entry.client);
    if (!client) {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO,
                 "Failed to acquire command client handle, dropping response package (%s) with transaction id %d",
                 string_from_prp_operation_enum(entry.message->operation),
                 static_cast<int>(entry.message->transaction_id));
      give_back(device, &entry);
      continue;
    }
    transport_error_t sent;
    if (threaded) {
      size_t size = 0;
      // Written into the server's outgoing buffer for this client type, which the send below
      // reads. Each response must be sent before the next one is serialized.
      if (!server_serialize(server, CLIENT_TYPE_COMMAND, entry.message, client->logging, &size)) {
        DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING,
                   "Failed to serialize response to request to client %d with op %s. Dropping request and "
                   "disconnecting client",
                   client->client_id, string_from_prp_operation_enum(entry.message->operation));
        disconnect_command_client(device, entry.client, client);
        give_back(device, &entry);
        continue;
      }
      sent = transport_server_send(server_transport(server, CLIENT_TYPE_COMMAND),
                                   server_outgoing_buffer(server, CLIENT_TYPE_COMMAND), size, client->client_id,
                                   kSendTimeoutUs);
    } else {
      // Handed over: the client returns the message through the record.
      const embedded_message_record record{entry.message, release_embedded_message, device};
      sent = transport_server_send(server_transport(server, CLIENT_TYPE_COMMAND), &record, sizeof record,
                                   client->client_id, kSendTimeoutUs);
    }
    if (sent == TRANSPORT_ERROR_NO_ERROR) {
      handles_release(&server->command_handles, entry.client);
      // After a threaded send the message is no longer needed, since its bytes went out. An
      // embedded client now holds the message itself and returns it through
      // release_embedded_message; giving it back here would release it twice.
      if (threaded) give_back(device, &entry);
      continue;
    }
    DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO, "Connection to client %d failed while trying to send response with op %s",
               client->client_id, string_from_prp_operation_enum(entry.message->operation));
    disconnect_command_client(device, entry.client, client);
    // Needed in both modes: a failed send hands nothing over, so the message is still held here.
    give_back(device, &entry);
  }
}

// Time-sync responses are serialized in both modes, so no message is lent to a client and each can
// be returned at the end of its round.
void device_serialize_and_send_timesync_responses(device_t* device) {
  if (!device) return;
  client_message_t batch[kBatch];
  const int count = circular_buffer_read_multiple(&device->timesync_responses, batch, kBatch);
  server_t* server = device->server;
  for (int i = 0; i < count; ++i) {
    client_message_t& entry = batch[i];
    timesync_client_t* client = handles_acquire(&server->timesync_handles, entry.client);
    if (!client) {
      DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO,
                 "Failed to acquire timesync client handle, dropping response package (%s) with transaction id %d",
                 string_from_prp_operation_enum(entry.message->operation),
                 static_cast<int>(entry.message->transaction_id));
    } else {
      size_t size = 0;
      if (!server_serialize(server, CLIENT_TYPE_TIMESYNC, entry.message, client->logging, &size)) {
        DEVICE_LOG(device, PRIS_LOG_LEVEL_WARNING,
                   "Failed to serialize response to request to client %d with op %s. Dropping request and "
                   "disconnecting client",
                   client->client_id, string_from_prp_operation_enum(entry.message->operation));
        disconnect_timesync_client(device, entry.client, client);
      } else if (transport_server_send(server_transport(server, CLIENT_TYPE_TIMESYNC),
                                       server_outgoing_buffer(server, CLIENT_TYPE_TIMESYNC), size, client->client_id,
                                       kSendTimeoutUs) != TRANSPORT_ERROR_NO_ERROR) {
        DEVICE_LOG(device, PRIS_LOG_LEVEL_INFO,
                   "Connection to timesync client %d failed while trying to send timesync response", client->client_id);
        disconnect_timesync_client(device, entry.client, client);
      } else {
        handles_release(&server->timesync_handles, entry.client);
      }
    }
    // Reached on every outcome: client gone, serialization or send failed, or sent. The branches
    // above settle only the handle.
    give_back(device, &entry);
  }
}

}  // namespace pris
