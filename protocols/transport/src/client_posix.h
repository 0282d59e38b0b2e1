// The socket client: every operation forwards to the client backend.
#pragma once

#include "protocols/transport/src/client/kavri_client_posix.h"
#include "protocols/transport/src/client_interface.h"

namespace KavriTransport {

class ClientPosix final : public IClient {
 public:
  // Starts a connection to an abstract unix name (4: refused at once).
  // Failed steps go to `reporter` (null function: nowhere).
  ClientPosix(const char* name, transport_visibility_t visibility, kavri_transport_socket::socket_reporter reporter,
              transport_error_t* error);
  // Starts an IPv4 connection of the given socket type to host and service (port text).
  ClientPosix(const char* host, const char* service, protocol_t protocol,
              kavri_transport_socket::socket_reporter reporter, transport_error_t* error);

  transport_error_t GetWaitObjects(int max, pollfd* array, int* count) override;
  transport_error_t Cleanup() override;
  transport_error_t WaitForConnection(int timeout_ms, ProgressFunction progress, void* user) override;
  transport_error_t Send(const void* data, size_t length, int timeout_ms) override;
  transport_error_t WaitForData(int timeout_ms, ProgressFunction progress, void* user) override;
  transport_error_t Read(ReceiveFunction callback, void* user) override;
  transport_error_t ReadAtMost(size_t limit, ReceiveFunction callback, void* user) override;
  transport_error_t ReadChunks(ChunkFunction callback, void* user, size_t limit) override;
  transport_error_t Pending(size_t* bytes) override;
  using IClient::Read;

 private:
  kavri_client_posix::client_t client_;
};

// A client record of 4200 bytes holds a wait-object header, a route and a
// pointer in front of the object.
static_assert(sizeof(ClientPosix) <= 4200 - 16 - 32 - sizeof(void*),  // header, route, pointer
              "a client must fit its 4200-byte record");

}  // namespace KavriTransport
