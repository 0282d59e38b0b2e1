// What both libraries' device blocks do alike: the steps of creation around
// the connection, the field of use sent when connecting and the clock rounds
// that follow a connection.
#include "clients/velmo/src/core/internal_device.h"

#include <cstring>

#include "clients/velmo/src/core/device_support.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "clients/velmo/src/core/url_scheme.h"
#include "sif/sif_posix.h"

namespace {

constexpr int kClockExchangesAtConnect = 4;
// Creation's lines name the operation the caller asked for.
constexpr const char kCreate[] = "device_create";

// Says which URL failed and why, beside the failure line of the layer below.
void log_why_creation_failed(kavri_api_t* api, const char* url, device_error_t error) {
  // Tested before the error code, so an unserved scheme gets this line whatever `error` is. For a
  // served one, only the two connection failures add a second line.
  if (!url_scheme_served(url)) {
    internal_logf(api, KAVRI_LOG_LEVEL_ERROR, "%s is not a URL scheme this library serves", url);
    return;
  }
  if (error != DEVICE_ERROR_CONNECTION_FAILED && error != DEVICE_ERROR_CONNECTION_FAILED_DRIVER) return;
  const int system_error = sif_get_connect_error();
  // device_block_create zeroed this value, so 0 here means that no system error was recorded
  // during the attempt.
  if (system_error == 0) {
    internal_logf(api, KAVRI_LOG_LEVEL_ERROR, "Failed to connect to %s: no answer", url);
    return;
  }
  char text[128];
  // The returned pointer is what gets printed: the GNU strerror_r may return a fixed string and
  // leave `text` unwritten.
  internal_logf(api, KAVRI_LOG_LEVEL_ERROR, "Failed to connect to %s: %s (%d)", url,
                strerror_r(system_error, text, sizeof text), system_error);
}

void* allocate(void* context, size_t size) { return internal_api_alloc(static_cast<kavri_api_t*>(context), size); }
void release(void* context, void* block) { internal_api_free(static_cast<kavri_api_t*>(context), block); }

}  // namespace

// The length scan stops at 256, so an unterminated string is not read beyond that. 255 characters
// pass and leave room for the terminator in device->url; 256 are refused.
bool device_create_arguments_valid(const kavri_api_t* api, kavri_device_t* const* out, const char* url) {
  return api && out && url && url[0] != '\0' && strnlen(url, KAVRI_DEVICE_URL_SIZE) < KAVRI_DEVICE_URL_SIZE;
}

kavri_device_t* device_block_create(kavri_api_t* api, const char* url) {
  void* block = internal_api_alloc(api, sizeof(kavri_device_t));
  if (!block) {
    INTERNAL_LOG_FAILURE_IN(api, string_from_device_error(DEVICE_ERROR_ALLOCATION_FAILED),
                            DEVICE_ERROR_ALLOCATION_FAILED, kCreate);
    return nullptr;
  }
  std::memset(block, 0, sizeof(kavri_device_t));
  // Clears what an earlier attempt may have left, which log_why_creation_failed would otherwise
  // report as the cause of this one.
  sif_set_connect_error(0);
  auto* device = static_cast<kavri_device_t*>(block);
  device->api = api;
  // Copies without a bound, so the URL must already have passed device_create_arguments_valid.
  std::strcpy(device->url, url);
  return device;
}

device_error_t device_create_failed(kavri_device_t* device, device_error_t error) {
  // The API pointer and the URL live in the block that device_destroy releases, so both are copied
  // out first for the log lines after it.
  kavri_api_t* api = device->api;
  char url[KAVRI_DEVICE_URL_SIZE];
  std::memcpy(url, device->url, sizeof url);
  device_destroy(device);
  INTERNAL_LOG_FAILURE_IN(api, string_from_device_error(error), error, kCreate);
  log_why_creation_failed(api, url, error);
  return error;
}

device_error_t device_create_finish(kavri_device_t* device, kavri_device_t** out) {
  if (device->connect_response.firmware_upgrade_in_progress) {
    // Written out because the failure macros always log at error level. *out stays untouched on
    // this path.
    kavri_api_t* api = device->api;
    device_destroy(device);
    internal_logf(api, KAVRI_LOG_LEVEL_INFO, "%s(%i): error \"%s\" (%08x) in function \"%s\"", __FILE_NAME__,
                  __LINE__, string_from_device_error(DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS),
                  static_cast<unsigned>(DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS), kCreate);
    return DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS;
  }
  *out = device;
  return DEVICE_ERROR_NO_ERROR;
}

// The context handed over must be the kavri_api_t itself, since allocate and release cast it back.
prp_accumulator_alloc_t device_allocator(kavri_api_t* api) { return prp_accumulator_alloc_t{api, allocate, release}; }

prp_field_of_use_t prp_field_of_use_from_kavri_field_of_use(kavri_field_of_use_t field_of_use) {
  switch (field_of_use) {
    case KAVRI_FIELD_OF_USE_INTERACTIVE:
      return PRP_FIELD_OF_USE_STORE_OR_TRANSFER_FALSE;
    case KAVRI_FIELD_OF_USE_ANALYTICAL:
      return PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE;
    default:
      return PRP_FIELD_OF_USE_NOT_SELECTED;
  }
}

void device_clock_reset_and_sync(kavri_device_t* device) {
  device_timesync_reset(&device->timesync);
  if (!command_supported(device, PRP_COMMAND_ENUM_TIMESTAMP_GET)) return;
  for (int i = 0; i < kClockExchangesAtConnect; ++i) {
    // The first failed exchange ends the rounds and is not reported, so the caller cannot tell how
    // many succeeded.
    if (device_timesync(device->api, &device->timesync, device->client, nullptr) != DEVICE_ERROR_NO_ERROR) break;
  }
}
