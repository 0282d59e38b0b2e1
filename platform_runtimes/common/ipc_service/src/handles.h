// The handle manager of one client kind: 1,024 slots, each with its own mutex
// and a generation that rises whenever the slot is freed, so that a handle of
// an earlier occupant never reaches the next one. A client is used only while
// acquired (its slot locked) and is never freed under a holder: destroying a
// handle only unlinks the record, which its owner frees later.
//
// Locks: a slot's mutex, then the manager's (destroy); creating takes the
// manager's mutex alone and locks the new slot after it is released. No two
// slot mutexes are held at once.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "sif/sif_posix.h"

namespace pris {

constexpr int kHandleSlots = 1024;

template <typename T>
struct handles_t {
  struct slot_t {
    sif_mutex* mutex;
    uint32_t generation;
    int next_free; // -1 at the end of the free list and while in use
    T* client;     // null while free
  };

  alignas(8) uint8_t context_storage[SIF_CONTEXT_SIZE(kHandleSlots + 1, 0, 0)];
  sif_ctx* context;
  sif_mutex* mutex; // the free list
  int free_head;    // -1 when every slot is in use
  slot_t slots[kHandleSlots];
};

inline int handle_index(pris_handle_t handle) { return static_cast<int>(handle >> 32 & 0x7fffffff); }
inline uint32_t handle_generation(pris_handle_t handle) { return static_cast<uint32_t>(handle); }

template <typename T>
void handles_term(handles_t<T>* handles) {
  if (!handles->context) return;
  for (auto& slot : handles->slots)
    if (slot.mutex) sif_mutex_destroy(slot.mutex);
  if (handles->mutex) sif_mutex_destroy(handles->mutex);
  sif_context_destroy(handles->context);
  std::memset(handles, 0, sizeof *handles);
}

// Every slot free with generation 0; false (nothing left) when a mutex fails.
template <typename T>
bool handles_init(handles_t<T>* handles) {
  std::memset(handles, 0, sizeof *handles);
  handles->context =
      sif_context_create(kHandleSlots + 1, 0, 0, handles->context_storage, sizeof handles->context_storage);
  if (!handles->context) return false;
  handles->mutex = sif_mutex_create(handles->context);
  bool made = handles->mutex != nullptr;
  for (int i = 0; i < kHandleSlots && made; ++i) {
    auto& slot = handles->slots[i];
    slot.mutex = sif_mutex_create(handles->context);
    slot.next_free = i + 1 < kHandleSlots ? i + 1 : -1;
    made = slot.mutex != nullptr;
  }
  if (!made) {
    handles_term(handles);
    return false;
  }
  handles->free_head = 0;
  return true;
}

// Takes a free slot for `client` and hands out its handle with the slot
// still locked (handles_release unlocks it). False when none is free.
template <typename T>
bool handles_create(handles_t<T>* handles, T* client, pris_handle_t* out) {
  sif_mutex_lock(handles->mutex);
  const int index = handles->free_head;
  if (index < 0) {
    sif_mutex_unlock(handles->mutex);
    return false;
  }
  auto& slot = handles->slots[index];
  handles->free_head = slot.next_free;
  slot.next_free = -1;
  sif_mutex_unlock(handles->mutex);
  // Off the free list, the slot is this caller's; a stale acquire that locks
  // it meanwhile finds no client.
  sif_mutex_lock(slot.mutex);
  slot.client = client;
  *out = static_cast<pris_handle_t>(index) << 32 | slot.generation;
  return true;
}

// The client with its slot locked, or null (nothing held) for a stale handle.
template <typename T>
T* handles_acquire(handles_t<T>* handles, pris_handle_t handle) {
  const uint64_t index = handle >> 32;
  if (index >= static_cast<uint64_t>(kHandleSlots)) return nullptr;
  auto& slot = handles->slots[index];
  sif_mutex_lock(slot.mutex);
  if (slot.client && slot.generation == handle_generation(handle)) return slot.client;
  sif_mutex_unlock(slot.mutex);
  return nullptr;
}

template <typename T>
void handles_release(handles_t<T>* handles, pris_handle_t handle) {
  sif_mutex_unlock(handles->slots[handle_index(handle)].mutex);
}

// On an acquired slot: unlinks the client, frees the slot and unlocks it.
template <typename T>
void handles_destroy_acquired(handles_t<T>* handles, pris_handle_t handle) {
  const int index = handle_index(handle);
  auto& slot = handles->slots[index];
  ++slot.generation;
  slot.client = nullptr;
  sif_mutex_lock(handles->mutex);
  slot.next_free = handles->free_head;
  handles->free_head = index;
  sif_mutex_unlock(handles->mutex);
  sif_mutex_unlock(slot.mutex);
}

template <typename T>
void handles_destroy(handles_t<T>* handles, pris_handle_t handle) {
  if (handles_acquire(handles, handle)) handles_destroy_acquired(handles, handle);
}

}  // namespace pris
