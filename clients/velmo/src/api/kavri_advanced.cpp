// Gaze data and the digital sync port. The full library's devices carry the
// sync port only through a legacy tracker's platform module; the lean
// library's as the PRP stream behind public stream 6.
#include "kavri/kavri_subscriptions.h"

#include "clients/velmo/src/api/subscription_wrapper.h"
#include "clients/velmo/src/core/device_support.h"
#if !KAVRI_LEAN
#include "clients/velmo/src/api/legacy_operation.h"
#endif

// Exports the subscribe and unsubscribe calls for gaze data and for the digital sync port. The
// gaze pair comes from a single STREAM_PAIR line, while the sync port pair is written out because
// its route depends on the build. The exported sync port functions check their arguments and the
// device's stream support, then call syncport_subscribe or syncport_unsubscribe, and KAVRI_LEAN
// decides which version of those two is compiled. Both versions pass their outcome and the
// exported function's name to wrapper_result.
STREAM_PAIR(gaze_data, stream, KAVRI_STREAM_GAZE_DATA, kavri_gaze_data_callback_t)

namespace {

#if KAVRI_LEAN
// The exported caller passes its own __func__ as `function`; taking __func__ here would name this
// helper instead.
kavri_error_t syncport_subscribe(kavri_device_t* device, kavri_digital_syncport_callback_t callback, void* user_data,
                                 const char* function) {
  return wrapper_result(device,
                        kavri_stream_subscribe(device, KAVRI_STREAM_DIGITAL_SYNC_PORT, generic_callback(callback),
                                               user_data),
                        function);
}
kavri_error_t syncport_unsubscribe(kavri_device_t* device, const char* function) {
  return wrapper_result(device, kavri_stream_unsubscribe(device, KAVRI_STREAM_DIGITAL_SYNC_PORT), function);
}
#else
kavri_error_t syncport_subscribe(kavri_device_t* device, kavri_digital_syncport_callback_t callback, void* user_data,
                                 const char* function) {
  // The lambda captures the callback and user_data by value and adds the module that
  // with_legacy_module supplies.
  return wrapper_result(device, with_legacy_module(device, [=](platmod_t* module) {
                          return platmod_vlp_digital_syncport_subscribe(module, callback, user_data);
                        }),
                        function);
}
kavri_error_t syncport_unsubscribe(kavri_device_t* device, const char* function) {
  return wrapper_result(device, with_legacy_module(device, platmod_vlp_digital_syncport_unsubscribe), function);
}
#endif

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_digital_syncport_subscribe(kavri_device_t* device,
                                                            kavri_digital_syncport_callback_t callback,
                                                            void* user_data) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!callback) return DEVICE_REFUSE(device, KAVRI_ERROR_INVALID_PARAMETER);
  // Support is tested before either route is entered, so both builds refuse an unsupported device
  // with the same code.
  if (!supports_stream(device, KAVRI_STREAM_DIGITAL_SYNC_PORT)) return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
  return syncport_subscribe(device, callback, user_data, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_digital_syncport_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!supports_stream(device, KAVRI_STREAM_DIGITAL_SYNC_PORT)) return DEVICE_REFUSE(device, KAVRI_ERROR_NOT_SUPPORTED);
  return syncport_unsubscribe(device, __func__);
}
