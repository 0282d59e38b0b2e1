// Creation and teardown of the lean library's device block: devices on PRP
// URLs only, with the client front built in the block and the caller's
// descriptor provider offered to every connection the client opens.
#include <cstring>
#include <initializer_list>

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_support.h"
#include "clients/velmo/src/core/internal_device.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "clients/velmo/src/core/notification_receiver.h"
#include "clients/velmo/src/core/stream_conversion.h"
#include "flavor/flavor.h"

namespace {

// Compared byte by byte, case included. "kavri-inproc-prp://" chooses the
// in-process client; the others the client of a service process.
constexpr const char* kPrpSchemes[] = {"kavri-prp://", "kprp-tcp://", "kavri-inproc-prp://", "kavri-zel-prp://",
                                       "kavri-binders-prp://"};

bool is_prp_url(const char* url) {
  for (const char* scheme : kPrpSchemes) {
    if (std::strncmp(url, scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

// The descriptor callbacks receive the client's config as an untyped pointer; its fd_context is
// the one connect_client set, the provider copy inside the device. A null config gives null, which
// both callbacks treat like a missing provider.
const kavri_fd_device_context_t* provider_of(const void* config) {
  if (!config) return nullptr;
  return static_cast<const kavri_fd_device_context_t*>(static_cast<const prp_client_config_t*>(config)->fd_context);
}

// Three results keep their meaning; the others, unauthorized included, become
// DEVICE_ERROR_INTERNAL.
device_error_t device_error_from_connect(prp_error_enum_t result) {
  switch (result) {
    case PRP_ERROR_ENUM_NO_ERROR: return DEVICE_ERROR_NO_ERROR;
    case PRP_ERROR_ENUM_CONNECTION_FAILED: return DEVICE_ERROR_CONNECTION_FAILED;
    case PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER: return DEVICE_ERROR_CONNECTION_FAILED_DRIVER;
    default: return DEVICE_ERROR_INTERNAL;
  }
}

// Stops at the first failure and leaves what was already created in the device's fields, where
// device_destroy finds it. The buffer comes last because it is created on the sif context.
bool create_locks(kavri_device_t* device) {
  device->sif = sif_context_create(KAVRI_DEVICE_MUTEX_COUNT, 2, 0, device->sif_storage, sizeof device->sif_storage);
  if (!device->sif) return false;
  // Addresses of the fields, so that the loop stores each mutex straight into the device and a
  // later failure loses none.
  sif_mutex** mutexes[] = {&device->callback_mutex, &device->api_mutex, &device->process_frame_mutex,
                           &device->client_mutex};
  for (sif_mutex** mutex : mutexes) {
    *mutex = sif_mutex_create(device->sif);
    if (!*mutex) return false;
  }
  return notification_initial_values_buffer_create(&device->initial_values, device->sif);
}

// Fills the config and lets the client write its handle directly to device->client, with its
// storage inside the device block. The device is the user data of every receiver and so has to
// stay in place as long as the client exists.
prp_error_enum_t connect_client(kavri_device_t* device, kavri::hox::IRuntime* runtime,
                                kavri_field_of_use_t field_of_use) {
  prp_client_config_t config{};
  // Copies at most size - 1 characters into a zeroed field, which keeps the terminator; a longer
  // URL is shortened.
  std::memcpy(config.url, device->url, strnlen(device->url, sizeof config.url - 1));
  constexpr auto v = kavri::flavor::version;
  config.client_version = prp_command_version_t{v.major, v.minor, v.revision, v.build};
  config.stream_receiver = receive_stream_prp;
  config.stream_user_data = device;
  config.compound_receiver = receive_compound_stream_prp;
  config.compound_user_data = device;
  config.notification_receiver = receive_notification_prp;
  config.notification_user_data = device;
  config.field_of_use = prp_field_of_use_from_kavri_field_of_use(field_of_use);
  // Both callbacks are installed even if the caller gave no provider; they then answer for
  // themselves, with -1 and 0.
  config.get_fd = prp_client_to_kavri_get_fd;
  config.release_fd = device_to_kavri_release_fd;
  // Points to the device's own copy, so the caller's structure need not outlive device_create,
  // though whatever its user_data points to must.
  config.fd_context = &device->fd_context;

  kavri_api_t* api = device->api;
  const logging_setup route{internal_log, nullptr, KAVRI_ENGINE_LOG_TAG, api};
  return prp_client_create(&device->client, device->client_storage, sizeof device->client_storage, &config, route,
                           device_allocator(api), device_receive_on_connected, runtime,
                           device);
}

}  // namespace

// Asks the caller's provider for a descriptor and returns -1 if there is none. The provider is
// told the mode as a bool, true for PRP_CLIENT_FD_MODE_LEGACY_MAIN and false for any other mode.
int prp_client_to_kavri_get_fd(const char* name, prp_client_fd_mode_t mode, const void* config) {
  const kavri_fd_device_context_t* provider = provider_of(config);
  if (!provider || !provider->get_fd) return -1;
  return provider->get_fd(name, mode == PRP_CLIENT_FD_MODE_LEGACY_MAIN, provider->user_data);
}

// A provider may come without a release function; the result is then 0 and the descriptor is left
// untouched.
int device_to_kavri_release_fd(int fd, const void* config) {
  const kavri_fd_device_context_t* provider = provider_of(config);
  if (!provider || !provider->release_fd) return 0;
  return provider->release_fd(fd, provider->user_data);
}

// Takes the client mutex so that the client handle, the calibration flag and the connect response
// change together for whoever reads them under it. Clearing calibrating makes a calibration begun
// on an earlier connection count as ended.
void device_receive_on_connected(prp_client_t* client, const prp_command_device_connect_response_t* response,
                                 void* user_data) {
  auto* device = static_cast<kavri_device_t*>(user_data);
  DeviceLock lock(device->client_mutex);
  device->client = client;
  device->calibrating = 0;
  std::memcpy(static_cast<void*>(&device->connect_response), response, sizeof device->connect_response);
}

// Builds the block in the order its parts depend on each other: locks, provider copy, connection,
// clock. From the block on, each failure goes through device_create_failed, which gets the
// half-built device and the error to report.
device_error_t device_create(kavri_api_t* api, kavri::hox::IRuntime* runtime, kavri_device_t** out, const char* url,
                             const kavri_fd_device_context_t* fd_context, kavri_field_of_use_t field_of_use) {
  if (!device_create_arguments_valid(api, out, url)) return DEVICE_ERROR_INVALID_PARAMETER;
  *out = nullptr;
  kavri_device_t* device = device_block_create(api, url);
  if (!device) return DEVICE_ERROR_ALLOCATION_FAILED;

  if (!create_locks(device)) return device_create_failed(device, DEVICE_ERROR_INTERNAL);
  // Refused before any client exists. This gives DEVICE_ERROR_NOT_SUPPORTED, not an invalid
  // parameter, which kavri_error_from_device_create turns into an internal error.
  if (!is_prp_url(url)) return device_create_failed(device, DEVICE_ERROR_NOT_SUPPORTED);
  // Copied before connecting, because the client may ask for descriptors while it opens its
  // connection.
  if (fd_context) device->fd_context = *fd_context;

  const prp_error_enum_t connected = connect_client(device, runtime, field_of_use);
  // Before the result is looked at: a failed connection left the copied
  // response empty, or (an in-process client whose receiver ran anyway) a
  // facade whose client is gone, which answers the rounds with 8.
  device_clock_reset_and_sync(device);
  const device_error_t result = device_error_from_connect(connected);
  if (result != DEVICE_ERROR_NO_ERROR) return device_create_failed(device, result);
  return device_create_finish(device, out);
}

// The client goes first, as its callbacks lock the mutexes destroyed below. Null fields are
// skipped, so a device whose create_locks failed partway can be passed as well.
void device_destroy(kavri_device_t* device) {
  if (!device) return;
  // A facade that creation already tore down refuses the call.
  if (device->client) prp_client_destroy(device->client);
  device->client = nullptr;
  // Must precede the end of the sif context it was created on.
  notification_initial_values_buffer_destroy(&device->initial_values);
  for (sif_mutex** mutex : {&device->callback_mutex, &device->api_mutex, &device->process_frame_mutex,
                            &device->client_mutex}) {
    if (*mutex) sif_mutex_destroy(*mutex);
    *mutex = nullptr;
  }
  // Last of the sif objects, since the mutexes above were created from it.
  if (device->sif) sif_context_destroy(device->sif);
  device->sif = nullptr;
  internal_api_free(device->api, device);
}
