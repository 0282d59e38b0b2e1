// What a device supports, answered from the copy of its last connect
// response (linear scans of short lists), and the maps from the interface's
// stream numbers to PRP streams.
#pragma once

#include "clients/velmo/src/core/internal_device.h"

bool property_get_supported(const kavri_device_t* device, prp_property_enum_t property);
bool property_set_supported(const kavri_device_t* device, prp_property_enum_t property);
bool property_enumerate_supported(const kavri_device_t* device, prp_property_enum_t property);
bool property_notification_supported(const kavri_device_t* device, prp_property_enum_t property);
// The property behind a state, PRP_PROPERTY_ENUM_INVALID for none.
prp_property_enum_t prp_property_from_kavri_state(kavri_state_t state);
// Whether the device answers the state: a caller that only looks can ask
// first, and a device without it logs no failure.
bool state_supported(const kavri_device_t* device, kavri_state_t state);
bool command_supported(const kavri_device_t* device, prp_command_enum_t command);
bool supports_compound_stream_internal(const kavri_device_t* device, prp_compound_stream_enum_t compound);
// Whether the connect response's entry of the compound stream lists the PRP stream.
bool compound_stream_has_column(const kavri_device_t* device, prp_compound_stream_enum_t compound,
                                prp_stream_enum_t column);

// 0: none.
prp_stream_enum_t prp_stream_enum_from_stream(kavri_stream_t stream);
prp_compound_stream_enum_t prp_compound_stream_enum_from_stream(kavri_stream_t stream);
prp_stream_enum_t prp_stream_enum_from_internal_stream(kavri_internal_stream_t stream);

// A legacy device's module answers in the full library; any other device by
// its connect response.
bool supports_stream(const kavri_device_t* device, kavri_stream_t stream);
bool supports_internal_stream(const kavri_device_t* device, kavri_internal_stream_t stream);

// The capability tables: 0 with *supported set, or an error for the caller to
// return (internal capability 0 on a device without legacy module gives 3;
// a legacy module's answer to capabilities 5 and 6 and internal capability 0
// is returned as it gives it).
kavri_error_t capability_supported(const kavri_device_t* device, int capability, kavri_supported_t* supported);
kavri_error_t internal_capability_supported(const kavri_device_t* device, int capability,
                                            kavri_supported_t* supported);
