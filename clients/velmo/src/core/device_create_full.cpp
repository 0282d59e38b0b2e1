// Creation and teardown of the full library's device block: devices on a
// platform runtime service or, through the legacy runtime, on a legacy tracker.
#include "clients/velmo/src/core/internal_device.h"

#include <cstring>
#include <new>

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_support.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "clients/velmo/src/core/legacy_runtime.h"
#include "clients/velmo/src/core/notification_receiver.h"
#include "clients/velmo/src/core/stream_conversion.h"
#include "flavor/flavor.h"

namespace {

// The runtime services' schemes; every other URL names a legacy tracker.
constexpr const char* kPrpSchemes[] = {"kavri-prp://", "kprp-tcp://", "kavri-zel-prp://", "kavri-binders-prp://"};

bool is_prp_url(const char* url) {
  for (const char* scheme : kPrpSchemes) {
    if (std::strncmp(url, scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

// Gives the legacy runtime's command processing the signature of the client's wait hook; the
// pointer is the device that connect_client sets as wait_hook_user_data.
void custom_wait(void* device) { legacy_runtime_receive_and_process_commands(static_cast<kavri_device_t*>(device)); }

// Keeps apart the three results a caller can act on and folds the rest into DEVICE_ERROR_INTERNAL.
device_error_t device_error_from_connect(kavri_api_t* api, prp_error_enum_t result) {
  switch (result) {
    case PRP_ERROR_ENUM_NO_ERROR:
      return DEVICE_ERROR_NO_ERROR;
    case PRP_ERROR_ENUM_CONNECTION_FAILED:
      return DEVICE_ERROR_CONNECTION_FAILED;
    case PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER:
      return DEVICE_ERROR_CONNECTION_FAILED_DRIVER;
    default:
      // Results up to PRP_ERROR_ENUM_UNAUTHORIZED become internal without a log line here; one
      // beyond them is logged. The unsigned cast makes a negative value count as beyond them too.
      if (static_cast<uint32_t>(result) > PRP_ERROR_ENUM_UNAUTHORIZED)
        INTERNAL_LOG_DEVICE_ERROR(api, DEVICE_ERROR_INTERNAL);
      return DEVICE_ERROR_INTERNAL;
  }
}

// Both kinds of device end in the same PRP client. For a legacy tracker a legacy runtime is
// created first, and the client then connects to the URL from legacy_url instead of the device's
// own. The callbacks all get the device as user data, so the device must outlive the client.
device_error_t connect_client(kavri_device_t* device, kavri_field_of_use_t field_of_use) {
  prp_client_config_t config{};
  const char* url = device->url;
  char legacy_url[LEGACY_RUNTIME_URL_SIZE] = {};
  if (!is_prp_url(url)) {
    if (legacy_runtime_create(device, legacy_url) != KAVRI_ERROR_NO_ERROR) return DEVICE_ERROR_CONNECTION_FAILED;
    legacy_runtime_receive_and_process_commands(device);
    url = legacy_url;
    // Set for legacy devices alone: their runtime is driven through this hook while the client
    // waits, whereas a PRP URL leaves the hook null.
    config.wait_hook = custom_wait;
    config.wait_hook_user_data = device;
  }
  // The config starts zeroed and at most size - 1 characters are copied, so the URL stays
  // terminated; a longer one is cut at that length.
  std::memcpy(config.url, url, strnlen(url, sizeof config.url - 1));
  constexpr auto v = kavri::flavor::version;
  config.client_version = prp_command_version_t{v.major, v.minor, v.revision, v.build};
  config.stream_receiver = receive_stream_prp;
  config.stream_user_data = device;
  config.compound_stream_receiver = receive_compound_stream_prp;
  config.compound_stream_user_data = device;
  config.notification_receiver = receive_notification_prp;
  config.notification_user_data = device;
  config.field_of_use = prp_field_of_use_from_kavri_field_of_use(field_of_use);

  kavri_api_t* api = device->api;
  const prp_accumulator_alloc_t allocator = device_allocator(api);
  prp_client_t* client = nullptr;
  const prp_error_enum_t result =
      prp_client_create(&client, device->client_storage, sizeof device->client_storage, &config,
                        internal_logging_setup(api), allocator, device_receive_on_connected, device);
  // A client that failed has released itself, even after its on-connected
  // callback stored it.
  device->client = result == PRP_ERROR_ENUM_NO_ERROR ? client : nullptr;
  return device_error_from_connect(api, result);
}

}  // namespace

// Stores the client and the connect response under the client mutex, which device_create therefore
// has to create before it connects.
void device_receive_on_connected(prp_client_t* client, const prp_command_device_connect_response_t* response,
                                 void* user_data) {
  auto* device = static_cast<kavri_device_t*>(user_data);
  // The precision bounds the read to the field's size, so a build version that fills the field
  // without a terminator is printed correctly.
  internal_logf(device->api, KAVRI_LOG_LEVEL_INFO, "Connected to platform module with build version \"%.*s\"",
                static_cast<int>(sizeof response->runtime_build_version), response->runtime_build_version);
  DeviceLock lock(device->client_mutex);
  device->client = client;
  // A new connection starts with no calibration running, so kavri_command refuses calibration
  // steps until a start succeeds on it.
  device->calibrating = 0;
  std::memcpy(static_cast<void*>(&device->connect_response), response, sizeof device->connect_response);
}

device_error_t device_create(kavri_api_t* api, kavri_device_t** out, const char* url,
                             kavri_field_of_use_t field_of_use) {
  // Comes first because the next statement already writes through out.
  if (!device_create_arguments_valid(api, out, url)) return DEVICE_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  kavri_device_t* device = device_block_create(api, url);
  if (!device) return DEVICE_ERROR_ALLOCATION_FAILED;

  // Each mutex is created only if the pointer before it is set, so the single test of client_mutex
  // below covers the context and all three mutexes. The chain also reads pointers whose creation
  // was skipped and so relies on the block starting with them null.
  device->sif = sif_context_create(KAVRI_DEVICE_MUTEX_COUNT, 2, 0, device->sif_storage, sizeof device->sif_storage);
  if (device->sif) device->callback_mutex = sif_mutex_create(device->sif);
  if (device->callback_mutex) device->api_mutex = sif_mutex_create(device->sif);
  if (device->api_mutex) device->client_mutex = sif_mutex_create(device->sif);
  if (!device->client_mutex || !notification_initial_values_buffer_create(&device->initial_values, device->sif))
    return device_create_failed(device, DEVICE_ERROR_INTERNAL);

  const device_error_t connected = connect_client(device, field_of_use);
  // The clock exchange needs a connected client, so it is left out when the connection failed.
  if (connected == DEVICE_ERROR_NO_ERROR) device_clock_reset_and_sync(device);
  if (connected != DEVICE_ERROR_NO_ERROR) return device_create_failed(device, connected);
  return device_create_finish(device, out);
}

// Takes down in reverse of use: the client first, since its callbacks take the device and its
// mutexes, then the legacy runtime it may be connected to, then the mutexes, and the sif context
// they came from last. The null tests let it accept a device whose creation stopped halfway.
void device_destroy(kavri_device_t* device) {
  if (!device) return;
  if (device->client) prp_client_destroy(device->client);
  legacy_runtime_destroy(device);
  if (device->callback_mutex) sif_mutex_destroy(device->callback_mutex);
  if (device->api_mutex) sif_mutex_destroy(device->api_mutex);
  if (device->client_mutex) sif_mutex_destroy(device->client_mutex);
  notification_initial_values_buffer_destroy(&device->initial_values);
  if (device->sif) sif_context_destroy(device->sif);
  device->client = nullptr;
  device->callback_mutex = nullptr;
  device->api_mutex = nullptr;
  device->client_mutex = nullptr;
  device->sif = nullptr;
  device->legacy_module = nullptr;
  device->legacy_runtime = nullptr;
  // The block holds the api pointer needed to free it, so that pointer is read as an argument
  // before the memory goes.
  internal_api_free(device->api, device);
}
