// A device's own diagnostics data: when the selector is not 0 the device
// first dumps its images (with `first` and `second`), then the data of the
// selector reach `receiver` during the call.
#pragma once

#include "kavri/kavri_device.h"

kavri_error_t diagnostics_fetch_device_data(kavri_device_t* device, int first, int second, int selector,
                                            kavri_data_receiver_t receiver, void* user_data);
