// What the service keeps per connected client, one record per connection,
// allocated with the server set's allocator.
#pragma once

#include <cstdint>

#include "logging/logging_route.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "protocols/platform_runtime_protocol/src/prp_accumulator.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"

namespace pris {

struct server_t;

typedef enum client_type_t : uint32_t {
  CLIENT_TYPE_COMMAND = 0,
  CLIENT_TYPE_SUBSCRIPTION = 1,
  CLIENT_TYPE_TIMESYNC = 2,
} client_type_t;

constexpr int kClientTypes = 3;
constexpr int kProcessNameCapacity = 256;

// What the device-connect command records about the client.
struct command_connection_data_t {
  prp_command_version_t client_version;
  char process_name[kProcessNameCapacity];
};

struct command_client_t {
  int client_id;       // the transport's client index
  uint32_t connected;  // 1 once the device-connect command completed
  int process_id;      // from the handshake, then from the device-connect request
  command_connection_data_t connection;
  prp_accumulator_t accumulator;
  logging_setup logging; // the codec's route into the server's log
  int field_of_use;
  pris_handle_t paired_subscription; // PRIS_INVALID_HANDLE until paired
};

struct subscription_client_t {
  int client_id;
  pris_handle_t paired_command; // PRIS_INVALID_HANDLE until paired
};

struct timesync_client_t {
  int client_id;
  prp_accumulator_t accumulator;
  logging_setup logging;
};

// A negative id is logged and the record still made.
pris_error_t command_client_create(server_t* server, int client_id, int process_id, command_client_t** out);
pris_error_t subscription_client_create(server_t* server, int client_id, subscription_client_t** out);
pris_error_t timesync_client_create(server_t* server, int client_id, timesync_client_t** out);
void command_client_destroy(server_t* server, command_client_t* client);
void subscription_client_destroy(server_t* server, subscription_client_t* client);
void timesync_client_destroy(server_t* server, timesync_client_t* client);

}  // namespace pris
