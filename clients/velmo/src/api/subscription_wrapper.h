// What every subscription wrapper does around its generic helper: a null
// device gives 8 silently, any other failure is logged once more in the
// wrapper's own name and returned unchanged.
#pragma once

#include "clients/velmo/src/core/device_operations.h"

inline kavri_error_t wrapper_result(kavri_device_t* device, kavri_error_t result, const char* function) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (result != KAVRI_ERROR_NO_ERROR)
    INTERNAL_LOG_FAILURE_IN(device->api, string_from_kavri_error(result), result, function);
  return result;
}

// The helpers keep callbacks of every form in one slot type.
template <typename Callback>
inline kavri_generic_callback_t generic_callback(Callback callback) {
  return reinterpret_cast<kavri_generic_callback_t>(callback);
}

// A subscribe and unsubscribe pair over one generic stream helper; `result`
// (device, result, function) reports the helper's result in the pair's name.
#define STREAM_PAIR_REPORTED_BY(result, name, helper, stream, callback_type)                                      \
  KAVRI_EXPORT kavri_error_t kavri_##name##_subscribe(kavri_device_t* device, callback_type callback,            \
                                                      void* user_data) KAVRI_NOEXCEPT {                          \
    return result(device, kavri_##helper##_subscribe(device, stream, generic_callback(callback), user_data),     \
                  __func__);                                                                                     \
  }                                                                                                              \
  KAVRI_EXPORT kavri_error_t kavri_##name##_unsubscribe(kavri_device_t* device) KAVRI_NOEXCEPT {                 \
    return result(device, kavri_##helper##_unsubscribe(device, stream), __func__);                               \
  }
#define STREAM_PAIR(name, helper, stream, callback_type) \
  STREAM_PAIR_REPORTED_BY(wrapper_result, name, helper, stream, callback_type)
