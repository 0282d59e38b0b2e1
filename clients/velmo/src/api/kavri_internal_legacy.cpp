// What the internal interface has in this library alone: the operations that
// only a legacy tracker offers, each one extension of the device's legacy
// platform module (a device on a platform runtime service has none and gives
// KAVRI_ERROR_NOT_SUPPORTED), and the display information write that nothing
// supports.
#include "kavri/kavri_internal.h"

#include "clients/velmo/src/api/internal_operation.h"
#include "clients/velmo/src/api/legacy_operation.h"

namespace {

// The convention over the module: the own checks, then `operation` on the
// module, whose arguments are its captures.
template <typename Operation>
kavri_error_t on_module(const char* function, kavri_device_t* device, std::initializer_list<bool> arguments_valid,
                        Operation operation, const source_place where = {__builtin_FILE(), __builtin_LINE()}) {
  // The location default is evaluated where on_module is called, so `where` names the line of the
  // public function and not this one. The inner lambda captures by reference and hands back the
  // module's result as its own. The entries of `arguments_valid` are computed before this call, so
  // they must not depend on a usable device.
  return internal_operation(
      function, device, arguments_valid, [&] { return with_legacy_module(device, operation); }, where);
}

}  // namespace

// `user_data` has no entry in the validity list: it may be null and is handed to the module as it
// came.
KAVRI_EXPORT kavri_error_t kavri_enumerate_stream_types(kavri_device_t* device, kavri_stream_type_receiver_t callback,
                                                        void* user_data) KAVRI_NOEXCEPT {
  // The captures are copies of the plain arguments. The module pointer is the one value not known
  // yet, which is why it arrives as the lambda's parameter.
  return on_module(__func__, device, {callback != nullptr}, [=](platmod_t* module) {
    return platmod_vlp_enumerate_stream_types(module, callback, user_data);
  });
}

KAVRI_EXPORT kavri_error_t kavri_enumerate_stream_type_columns(kavri_device_t* device, kavri_stream_id_t stream,
                                                               kavri_stream_type_column_receiver_t callback,
                                                               void* user_data) KAVRI_NOEXCEPT {
  // The callback is the one argument with a check of its own. `stream` goes to the module as
  // given, so judging an unknown stream id is the module's part.
  return on_module(__func__, device, {callback != nullptr}, [=](platmod_t* module) {
    return platmod_vlp_enumerate_stream_type_columns(module, stream, callback, user_data);
  });
}

KAVRI_EXPORT kavri_error_t kavri_enumerate_extensions(kavri_device_t* device, kavri_extension_receiver_t callback,
                                                      void* user_data) KAVRI_NOEXCEPT {
  // This and the enabled-extensions variant below take the same receiver type and differ in the
  // module call alone, so one receiver can serve both.
  return on_module(__func__, device, {callback != nullptr}, [=](platmod_t* module) {
    return platmod_vlp_enumerate_extensions(module, callback, user_data);
  });
}

KAVRI_EXPORT kavri_error_t kavri_enumerate_enabled_extensions(kavri_device_t* device,
                                                              kavri_extension_receiver_t callback,
                                                              void* user_data) KAVRI_NOEXCEPT {
  return on_module(__func__, device, {callback != nullptr}, [=](platmod_t* module) {
    return platmod_vlp_enumerate_enabled_extensions(module, callback, user_data);
  });
}

KAVRI_EXPORT kavri_error_t kavri_enable_extension(kavri_device_t* device, int extension) KAVRI_NOEXCEPT {
  // An empty list means that no argument has a check of its own. Any `extension` number, zero and
  // negative ones included, is passed on to the module.
  return on_module(__func__, device, {},
                   [=](platmod_t* module) { return platmod_vlp_enable_extension(module, extension); });
}

// The stream pairs: the module keeps the callback and calls it from its pump.
#define LEGACY_STREAM_PAIR(name, callback_type)                                                                  \
  KAVRI_EXPORT kavri_error_t kavri_##name##_subscribe(kavri_device_t* device, callback_type callback,            \
                                                      void* user_data) KAVRI_NOEXCEPT {                          \
    return on_module(__func__, device, {callback != nullptr}, [=](platmod_t* module) {                           \
      return platmod_vlp_##name##_subscribe(module, callback, user_data);                                        \
    });                                                                                                          \
  }                                                                                                              \
  KAVRI_EXPORT kavri_error_t kavri_##name##_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT {                 \
    return on_module(__func__, device, {}, platmod_vlp_##name##_unsubscribe);                                    \
  }
// The name is pasted into four identifiers: `image` defines kavri_image_subscribe and
// kavri_image_unsubscribe, which call platmod_vlp_image_subscribe and
// platmod_vlp_image_unsubscribe. A new pair therefore needs module functions of exactly that
// spelling. The unsubscribe passes the module function itself as the operation, which works
// because it takes the module and nothing else. Since __func__ stands inside the generated
// function, failures carry the full public name. Subscribing requires a callback, while
// unsubscribing has no argument to check.
LEGACY_STREAM_PAIR(image, kavri_image_callback_t)
LEGACY_STREAM_PAIR(clean_ir, kavri_clean_ir_image_callback_t)
LEGACY_STREAM_PAIR(gaze_raw, kavri_gaze_raw_callback_t)
LEGACY_STREAM_PAIR(foveated_rendering_gaze_point, kavri_foveated_rendering_gaze_point_callback_t)
#undef LEGACY_STREAM_PAIR

KAVRI_EXPORT kavri_error_t kavri_diagnostics_dump_images(kavri_device_t* device, int32_t first,
                                                         int32_t second) KAVRI_NOEXCEPT {
  // Neither number is checked or reordered here; the module receives both in the order of the
  // parameters.
  return on_module(__func__, device, {},
                   [=](platmod_t* module) { return platmod_vlp_diagnostics_dump_images(module, first, second); });
}

KAVRI_EXPORT kavri_error_t kavri_diagnostics_get_data(kavri_device_t* device, int32_t selector,
                                                      kavri_data_receiver_t receiver, void* user_data) KAVRI_NOEXCEPT {
  // A null receiver is turned away by the list, while `selector` goes through unchecked and
  // `user_data` may be null.
  return on_module(__func__, device, {receiver != nullptr}, [=](platmod_t* module) {
    return platmod_vlp_diagnostics_get_data(module, selector, receiver, user_data);
  });
}

KAVRI_EXPORT kavri_error_t kavri_get_display_info(kavri_device_t* device, kavri_display_info_t* info) KAVRI_NOEXCEPT {
  // The pointer is captured, not the record, so the module is given the caller's own storage.
  return on_module(__func__, device, {info != nullptr},
                   [=](platmod_t* module) { return platmod_vlp_get_display_info(module, info); });
}

KAVRI_EXPORT kavri_error_t kavri_get_gaze_hid_enabled(kavri_device_t* device, kavri_gaze_hid_t* value) KAVRI_NOEXCEPT {
  // The same pattern as the display information read: the caller's pointer must not be null and
  // reaches the module unchanged.
  return on_module(__func__, device, {value != nullptr},
                   [=](platmod_t* module) { return platmod_vlp_get_gaze_hid_enabled(module, value); });
}

// An array parameter is a pointer in C++, so the 512 is not enforced by the language. The caller
// has to provide that much room, and no length is passed on to the module.
KAVRI_EXPORT kavri_error_t kavri_get_configuration_key(kavri_device_t* device, unsigned char value[512],
                                                       const char* key) KAVRI_NOEXCEPT {
  // The output buffer and the key are both required. An empty key passes, since only null is
  // tested.
  return on_module(__func__, device, {value != nullptr, key != nullptr},
                   [=](platmod_t* module) { return platmod_vlp_get_configuration_key(module, value, key); });
}

KAVRI_EXPORT kavri_error_t kavri_send_statistics(kavri_device_t* device, const char* key,
                                                 const char* value) KAVRI_NOEXCEPT {
  // Key and value must both be non-null; empty texts count as valid and are left to the module.
  return on_module(__func__, device, {key != nullptr, value != nullptr},
                   [=](platmod_t* module) { return platmod_vlp_send_statistics(module, key, value); });
}

// Takes no mutex and touches neither the device nor a module.
KAVRI_EXPORT kavri_error_t kavri_set_display_info(kavri_device_t* device,
                                                  const kavri_display_info_t* info) KAVRI_NOEXCEPT {
  // This goes to internal_operation directly and not through on_module, so the answer is the same
  // with and without a legacy module. With valid arguments the result is one of two errors and
  // never success: the callback error while a callback runs, otherwise not supported. `info` is
  // tested although its contents are never read. The lambda reads `device->api`, so it may run
  // only after the device has been found non-null.
  return internal_operation(__func__, device, {info != nullptr}, [&] {
    return is_callback_in_progress(device->api) ? KAVRI_ERROR_CALLBACK_IN_PROGRESS : KAVRI_ERROR_NOT_SUPPORTED;
  });
}
