/*
 * Builds the client a URL asks for inside memory the caller supplies: the in-process client for
 * the in-process scheme, the service client for other URLs. A null argument or too little room
 * gives null with the storage untouched. The caller ends the object through its destructor, never
 * with delete.
 */
#include <cstring>
#include <new>

#include "clients/velmo/prp_client/src/lean/prp_client_inproc.h"
#include "clients/velmo/prp_client/src/lean/prp_client_ipc.h"
#include "clients/velmo/prp_client/src/platform_hooks.h"

namespace prp_client {

namespace {

constexpr const char kInprocScheme[] = "kavri-inproc-prp://";
// The array has 20 bytes with its terminator; leaving that out makes the comparison a prefix
// match.
static_assert(sizeof kInprocScheme - 1 == 19, "the client is chosen by the URL's first 19 characters");

}  // namespace

IPrpClient* PrpClientFactory::create(const char* url, size_t size, void* storage) {
  if (!url || !storage) return nullptr;
  if (std::strncmp(url, kInprocScheme, sizeof kInprocScheme - 1) == 0) {
    if (size < PRP_CLIENT_INPROC_SIZE) return nullptr;
    std::memset(storage, 0, PRP_CLIENT_INPROC_SIZE);
    return new (storage) PrpClientInproc();
  }
  if (size < PRP_CLIENT_IPC_SIZE) return nullptr;
  std::memset(storage, 0, PRP_CLIENT_IPC_SIZE);
  return new (storage) PrpClientIPC();
}

int PrpClientFactory::enumerate_devices(logging_setup logging, void (*callback)(const char* url, void* user),
                                        void* user) {
  return platform_enumerate_devices(logging, callback, user);
}

}  // namespace prp_client
