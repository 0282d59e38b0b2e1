/*
 * Creates and destroys the records the service keeps for its command, subscription and timesync
 * connections. The three create functions share one template, which checks its arguments, takes
 * memory from the server's allocator, clears it and, where the record has an accumulator, sets
 * that up too. The command and subscription wrappers then fill in what zero cannot express, such
 * as an unpaired handle. A record must be destroyed with the server that created it, because its
 * memory goes back to that server's allocator.
 */
#include "platform_runtimes/common/ipc_service/src/server_clients.h"

#include <cstring>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"
#include "platform_runtimes/common/ipc_service/src/server.h"

namespace pris {

namespace {

constexpr const char* kFile = "server_clients";

// What differs between the three kinds of record in their log lines.
struct kind_t {
  const char* name; // "command", "subscription", "timesync"
};

// Lends the server's own allocation functions to the accumulator, so its memory comes from the
// same source as the record holding it.
prp_accumulator_alloc_t accumulator_allocator(const server_t* server) {
  return {server->allocator.user_data, server->allocator.malloc_func, server->allocator.free_func};
}

// The result points at the log inside the server, so a record holding it must not outlive the
// server.
logging_setup codec_logging(server_t* server) { return {prp_log_to_pris_log, nullptr, "prp", &server->log}; }

template <typename T>
pris_error_t create_record(server_t* server, const kind_t& kind, int client_id, T** out) {
  // Checked before anything is logged, because the log itself is reached through the server.
  if (!server) return PRIS_ERROR_INVALID_PARAMETER;
  const pris_log_t* log = &server->log;
  if (!out) {
    PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, server->command_url, kFile,
              "Invalid parameter (client), failed to create %s client for client %d", kind.name, client_id);
    return PRIS_ERROR_INVALID_PARAMETER;
  }
  // Logs without returning: the negative id is stored in the record as given.
  if (client_id < 0)
    PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, server->command_url, kFile,
              "Invalid parameter (client_id), failed to create %s client for client %d", kind.name, client_id);
  auto* record = static_cast<T*>(server->allocator.malloc_func(server->allocator.user_data, sizeof(T)));
  if (!record) {
    PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, server->command_url, kFile,
              "Failed to allocate %s client ( size : %d ) for client %d", kind.name, static_cast<int>(sizeof(T)),
              client_id);
    return PRIS_ERROR_ALLOCATION_FAILED;
  }
  // Clearing gives every field not set later a defined zero, for example `connected` in a command
  // record.
  std::memset(record, 0, sizeof(T));
  record->client_id = client_id;
  // Decided at compile time per record type: command and timesync records have an accumulator, a
  // subscription record does not.
  if constexpr (requires { record->accumulator; }) {
    const prp_error_t error = prp_accumulator_init(&record->accumulator, accumulator_allocator(server));
    if (error != PRP_ERROR_NO_ERROR) {
      PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, server->command_url, kFile,
                "Failed to create PRP accumulator for %s client %d (reason : %s)", kind.name, client_id,
                string_from_prp_error(error));
      // The record has not reached the caller yet, so it is freed here; `*out` keeps its earlier
      // value on every failure.
      server->allocator.free_func(server->allocator.user_data, record);
      return PRIS_ERROR_INTERNAL;
    }
    record->logging = codec_logging(server);
  }
  *out = record;
  return PRIS_ERROR_NO_ERROR;
}

template <typename T>
void destroy_record(server_t* server, T* record) {
  if (!server || !record) return;
  // The accumulator is ended first, while the record that contains it still exists.
  if constexpr (requires { record->accumulator; }) prp_accumulator_term(&record->accumulator);
  server->allocator.free_func(server->allocator.user_data, record);
}

}  // namespace

pris_error_t command_client_create(server_t* server, int client_id, int process_id, command_client_t** out) {
  const pris_error_t error = create_record(server, {"command"}, client_id, out);
  if (error == PRIS_ERROR_NO_ERROR) {
    (*out)->process_id = process_id;
    (*out)->paired_subscription = PRIS_INVALID_HANDLE;
  }
  return error;
}

pris_error_t subscription_client_create(server_t* server, int client_id, subscription_client_t** out) {
  const pris_error_t error = create_record(server, {"subscription"}, client_id, out);
  if (error == PRIS_ERROR_NO_ERROR) (*out)->paired_command = PRIS_INVALID_HANDLE;
  return error;
}

pris_error_t timesync_client_create(server_t* server, int client_id, timesync_client_t** out) {
  return create_record(server, {"timesync"}, client_id, out);
}

void command_client_destroy(server_t* server, command_client_t* client) { destroy_record(server, client); }
void subscription_client_destroy(server_t* server, subscription_client_t* client) { destroy_record(server, client); }
void timesync_client_destroy(server_t* server, timesync_client_t* client) { destroy_record(server, client); }

}  // namespace pris
