// The message pool of a service device: 192 PRP messages kept in a free ring.
// Acquiring and releasing a message is one ring operation; releasing frees the
// payload buffers the message owns (copied in with the pool's allocator) and
// clears it. Nothing allocates on the data path.
#pragma once

#include "platform_runtimes/common/ipc_service/src/circular_buffer.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"

namespace pris {

constexpr int kMessagePoolSize = 192;
constexpr int kMessagePoolNameCapacity = 256;

struct message_pool_t {
  prp_message_t messages[kMessagePoolSize];
  circular_buffer_t free_ring; // entries with client PRIS_INVALID_HANDLE
  char name[kMessagePoolNameCapacity]; // the tag of the pool's log lines
  pris_custom_alloc_t allocator;       // its free function releases payload buffers
  pris_log_t log;
  // One bit per message, set when it is first handed out: a message is
  // cleared then, so the 2 MB of messages cost memory only as they are used.
  uint64_t handed_out[(kMessagePoolSize + 63) / 64];
};

// Puts the 192 messages into the free ring; each is cleared when it is first
// acquired. False for a null name, or with a log line when the free ring
// cannot be set up.
bool message_pool_create(message_pool_t* pool, pris_custom_alloc_t allocator, const char* name, pris_log_t log);
// Frees the buffers of messages that never came back, then ends the free ring.
void message_pool_destroy(message_pool_t* pool);
// False, logged, when every message is in use.
bool message_pool_acquire_client_message(message_pool_t* pool, client_message_t* out);
// Frees what the message owns, clears it and returns it to the free ring.
void message_pool_release_client_message(message_pool_t* pool, client_message_t* entry);

}  // namespace pris
