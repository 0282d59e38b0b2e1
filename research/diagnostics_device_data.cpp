// The device's own diagnostics data through the device engine's two
// operations; the full library's arrive with its legacy tracker operations,
// until then it has none to offer.
#include "research/diagnostics_device_data.h"

#include "kavri/kavri_internal.h"

kavri_error_t diagnostics_fetch_device_data(kavri_device_t* device, int first, int second, int selector,
                                            kavri_data_receiver_t receiver, void* user_data) {
#if KAVRI_LEAN
  if (selector != 0)
    if (const kavri_error_t error = kavri_diagnostics_dump_images(device, first, second)) return error;
  return kavri_diagnostics_get_data(device, selector, receiver, user_data);
#else
  (void)device, (void)first, (void)second, (void)selector, (void)receiver, (void)user_data;
  return KAVRI_ERROR_NOT_SUPPORTED;
#endif
}
