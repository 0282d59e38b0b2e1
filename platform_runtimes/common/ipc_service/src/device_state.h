// What the platform module reported when it added a device: its handle in the
// module, the firmware-upgrading flag, device information, geometry mounting
// and its capabilities translated into PRP terms, laid out as the
// device-connect response's capability section so that a connect copies it
// in one piece.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_runtimes/common/platform_module/platform_module.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "sif/sif_posix.h"

namespace pris {

// One device-list change as the service queues it: the module's handle of
// the device and the module's record, copied whole.
struct device_list_change_data_t {
  uint64_t device_handle;
  platmod_device_list_changed_data_t data;
};

// The capability section of prp_command_device_connect_response_t.
struct device_capabilities_t {
  prp_property_enum_t property_gets[PRP_CONNECT_PROPERTY_CAPACITY];
  uint32_t property_get_count;
  prp_property_enum_t property_sets[PRP_CONNECT_PROPERTY_CAPACITY];
  uint32_t property_set_count;
  // Indexed by property: p when notifications of p are offered, else 0.
  prp_property_enum_t property_notifications[PRP_CONNECT_PROPERTY_CAPACITY];
  uint32_t property_notification_count; // the table's size after a connect
  prp_property_enum_t property_enumerations[PRP_CONNECT_PROPERTY_CAPACITY];
  uint32_t property_enumeration_count;
  prp_stream_enum_t streams[PRP_CONNECT_STREAM_CAPACITY];
  uint32_t stream_count;
  prp_command_enum_t commands[PRP_CONNECT_COMMAND_CAPACITY];
  uint32_t command_count;
  prp_compound_stream_capability_t compound_streams[PRP_CONNECT_COMPOUND_STREAM_CAPACITY];
  uint32_t compound_stream_count;
};

struct device_state_t {
  sif_mutex* mutex; // may be absent: then nothing locks
  bool firmware_upgrading;
  uint32_t geometry_mounting[9]; // as the module reported them, bit for bit
  prp_type_device_info_t device_info;
  prp_type_device_info_internal_t device_info_internal;
  device_capabilities_t capabilities;
  uint64_t device_handle; // the module's invalid handle after a reset
  bool pending_shutdown;  // set by a reset, consumed by the service pump
};

bool device_state_create(sif_ctx* context, device_state_t* state);
void device_state_destroy(device_state_t* state);
// Fills the state from a change of kind added.
void device_state_connect(device_state_t* state, const device_list_change_data_t* change);
// Clears capabilities, device information (not the internal one),
// firmware flag and geometry; stores the handle; sets pending shutdown.
void device_state_reset(device_state_t* state, uint64_t handle);
void device_state_reset_pending_shutdown(device_state_t* state);
// Whether `handle` differs from the stored one and the pending-shutdown flag,
// which it then clears.
void device_state_check_states(device_state_t* state, uint64_t handle, bool* handle_differs, bool* pending_shutdown);
bool device_state_get_pending_shutdown(device_state_t* state);
// The state's part of the device-connect response; nothing else is written.
void device_state_copy_state(device_state_t* state, prp_command_device_connect_response_t* response);
void device_state_get_device_info(device_state_t* state, prp_type_device_info_t* info,
                                  prp_type_device_info_internal_t* internal);
uint64_t device_state_get_device_handle(device_state_t* state);
bool device_state_command_supported(device_state_t* state, prp_command_enum_t command);
bool device_state_property_set_supported(device_state_t* state, prp_property_enum_t property);
bool device_state_property_get_supported(device_state_t* state, prp_property_enum_t property);
bool device_state_property_enumeration_supported(device_state_t* state, prp_property_enum_t property);

}  // namespace pris
