// What both libraries' device blocks do alike: the field of use sent when
// connecting and the clock rounds that follow a connection.
#include "clients/velmo/src/core/internal_device.h"

#include "clients/velmo/src/core/device_support.h"
#include "flavor/flavor.h"

namespace {

constexpr int kClockExchangesAtConnect = 4;

}  // namespace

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
    if (device_timesync(device->api, &device->timesync, device->client, nullptr) != DEVICE_ERROR_NO_ERROR) break;
  }
}
