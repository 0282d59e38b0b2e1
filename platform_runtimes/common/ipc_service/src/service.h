// The service record: what its core, its devices and their adapters share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging/logging_route.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "platform_runtimes/common/platform_module/platform_module.h"
#include "protocols/platform_runtime_protocol/src/prp_accumulator.h"
#include "sif/sif_posix.h"

namespace pris {
struct device_t;
struct module_t;
}  // namespace pris

constexpr size_t kPrisBaseUrlCapacity = 64;
// Devices one pass waits on, and so the most a service holds: a device
// beyond them is refused when it is added.
constexpr int kPrisServedDevices = 16;

struct pris_t {
  pris_log_t log;                  // first: the log bridges take the service as its log
  logging_setup common_logging;    // handed to the device servers and the module signal
  pris_custom_alloc_t allocator;
  alignas(8) uint8_t context_storage[1472];
  sif_ctx* context;
  // Wake and stop events of the three senders, and the client thread's stop event.
  sif_event* command_wake;
  sif_event* subscription_wake;
  sif_event* timesync_wake;
  sif_event* command_stop;
  sif_event* subscription_stop;
  sif_event* timesync_stop;
  sif_event* client_stop;
  sif_thread* command_thread;
  sif_thread* subscription_thread;
  sif_thread* timesync_thread;
  sif_thread* client_thread;
  platmod_t* module;
  uint8_t threaded;
  char base_url[kPrisBaseUrlCapacity];
  prp_accumulator_t accumulator;
  logging_setup prp_logging;       // handed to the serializer for packages
  pris_statistics_logger_t* statistics;
  pris::module_t* device_list_module;
  sif_mutex* device_list_mutex;
  pris::device_t* devices;         // newest first, chained through each device's next
  // One command pump at a time: the device engine pumps from every thread
  // that waits for an answer (requests and clock exchanges alike), and the
  // pass handles the transport servers and rings of one thread only.
  sif_mutex* command_pump_mutex;
  // Start, stop and restart one at a time. Without a client thread,
  // `passes_running` marks passes running on a caller of pris_start and
  // `passes_stopping` that the client-stop event was signalled for them: the
  // event counts, so it is signalled only for a pass that will take it.
  sif_mutex* lifecycle_mutex;
  uint8_t passes_running;
  uint8_t passes_stopping;
};
static_assert(offsetof(pris_t, log) == 0, "the log bridges read the service as its log");
static_assert(SIF_CONTEXT_SIZE(3, 7, 4) <= sizeof(pris_t::context_storage), "the service's context fits");
