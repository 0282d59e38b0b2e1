// A transport server: a listening socket and its client slots, driven by the
// owner's Wait and Process calls on its own thread. Objects live in caller
// storage; destroying one closes nothing, so the owner calls Cleanup first.
#pragma once

#include <cstddef>

#include "protocols/transport/src/wait_object_provider.h"

namespace KavriTransport {

class IServer : public IWaitObjectProvider {
 public:
  // A connection was taken into slot `client`: true keeps it, false closes it.
  typedef bool (*AcceptFunction)(int client, void* user);
  // One chunk of up to 4096 bytes from slot `client`, valid during the call.
  typedef bool (*DataFunction)(int client, const void* data, size_t length, void* user);
  // The slot's peer closed (4) or a read failed (1); the slot stays in use,
  // closed, until DisconnectClient frees it.
  typedef void (*ErrorFunction)(int client, transport_error_t error, void* user);

  virtual transport_error_t Cleanup() = 0;
  virtual transport_error_t DisconnectClient(int client) = 0;
  virtual transport_error_t Send(int client, const void* data, size_t length, int timeout_ms) = 0;
  // 0 something readable or a connection pending, 2 timed out, 4 poll failed.
  virtual transport_error_t Wait(int timeout_ms) = 0;
  // Accepts and reads until every open client is drained and nothing is pending.
  virtual transport_error_t Process(AcceptFunction accept, DataFunction data, ErrorFunction error, void* user) = 0;
  // Handing out descriptors is not supported on this platform: both give 1.
  virtual transport_error_t GetFd(const char* name, int* fd) = 0;
  virtual transport_error_t ReleaseFd(int fd) = 0;
};

}  // namespace KavriTransport
