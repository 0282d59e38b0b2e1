// Illumination modes and face types: in this library served by a legacy
// tracker's platform module only; any other device gives
// KAVRI_ERROR_NOT_SUPPORTED.
#include "kavri/kavri_subscriptions.h"

#include "clients/velmo/src/api/legacy_operation.h"
#include "clients/velmo/src/api/subscription_wrapper.h"

namespace {

// A null argument gives 8, logged when there is a device; otherwise the
// module runs, and a failure is logged once more in the operation's name.
template <typename Operation>
kavri_error_t legacy_with_argument(kavri_device_t* device, const void* argument, const char* function,
                                   Operation operation) {
  // Returns before wrapper_result, which needs a device for its log.
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  // Tested before the module is looked for, so a null argument on a device without a module gives
  // KAVRI_ERROR_INVALID_PARAMETER, not KAVRI_ERROR_NOT_SUPPORTED. The pointer serves this test
  // alone; the operation carries its own typed copy.
  if (!argument) return wrapper_result(device, KAVRI_ERROR_INVALID_PARAMETER, function);
  return wrapper_result(device, with_legacy_module(device, operation), function);
}

using name_receiver_t = void (*)(const char* name, void* user_data);

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_enumerate_illumination_modes(kavri_device_t* device, name_receiver_t receiver,
                                                              void* user_data) KAVRI_NOEXCEPT {
  // A function pointer does not convert to const void* by itself, hence the cast. It is used for
  // the null test only; the lambda calls with the uncast receiver.
  return legacy_with_argument(device, reinterpret_cast<const void*>(receiver), __func__, [=](platmod_t* module) {
    return platmod_vlp_enumerate_illumination_modes(module, receiver, user_data);
  });
}

KAVRI_EXPORT kavri_error_t kavri_set_illumination_mode(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT {
  // The lambda captures the pointer, not the text, so the name must stay valid until the call
  // returns.
  return legacy_with_argument(device, name, __func__,
                              [=](platmod_t* module) { return platmod_vlp_set_illumination_mode(module, name); });
}

KAVRI_EXPORT kavri_error_t kavri_get_illumination_mode(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT {
  // Here the tested argument is the output buffer. The module writes straight into it, with no
  // copy or length check in between.
  return legacy_with_argument(device, name, __func__,
                              [=](platmod_t* module) { return platmod_vlp_get_illumination_mode(module, name); });
}

KAVRI_EXPORT kavri_error_t kavri_enumerate_face_types(kavri_device_t* device, name_receiver_t receiver,
                                                      void* user_data) KAVRI_NOEXCEPT {
  // Receiver and user data go to the module unchanged, so names reach the application without
  // passing through code here.
  return legacy_with_argument(device, reinterpret_cast<const void*>(receiver), __func__, [=](platmod_t* module) {
    return platmod_vlp_enumerate_face_types(module, receiver, user_data);
  });
}

KAVRI_EXPORT kavri_error_t kavri_set_face_type(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT {
  // The name is handed over at its full length; nothing is cut on this side.
  return legacy_with_argument(device, name, __func__,
                              [=](platmod_t* module) { return platmod_vlp_set_face_type(module, name); });
}

KAVRI_EXPORT kavri_error_t kavri_get_face_type(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT {
  // The size in the signature is a demand on the caller; only a pointer arrives here.
  return legacy_with_argument(device, name, __func__,
                              [=](platmod_t* module) { return platmod_vlp_get_face_type(module, name); });
}
