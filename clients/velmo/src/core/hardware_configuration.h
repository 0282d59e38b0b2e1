// The device's hardware configuration as the internal interface hands it
// out: the PRP record's fields copied up to their counts, the selector mapped.
#pragma once

#include "kavri/kavri_internal.h"
#include "protocols/platform_runtime_protocol/src/prp_property_records.h"

// Counts are clamped to the arrays (cameras 0..4, values 0..64, points
// 0..40) and the clamped counts written, as a record handed over in process
// was never checked by the decoder. Fields past the counts are not written;
// a selector other than PRP 0 to 3 leaves the output's as it was.
void get_kavri_hardware_configuration_from_prp_hardware_configuration(kavri_hardware_configuration_t* out,
                                                                      const prp_property_hardware_configuration_t* in);
