// The legacy runtime: the legacy platform module in a block from the API
// allocator, hosted by an embedded service at "prp-embedded://<UUID>" that the
// device's PRP client then connects to. The device engine pumps the service.
#include "clients/velmo/src/core/legacy_runtime.h"

#include <cstdio>
#include <cstring>

#include "clients/velmo/src/core/internal.h"
#include "clients/velmo/src/core/internal_device.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"

namespace {

// The module's block is larger than the module itself.
constexpr size_t kModuleBlockSize = 245760;
constexpr char kEmbeddedScheme[] = "prp-embedded://";

}  // namespace

void pris_log(void* user_data, pris_log_level_t level, const char* text) {
  // The user data is the `&api->log` given in legacy_runtime_create, so the API context has to
  // outlive the service. A record with a null log_context is dropped too, even when it has a
  // function.
  const auto* log = static_cast<const kavri_custom_log_t*>(user_data);
  if (!log || !log->log_context || !log->log_func) return;
  if (level >= PRIS_LOG_LEVEL_WARNING && level <= PRIS_LOG_LEVEL_DEBUG) return;
  log->log_func(log->log_context, KAVRI_LOG_LEVEL_ERROR, text);
}

kavri_error_t legacy_runtime_create(kavri_device_t* device, char url[LEGACY_RUNTIME_URL_SIZE]) {
  char uuid[LEGACY_RUNTIME_URL_SIZE];
  platmod_get_uuid(uuid, sizeof uuid);
  // At most 36 characters of the UUID are taken: 15 for the scheme, 36 and the terminator make 52
  // bytes, well within the 128 of the buffer.
  std::snprintf(url, LEGACY_RUNTIME_URL_SIZE, "%s%.36s", kEmbeddedScheme, uuid);

  kavri_api_t* api = device->api;
  void* block = internal_api_alloc(api, kModuleBlockSize);
  platmod_t* module = nullptr;
  // Without a block there is no early return: `module` stays null and goes on to the service's
  // creation, just as when platmod_create fails.
  if (block) {
    platmod_create_params_t params{};
    params.api = api;
    params.alloc_user_data = api->allocator.mem_context;
    params.allocate = api->allocator.alloc_func;
    params.release = api->allocator.free_func;
    params.storage = block;
    params.storage_size = kModuleBlockSize;
    params.url = device->url;
    params.device_id = uuid;
    // A URL too long for the module leaves no module, and the service refuses.
    if (platmod_create(&module, &params) != PLATMOD_ERROR_NO_ERROR) internal_api_free(api, block);
  }
  // Recorded before the service is tried, so that after a failure below legacy_runtime_destroy
  // still finds the module and its block.
  device->legacy_module = module;

  const pris_log_t log{pris_log, nullptr, &api->log};
  const pris_custom_alloc_t allocator{api->allocator.mem_context, api->allocator.alloc_func,
                                      api->allocator.free_func};
  pris_t* service = nullptr;
  if (pris_embedded_create(&service, module, log, allocator) != PRIS_ERROR_NO_ERROR) {
    device->legacy_runtime = nullptr;
    return KAVRI_ERROR_CONNECTION_FAILED;
  }
  device->legacy_runtime = service;
  return KAVRI_ERROR_NO_ERROR;
}

void legacy_runtime_destroy(kavri_device_t* device) {
  // The service goes first because it hosts the module and must not outlive it. Both pointers are
  // nulled, so a second call does nothing.
  if (device->legacy_runtime) pris_destroy(device->legacy_runtime);
  device->legacy_runtime = nullptr;
  if (device->legacy_module) {
    platmod_destroy(device->legacy_module);
    // Frees the block through the module's pointer, which relies on the module lying at the very
    // start of the storage it was given.
    internal_api_free(device->api, device->legacy_module);
  }
  device->legacy_module = nullptr;
}

void legacy_runtime_receive_and_process_commands(kavri_device_t* device) {
  if (device->legacy_runtime) pris_embedded_manually_receive_and_process_commands(device->legacy_runtime);
}

void legacy_runtime_process_subscriptions(kavri_device_t* device) {
  if (device->legacy_runtime) pris_embedded_manually_process_subscriptions(device->legacy_runtime);
}

device_error_t legacy_runtime_process(kavri_device_t* device) {
  // A device on a platform runtime service has no module, so there is nothing to pump and the pass
  // counts as a success.
  if (!device->legacy_module) return DEVICE_ERROR_NO_ERROR;
  platmod_error_t pumped;
  {
    // The module's callbacks are the application's.
    CallbackInProgress flag(device->api);
    // The flag covers this call alone and is gone before the failure is logged or subscriptions
    // are processed. The relaxed load gives an untorn offset but orders no other memory.
    pumped = platmod_process(device->legacy_module, __atomic_load_n(&device->timesync.offset, __ATOMIC_RELAXED));
  }
  // A failed pump returns before the subscription step, so the service is not asked to send in
  // this pass.
  if (pumped != PLATMOD_ERROR_NO_ERROR) {
    __atomic_store_n(&device->legacy_tracker_failed, 1, __ATOMIC_RELAXED);
    INTERNAL_LOG_DEVICE_ERROR(device->api, DEVICE_ERROR_CONNECTION_FAILED);
    return DEVICE_ERROR_CONNECTION_FAILED;
  }
  legacy_runtime_process_subscriptions(device);
  return DEVICE_ERROR_NO_ERROR;
}

void legacy_runtime_clear_buffers(kavri_device_t* device) {
  if (device->legacy_module) platmod_clear_buffers(device->legacy_module);
}

kavri_error_t legacy_runtime_reconnect(kavri_device_t* device) {
  // Here a missing module is a failure, unlike in legacy_runtime_process. A failed attempt leaves
  // the lost-tracker mark as it was, so legacy_runtime_failed keeps its answer.
  if (!device->legacy_module || platmod_reconnect(device->legacy_module) != PLATMOD_ERROR_NO_ERROR)
    return KAVRI_ERROR_CONNECTION_FAILED;
  __atomic_store_n(&device->legacy_tracker_failed, 0, __ATOMIC_RELAXED);
  return KAVRI_ERROR_NO_ERROR;
}

bool legacy_runtime_failed(const kavri_device_t* device) {
  return __atomic_load_n(&device->legacy_tracker_failed, __ATOMIC_RELAXED) != 0;
}
