// An operation on a legacy device's platform module (full library only): the
// call's arguments travel as the captures of `operation`, which lives on the
// caller's stack, and it runs under the device's API mutex through
// kavri_perform_with_legacy_vlp_platmod (8 for a null device, 16 inside a
// callback, 3 logged for a device without a module).
#pragma once

#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/legacy_vlp/platmod_extensions.h"
#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"

template <typename Operation>
kavri_error_t with_legacy_module(kavri_device_t* device, Operation operation) {
  return kavri_perform_with_legacy_vlp_platmod(
      device, [](platmod_t* module, void* context) { return (*static_cast<Operation*>(context))(module); },
      &operation);
}
