// The device-list module: queues the platform module's device-list changes
// (from whichever thread reports them) in a ring of 16 and applies them to
// the service's devices when the service is pumped.
#pragma once

#include <cstdint>

#include "platform_runtimes/common/ipc_service/src/device_state.h"
#include "platform_runtimes/common/ipc_service/src/service.h"
#include "protocols/transport/src/transport.h"
#include "sif/sif_posix.h"

namespace pris {

constexpr int kDeviceChangeSlots = 16;

struct module_t {
  // The change ring; empty when the indices are equal, so it holds 15.
  alignas(8) uint8_t ring_context_storage[232];
  sif_ctx* ring_context;
  sif_mutex* ring_mutex;
  device_list_change_data_t slots[kDeviceChangeSlots];
  int32_t capacity;
  int32_t read_index;
  int32_t write_index;
  void (*drop)(const device_list_change_data_t* change, module_t* module);
  module_t* drop_context;
  pris_t* service;
  pris_log_t log;
  logging_setup common_logging;
  alignas(8) uint8_t context_storage[576];
  sif_ctx* context;
  sif_event* wake;
  sif_event* stop;
  sif_thread* thread; // the device manager thread of the stand-alone mode
  // Raised by every processed change, so a pass rebuilds its wait set.
  alignas(8) uint8_t signal_storage[TRANSPORT_SIGNAL_STORAGE_SIZE];
  transport_signal_t* signal;
  // The change being applied, copied out of the ring so that the ring's
  // mutex is free while the change is applied; kept here, so that a pump
  // allocates nothing. The apply mutex (the module context's one) lets one
  // caller at a time use it.
  sif_mutex* apply_mutex;
  device_list_change_data_t applying;
};
static_assert(SIF_CONTEXT_SIZE(1, 0, 0) <= sizeof(module_t::ring_context_storage), "the ring's context fits");
static_assert(SIF_CONTEXT_SIZE(1, 2, 1) <= sizeof(module_t::context_storage), "the module's context fits");

bool module_create(pris_t* service, module_t** out, bool threaded);
void module_destroy(module_t* module);
// Applies every queued change, oldest first.
void module_process_device_changes(module_t* module);
// The device-list callback the service hands the platform module.
void platmod_device_list_change_callback(platmod_t* platform_module, uint64_t device_handle,
                                         const platmod_device_list_changed_data_t* change, void* module);

}  // namespace pris
