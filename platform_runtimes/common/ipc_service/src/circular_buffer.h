// The client message ring: 256 slots, each a client handle and a pooled PRP
// message, that keeps the 255 newest entries and tells its owner about the
// ones it drops. Fixed in size; nothing allocates after init.
#pragma once

#include <cstdint>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "sif/sif_posix.h"

namespace pris {

// One ring entry. The entry never owns the message: the pool does.
struct client_message_t {
  pris_handle_t client; // PRIS_INVALID_HANDLE when none
  prp_message_t* message;
};

// An entry that leaves the ring without being read (dropped, cleared, left at term).
typedef void (*circular_buffer_remove_callback_t)(client_message_t* entry, void* user_data);
// An entry dropped because the ring was full; the remove callback follows.
typedef void (*circular_buffer_discard_callback_t)(const client_message_t* entry, void* user_data);

constexpr int kCircularBufferCapacity = 256;

struct circular_buffer_t {
  alignas(8) uint8_t context_storage[SIF_CONTEXT_SIZE(1, 0, 0)];
  sif_ctx* context;
  sif_mutex* mutex;
  client_message_t slots[kCircularBufferCapacity];
  int capacity;
  int read_index;
  int write_index; // empty when equal to the read index
  circular_buffer_remove_callback_t remove_callback;
  circular_buffer_discard_callback_t discard_callback;
  void* user_data;
};

// False, with nothing left, when the context or the mutex cannot be made.
bool circular_buffer_init(circular_buffer_t* ring, circular_buffer_remove_callback_t remove_callback,
                          circular_buffer_discard_callback_t discard_callback, void* user_data);
// Hands every entry still held, oldest first, to the remove callback.
void circular_buffer_term(circular_buffer_t* ring);
// Appends a copy; a full ring drops its oldest entry, reported outside the lock.
void circular_buffer_write(circular_buffer_t* ring, const client_message_t* entry);
bool circular_buffer_read(circular_buffer_t* ring, client_message_t* out);
// Up to `count` entries, oldest first; the number taken.
int circular_buffer_read_multiple(circular_buffer_t* ring, client_message_t* out, int count);
// Empties the ring, each entry to the remove callback (under the ring's lock).
void circular_buffer_clear(circular_buffer_t* ring);

}  // namespace pris
