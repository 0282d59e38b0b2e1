/*
 * Keeps client messages in a fixed array used as a ring, with a read index at the oldest entry and
 * a write index at the next free slot. Writers and readers move these indexes under the ring's own
 * mutex. An entry that is read goes to the reader without a callback, while one that is dropped,
 * cleared or left at term goes to the owner's remove callback. Init must succeed before the other
 * calls, and term must come after the last of them.
 */
#include "platform_runtimes/common/ipc_service/src/circular_buffer.h"

#include <cstring>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"

namespace pris {

namespace {

int next(const circular_buffer_t* ring, int index) { return (index + 1) % ring->capacity; }

// Each held entry, oldest first, to the remove callback; the ring is left empty.
void remove_all(circular_buffer_t* ring) {
  // The index moves on before the callback runs, which gets a local copy, so the entry has already
  // left the ring by then.
  while (ring->read_index != ring->write_index) {
    client_message_t entry = ring->slots[ring->read_index];
    ring->read_index = next(ring, ring->read_index);
    if (ring->remove_callback) ring->remove_callback(&entry, ring->user_data);
  }
}

}  // namespace

bool circular_buffer_init(circular_buffer_t* ring, circular_buffer_remove_callback_t remove_callback,
                          circular_buffer_discard_callback_t discard_callback, void* user_data) {
  if (!ring) return false;
  std::memset(ring, 0, sizeof *ring);
  ring->capacity = kCircularBufferCapacity;
  ring->context = sif_context_create(1, 0, 0, ring->context_storage, sizeof ring->context_storage);
  if (!ring->context) return false;
  ring->mutex = sif_mutex_create(ring->context);
  if (!ring->mutex) {
    sif_context_destroy(ring->context);
    // With the context null again, a later term on this ring returns at once instead of destroying
    // a mutex that was never made.
    ring->context = nullptr;
    return false;
  }
  ring->remove_callback = remove_callback;
  ring->discard_callback = discard_callback;
  ring->user_data = user_data;
  return true;
}

void circular_buffer_term(circular_buffer_t* ring) {
  if (!ring || !ring->context) return;
  // Nobody else uses the ring any more.
  remove_all(ring);
  sif_mutex_destroy(ring->mutex);
  sif_context_destroy(ring->context);
  ring->mutex = nullptr;
  ring->context = nullptr;
}

void circular_buffer_write(circular_buffer_t* ring, const client_message_t* entry) {
  if (!ring || !entry) return;
  client_message_t dropped;
  {
    pr_ipc_util::scoped_lock_t lock(ring->mutex);
    ring->slots[ring->write_index] = *entry;
    ring->write_index = next(ring, ring->write_index);
    // Equal indexes mean empty, so a write that makes them meet must give up the oldest entry.
    // With slots 0 to 254 held, the next write fills slot 255 and wraps the write index to 0,
    // where the read index stands; slot 0 is dropped, reading starts at 1, and 255 entries remain.
    if (ring->write_index != ring->read_index) return;
    dropped = ring->slots[ring->read_index];
    ring->read_index = next(ring, ring->read_index);
  }
  // The owner's callbacks release messages to the pool, whose ring has its own lock.
  if (ring->discard_callback) ring->discard_callback(&dropped, ring->user_data);
  // Discard comes first because the remove callback may give the message away.
  if (ring->remove_callback) ring->remove_callback(&dropped, ring->user_data);
}

bool circular_buffer_read(circular_buffer_t* ring, client_message_t* out) {
  return circular_buffer_read_multiple(ring, out, 1) == 1;
}

int circular_buffer_read_multiple(circular_buffer_t* ring, client_message_t* out, int count) {
  if (!ring || !out || count < 0) return 0;
  pr_ipc_util::scoped_lock_t lock(ring->mutex);
  int taken = 0;
  while (taken < count && ring->read_index != ring->write_index) {
    out[taken++] = ring->slots[ring->read_index];
    ring->read_index = next(ring, ring->read_index);
  }
  return taken;
}

void circular_buffer_clear(circular_buffer_t* ring) {
  if (!ring) return;
  pr_ipc_util::scoped_lock_t lock(ring->mutex);
  remove_all(ring);
}

}  // namespace pris
