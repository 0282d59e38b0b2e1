/*
 * Adapts the socket backend to the IClient interface: each method passes its arguments to a
 * backend call on the same client_. A constructor initialises client_ and starts the connect, so
 * the outcome still has to be waited for. Callbacks that answer with a bool travel through
 * forward_chunk, which turns the answer into the backend's read steps.
 */
#include "protocols/transport/src/client_posix.h"

namespace KavriTransport {

namespace {

// Lets one user pointer carry both the callback and its own user value through the backend.
struct BoolReceiver {
  IClient::ReceiveFunction callback;
  void* user;
};

// A bool has no way to ask for an early stop: true reads on and false aborts. The state word goes
// unused.
int forward_chunk(const void* data, size_t length, int*, void* user) {
  const auto* receiver = static_cast<const BoolReceiver*>(user);
  return receiver->callback(data, length, receiver->user) ? kavri_client_posix::READ_CONTINUE
                                                          : kavri_client_posix::READ_ABORT;
}

void set_error(transport_error_t* out, transport_error_t error) {
  if (out) *out = error;
}

}  // namespace

ClientPosix::ClientPosix(const char* name, transport_visibility_t visibility,
                         kavri_transport_socket::socket_reporter reporter, transport_error_t* error) {
  kavri_client_posix::client_init(&client_, reporter);
  // A constructor returns nothing, so the result goes out through error; with a null error it is
  // dropped.
  set_error(error, kavri_client_posix::client_connect_unix_socket(&client_, name, visibility));
}

ClientPosix::ClientPosix(const char* host, const char* service, protocol_t protocol,
                         kavri_transport_socket::socket_reporter reporter, transport_error_t* error) {
  kavri_client_posix::client_init(&client_, reporter);
  set_error(error, kavri_client_posix::client_connect_ip_socket(&client_, host, service, protocol));
}

transport_error_t ClientPosix::GetWaitObjects(int max, pollfd* array, int* count) {
  return kavri_client_posix::client_get_wait_objects(&client_, max, array, count);
}

transport_error_t ClientPosix::Cleanup() { return kavri_client_posix::client_cleanup(&client_); }

transport_error_t ClientPosix::WaitForConnection(int timeout_ms, ProgressFunction progress, void* user) {
  return kavri_client_posix::client_wait_connection(&client_, timeout_ms, progress, user);
}

transport_error_t ClientPosix::Send(const void* data, size_t length, int timeout_ms) {
  return kavri_client_posix::client_send(&client_, data, length, timeout_ms);
}

transport_error_t ClientPosix::WaitForData(int timeout_ms, ProgressFunction progress, void* user) {
  return kavri_client_posix::client_wait_read(&client_, timeout_ms, progress, user);
}

transport_error_t ClientPosix::Read(ReceiveFunction callback, void* user) {
  // Checked here because the backend sees forward_chunk, which is not null, and would end up
  // calling through the null callback.
  if (!callback) return TRANSPORT_ERROR_INVALID_PARAMETER;
  BoolReceiver receiver{callback, user};
  return kavri_client_posix::client_read(&client_, forward_chunk, &receiver);
}

transport_error_t ClientPosix::ReadAtMost(size_t limit, ReceiveFunction callback, void* user) {
  if (!callback) return TRANSPORT_ERROR_INVALID_PARAMETER;
  BoolReceiver receiver{callback, user};
  return kavri_client_posix::client_read_at_most(&client_, limit, forward_chunk, &receiver);
}

transport_error_t ClientPosix::ReadChunks(ChunkFunction callback, void* user, size_t limit) {
  if (!callback) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // The answers 0, 1 and 2 mean the same in read_step, so no adapter is needed.
  return kavri_client_posix::client_read_at_most(&client_, limit, callback, user);
}

transport_error_t ClientPosix::Pending(size_t* bytes) { return kavri_client_posix::client_pending(&client_, bytes); }

}  // namespace KavriTransport
