// The socket server: every operation forwards to the server backend.
#pragma once

#include "protocols/transport/src/server/kavri_server_posix.h"
#include "protocols/transport/src/server_interface.h"

namespace KavriTransport {

class ServerPosix final : public IServer {
 public:
  // Listens on an abstract unix name with `slot_count` (1..1024) client slots
  // of 4108 bytes each in `storage`, queueing `backlog` connections; failed
  // steps and disconnections go to `reporter` (null function: nowhere).
  ServerPosix(const char* name, transport_visibility_t visibility, int slot_count, void* storage,
              size_t storage_size, kavri_transport_socket::socket_reporter reporter, int backlog,
              transport_error_t* error);

  transport_error_t GetWaitObjects(int max, pollfd* array, int* count) override;
  transport_error_t Cleanup() override;
  transport_error_t DisconnectClient(int client) override;
  transport_error_t Send(int client, const void* data, size_t length, int timeout_ms) override;
  transport_error_t Wait(int timeout_ms) override;
  transport_error_t Process(AcceptFunction accept, DataFunction data, ErrorFunction error, void* user) override;
  transport_error_t GetFd(const char* name, int* fd) override;
  transport_error_t ReleaseFd(int fd) override;

 private:
  kavri_server_posix::server_t server_;
};

// Bytes of caller storage per client slot.
inline constexpr size_t kServerSlotSize = sizeof(kavri_server_posix::client_slot_t);
static_assert(kServerSlotSize == 4108, "client slots are 4108 bytes");

}  // namespace KavriTransport
