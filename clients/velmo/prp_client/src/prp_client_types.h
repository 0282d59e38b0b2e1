// What both libraries' PRP clients hand their owners: a property
// notification, the receivers of packages and answers, and one clock sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/platform_runtime_protocol/src/prp_message.h"

extern "C" {

typedef void (*prp_client_stream_receiver_t)(prp_stream_enum_t stream, const prp_stream_union_t* payload,
                                             void* user_data);
typedef void (*prp_client_compound_stream_receiver_t)(prp_compound_stream_enum_t stream,
                                                      const prp_compound_stream_union_t* payload, void* user_data);
typedef void (*prp_client_notification_receiver_t)(const prp_property_notification_t* notification,
                                                   void* user_data);
// One clock sample of a time-sync exchange.
typedef struct prp_client_timesync_data_t {
  int64_t host_time_before_us; // host clock just before the request was sent
  int64_t host_time_after_us;  // host clock once the response was decoded
  int64_t device_time_us;      // the device's clock in the response
} prp_client_timesync_data_t;

typedef void (*prp_client_url_receiver_t)(const char* url, void* user_data);
typedef void (*prp_client_property_receiver_t)(const prp_property_union_t* value, void* user_data);
typedef void (*prp_client_enumeration_receiver_t)(const prp_enumerable_property_union_t* element, void* user_data,
                                                  int index);
typedef void (*prp_client_command_receiver_t)(const prp_command_response_union_t* response, void* user_data);

}  // extern "C"
