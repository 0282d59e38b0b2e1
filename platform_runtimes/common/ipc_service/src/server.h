// The server set of one service device: its command, subscription and
// time-sync transport servers (up to 1,024 clients each), a record and a
// generation-checked handle per connected client, a map from transport client
// id to handle per kind, the pairing of command and subscription clients, the
// connections to close and records to free at the next cleanup, and one
// growing outgoing buffer per kind for serialising PRP messages.
//
// Locks: the three list and map mutexes are taken alone, or (the map's)
// inside one handle slot; connections are closed and records freed only by
// the cleanup, outside every slot lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging/logging_route.h"
#include "platform_runtimes/common/ipc_service/src/handles.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "platform_runtimes/common/ipc_service/src/server_clients.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "protocols/transport/src/transport.h"
#include "sif/sif_posix.h"

namespace pris {

constexpr int kServerClients = 1024;
constexpr unsigned long kTransportServerStorageSize = 4751880;
static_assert(kTransportServerStorageSize >= TRANSPORT_SERVER_STORAGE_SIZE(kServerClients),
              "room for the transport's 1,024 clients");
constexpr int kUrlCapacity = 256;

struct outgoing_buffer_t {
  uint8_t* data;
  size_t size;
};

// A list of transport client ids, or of client records, to close or free.
template <typename T>
struct pending_list_t {
  T items[kServerClients];
  int count;
};
typedef pending_list_t<int> pending_ids_t;
typedef pending_list_t<void*> pending_records_t;

struct handle_map_t {
  struct entry_t {
    int client_id;
    pris_handle_t handle;
  } entries[kServerClients];
  int count;
};

struct transport_server_slot_t {
  transport_server_t* server; // null until listening
  alignas(8) uint8_t storage[kTransportServerStorageSize];
  outgoing_buffer_t outgoing;
};

struct server_t {
  transport_server_slot_t command;
  transport_server_slot_t subscription;
  transport_server_slot_t timesync;
  bool listening;
  alignas(8) uint8_t context_storage[SIF_CONTEXT_SIZE(3, 0, 0)];
  sif_ctx* context;
  pris_log_t log;
  logging_setup logging; // for the transport servers
  pris_custom_alloc_t allocator;
  pris_statistics_logger_t* statistics;
  char command_url[kUrlCapacity]; // also the tag of the set's log lines
  char subscription_url[kUrlCapacity];
  char timesync_url[kUrlCapacity];
  struct {
    sif_mutex* mutex;
    pending_ids_t lists[kClientTypes]; // by client_type_t
    pending_ids_t work[kClientTypes];  // what the cleanup is closing
  } pending_disconnects;
  struct {
    sif_mutex* mutex;
    pending_records_t lists[kClientTypes];
    pending_records_t work[kClientTypes];
  } pending_cleanups;
  struct {
    sif_mutex* mutex;
    handle_map_t maps[kClientTypes]; // subscription, command, time-sync
  } handles_by_id;
  handles_t<command_client_t> command_handles;
  handles_t<subscription_client_t> subscription_handles;
  handles_t<timesync_client_t> timesync_handles;
};

bool server_create(server_t** out, const char* command_url, const char* subscription_url, const char* timesync_url,
                   const pris_log_t* log, logging_setup logging, pris_custom_alloc_t allocator,
                   pris_statistics_logger_t* statistics);
void server_destroy(server_t* server);
// Creates the transport servers not yet created; true when listening.
bool server_listen(server_t* server);
// Read from any thread.
bool server_is_listening(const server_t* server);
// When listening: destroys every client and the transport servers.
void server_shutdown(server_t* server);

// False: close the connection.
bool server_on_client_connected(server_t* server, client_type_t type, int client_id, int process_id);
// The subscription client whose subscriptions must be dropped, or PRIS_INVALID_HANDLE.
pris_handle_t server_on_client_disconnected(server_t* server, client_type_t type, int client_id);
bool server_find_client_handle_by_id(server_t* server, client_type_t type, int client_id, pris_handle_t* out);
pris_handle_t server_destroy_handle(server_t* server, pris_handle_t handle, client_type_t type);
// For a client the caller holds acquired: unmaps it and queues its
// disconnection and cleanup; the caller then destroys the acquired handle.
void server_destroy_acquired_command_handle(server_t* server, pris_handle_t handle, command_client_t* client);
void server_destroy_acquired_subscription_handle(server_t* server, pris_handle_t handle,
                                                 subscription_client_t* client);
void server_destroy_acquired_timesync_handle(server_t* server, pris_handle_t handle, timesync_client_t* client);
void server_queue_disconnect_transport_client(server_t* server, client_type_t type, int client_id);
void server_cleanup_pending_clients(server_t* server);
// Into the kind's outgoing buffer, which doubles until the frame fits and
// keeps its size; `out_size` gets the frame's length.
bool server_serialize(server_t* server, client_type_t type, const prp_message_t* message, logging_setup logging,
                      size_t* out_size);
// The kind's outgoing buffer (valid until the next serialisation).
const uint8_t* server_outgoing_buffer(const server_t* server, client_type_t type);
int server_get_field_of_use(server_t* server);
bool server_get_fd(server_t* server, const char* name, int* fd);
bool server_release_fd(server_t* server, int fd);

// The transport server of a kind (null when not listening).
transport_server_t* server_transport(server_t* server, client_type_t type);

}  // namespace pris
