// Usage statistics: fixed key texts handed to the statistics logger of the
// server set (or the service). Nothing is stored; without a logger, or
// without the functions an operation needs, every call does nothing.
#pragma once

#include <cstdint>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "platform_runtimes/common/ipc_service/src/server.h"
#include "platform_runtimes/common/platform_module/platform_module.h"

namespace pris {

// The handle with its two 32-bit halves swapped.
uint64_t statistics_client_key(pris_handle_t handle);
const char* statistics_field_of_view_value_from(prp_field_of_use_t field_of_use);

void statistics_client_connected(server_t* server, pris_handle_t handle, const char* device_url,
                                 prp_field_of_use_t field_of_use, const char* process_name);
void statistics_client_disconnected(server_t* server, pris_handle_t handle);
void statistics_log_subscription(server_t* server, pris_handle_t handle, uint32_t type, uint32_t id, bool subscribed);
// `request` is the command's payload; notification start and stop read their property from it.
void statistics_log_commands(server_t* server, pris_handle_t handle, prp_command_enum_t command,
                             const prp_command_request_union_t* request);
void statistics_log_property_get(server_t* server, pris_handle_t handle, prp_property_enum_t property);
void statistics_log_property_set(server_t* server, pris_handle_t handle, prp_property_enum_t property);
void statistics_log_property_enumeration(server_t* server, pris_handle_t handle, prp_property_enum_t property);
void statistics_log_tracker_id(server_t* server, const char* device_url);

// Runtime statistics of the module callbacks. Head pose: at most once per
// the logger's interval, judged by the sample's time stamp against one
// process-wide last logged time stamp.
void log_statistics_headpose(const platmod_stream_head_pose_t* pose, pris_statistics_logger_t* statistics);
void log_statistics_exclusive_mode(platmod_bool_t value, pris_statistics_logger_t* statistics);

// The module's statistics function: (key, text) to the runtime statistic.
void platmod_stat_to_pris_stat(const char* key, const char* text, void* statistics);
// The text formatted into 512 bytes, then to the runtime statistic.
void pris_log_runtime_statistics(pris_statistics_logger_t* statistics, const char* key, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace pris
