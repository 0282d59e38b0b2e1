/*
 * Adapts the socket backend's free functions to the IServer interface: the constructor prepares
 * one server_t, the socket calls work on that same record, and backend results come back
 * unchanged.
 */
#include "protocols/transport/src/server_posix.h"

namespace KavriTransport {

ServerPosix::ServerPosix(const char* name, transport_visibility_t visibility, int slot_count, void* storage,
                         size_t storage_size, kavri_transport_socket::socket_reporter reporter, int backlog,
                         transport_error_t* error) {
  // Must precede the listen call, which works on this record with the reporter and backlog stored
  // here.
  kavri_server_posix::server_init(&server_, reporter, backlog);
  const transport_error_t result =
      kavri_server_posix::server_listen_unix_socket(&server_, name, visibility, slot_count, storage, storage_size);
  // A constructor returns nothing, so a failed listen shows only here; with a null `error` the
  // result is dropped and the object exists all the same.
  if (error) *error = result;
}

transport_error_t ServerPosix::GetWaitObjects(int max, pollfd* array, int* count) {
  return kavri_server_posix::server_get_wait_objects(&server_, max, array, count);
}

transport_error_t ServerPosix::Cleanup() { return kavri_server_posix::server_cleanup(&server_); }

transport_error_t ServerPosix::DisconnectClient(int client) {
  return kavri_server_posix::server_disconnect_client(&server_, client);
}

transport_error_t ServerPosix::Send(int client, const void* data, size_t length, int timeout_ms) {
  return kavri_server_posix::server_send(&server_, client, data, length, timeout_ms);
}

transport_error_t ServerPosix::Wait(int timeout_ms) { return kavri_server_posix::server_wait(&server_, timeout_ms); }

// The callbacks pass without a cast because both layers declare identical function pointer types;
// change them together.
transport_error_t ServerPosix::Process(AcceptFunction accept, DataFunction data, ErrorFunction error, void* user) {
  return kavri_server_posix::server_process(&server_, accept, data, error, user);
}

// Leaves the caller's descriptor variable unwritten.
transport_error_t ServerPosix::GetFd(const char*, int*) { return TRANSPORT_ERROR_INTERNAL; }

transport_error_t ServerPosix::ReleaseFd(int) { return TRANSPORT_ERROR_INTERNAL; }

}  // namespace KavriTransport
