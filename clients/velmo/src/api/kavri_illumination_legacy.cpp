// Illumination modes and face types: in this library served by a legacy
// tracker's platform module only; any other device gives
// KAVRI_ERROR_NOT_SUPPORTED.
#include "kavri/kavri_subscriptions.h"

#include "clients/velmo/src/api/subscription_wrapper.h"

namespace {

// Runs on a device's legacy platform module. No device carries one yet: the
// module's sync port, illumination and face type operations join here with it.
kavri_error_t legacy_module_operation(platmod_t*, void*) { return KAVRI_ERROR_NOT_SUPPORTED; }

kavri_error_t with_legacy_module(kavri_device_t* device, const char* function) {
  return wrapper_result(device, kavri_perform_with_legacy_vlp_platmod(device, legacy_module_operation, nullptr),
                        function);
}

// A null argument gives 8, logged when there is a device; otherwise the module runs.
kavri_error_t legacy_with_argument(kavri_device_t* device, const void* argument, const char* function) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!argument) return wrapper_result(device, KAVRI_ERROR_INVALID_PARAMETER, function);
  return with_legacy_module(device, function);
}

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_enumerate_illumination_modes(kavri_device_t* device,
                                                              void (*receiver)(const char* name, void* user_data),
                                                              void* /*user_data*/) KAVRI_NOEXCEPT {
  return legacy_with_argument(device, reinterpret_cast<const void*>(receiver), __func__);
}

KAVRI_EXPORT kavri_error_t kavri_set_illumination_mode(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT {
  return legacy_with_argument(device, name, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_illumination_mode(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT {
  return legacy_with_argument(device, name, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_enumerate_face_types(kavri_device_t* device,
                                                      void (*receiver)(const char* name, void* user_data),
                                                      void* /*user_data*/) KAVRI_NOEXCEPT {
  return legacy_with_argument(device, reinterpret_cast<const void*>(receiver), __func__);
}

KAVRI_EXPORT kavri_error_t kavri_set_face_type(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT {
  return legacy_with_argument(device, name, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_face_type(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT {
  return legacy_with_argument(device, name, __func__);
}
