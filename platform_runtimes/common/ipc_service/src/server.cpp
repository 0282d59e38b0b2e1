/*
 * Runs the command, subscription and time-sync transport servers of one server set and tracks
 * their clients from connection to release. A connecting client gets a record, a handle and a map
 * entry. Ending it removes the map entry and handle at once but only queues the connection and the
 * record, which server_cleanup_pending_clients closes and frees later. The maps and both queues
 * have a mutex each; the outgoing buffers and the cleanup's work lists have none, so each of them
 * needs one thread at a time. A server is created, listens, is shut down and is destroyed, in that
 * order.
 */
#include "platform_runtimes/common/ipc_service/src/server.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"
#include "platform_runtimes/common/ipc_service/src/statistics.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"

namespace pris {

namespace {

constexpr const char* kFile = "server";
constexpr const char* kGeneral = "GENERAL";
constexpr const char* kEmbeddedScheme = "prp-embedded://";

// The kind is used as an index into lists and tables, so the public functions check it here before
// they touch any of them.
bool known_type(client_type_t type) { return type <= CLIENT_TYPE_TIMESYNC; }

// The maps are kept in the order subscription, command, time-sync.
handle_map_t& map_of(server_t* server, client_type_t type) {
  // Indexed by kind: command (0) uses map 1, subscription (1) map 0 and time-sync (2) map 2. Go
  // through this function, as a kind used directly as index would swap the first two maps.
  static constexpr int kMapIndex[kClientTypes] = {1, 0, 2};
  return server->handles_by_id.maps[kMapIndex[type]];
}

// Any value other than the first two kinds ends at the time-sync slot, so callers check the kind
// beforehand.
transport_server_slot_t& slot_of(server_t* server, client_type_t type) {
  switch (type) {
    case CLIENT_TYPE_COMMAND:
      return server->command;
    case CLIENT_TYPE_SUBSCRIPTION:
      return server->subscription;
    default:
      return server->timesync;
  }
}

const pris_log_t* log_of(const server_t* server) { return &server->log; }

// Tags each line with the server's command URL, which tells the sets of several devices apart.
// server_create logs as GENERAL instead, since it can fail before that URL is copied.
#define SERVER_LOG(server, level, ...) PRIS_LOGF(log_of(server), (level), (server)->command_url, kFile, __VA_ARGS__)

// Removes the first entry matching `match` (the last entry takes its place).
template <typename Match>
bool map_remove(server_t* server, client_type_t type, Match match, pris_handle_t* removed = nullptr) {
  // Held over the search and the swap, so no other thread sees a half-moved entry.
  pr_ipc_util::scoped_lock_t lock(server->handles_by_id.mutex);
  handle_map_t& map = map_of(server, type);
  for (int i = 0; i < map.count; ++i) {
    if (!match(map.entries[i])) continue;
    if (removed) *removed = map.entries[i].handle;
    // Keeps the entries dense but not in order: removing the first of A, B, C leaves C, B.
    map.entries[i] = map.entries[--map.count];
    return true;
  }
  return false;
}

bool map_remove_handle(server_t* server, client_type_t type, pris_handle_t handle) {
  return map_remove(server, type, [handle](const handle_map_t::entry_t& entry) { return entry.handle == handle; });
}

// Nothing is freed here; the record stays valid until a cleanup takes it from the list. Don't
// touch a record after queueing it, because a cleanup on another thread may free it at once.
void queue_record(server_t* server, client_type_t type, void* record) {
  pr_ipc_util::scoped_lock_t lock(server->pending_cleanups.mutex);
  pending_records_t& list = server->pending_cleanups.lists[type];
  // Each record is queued once, when its handle is destroyed; the guard only
  // keeps a fault elsewhere from writing past the list.
  if (list.count < kServerClients) list.items[list.count++] = record;
}

// A command client and the subscription client it pairs with live and die
// together; one description per side.
template <typename Own, typename Paired>
struct paired_kind_t {
  // Member pointers let destroy_paired start from either side: `own` and `partner` pick the handle
  // managers, `paired` the field of the own record that holds the partner's handle.
  handles_t<Own> server_t::*own;
  handles_t<Paired> server_t::*partner;
  client_type_t own_type;
  client_type_t partner_type;
  pris_handle_t Own::*paired;
  const char* both_line;  // own id, partner id
  const char* alone_line; // own id
};

constexpr paired_kind_t<command_client_t, subscription_client_t> kCommandSide{
    &server_t::command_handles, &server_t::subscription_handles, CLIENT_TYPE_COMMAND, CLIENT_TYPE_SUBSCRIPTION,
    &command_client_t::paired_subscription,
    "Command client %d with matching subscription client %d both now queued for destruction",
    "Command client %d without matching subscription client now queued for destruction"};
constexpr paired_kind_t<subscription_client_t, command_client_t> kSubscriptionSide{
    &server_t::subscription_handles, &server_t::command_handles, CLIENT_TYPE_SUBSCRIPTION, CLIENT_TYPE_COMMAND,
    &subscription_client_t::paired_command,
    "Subscription client %d with matching command client %d both now queued for destruction",
    "Subscription client %d without matching command client now queued for destruction"};

// destroy_command needs the difference: the subscription client is reported only when this very
// call destroyed it too.
enum class destroyed_t { nothing, alone, both };

// Destroys the client's handle and, when its partner is still there, the
// partner's too (one slot locked at a time); queues their disconnections
// and records. `partner_out` gets the partner's handle.
template <typename Own, typename Paired>
destroyed_t destroy_paired(server_t* server, pris_handle_t handle, const paired_kind_t<Own, Paired>& kind,
                           pris_handle_t* partner_out) {
  handles_t<Own>* own = &(server->*kind.own);
  Own* client = handles_acquire(own, handle);
  // A handle that was destroyed before yields no client, so a second attempt queues nothing twice.
  if (!client) return destroyed_t::nothing;
  statistics_client_disconnected(server, handle);
  // Partner and client id are read while the slot is still held; after that the handle is gone and
  // the log lines work from these copies.
  const pris_handle_t partner = client->*kind.paired;
  const int client_id = client->client_id;
  // The own handle goes before the partner's is acquired. If two threads ended the two sides at
  // once and each kept its own slot, each would wait for the other's.
  handles_destroy_acquired(own, handle);
  server_queue_disconnect_transport_client(server, kind.own_type, client_id);
  *partner_out = partner;
  if (partner != PRIS_INVALID_HANDLE) {
    // The callers took out the own map entry only, so the partner's is removed here.
    map_remove_handle(server, kind.partner_type, partner);
    handles_t<Paired>* partners = &(server->*kind.partner);
    // The partner may have been destroyed in the meantime; then this client counts as alone and
    // its record is queued below.
    if (Paired* other = handles_acquire(partners, partner)) {
      const int other_id = other->client_id;
      handles_destroy_acquired(partners, partner);
      server_queue_disconnect_transport_client(server, kind.partner_type, other_id);
      SERVER_LOG(server, PRIS_LOG_LEVEL_INFO, kind.both_line, client_id, other_id);
      queue_record(server, kind.own_type, client);
      queue_record(server, kind.partner_type, other);
      return destroyed_t::both;
    }
  }
  SERVER_LOG(server, PRIS_LOG_LEVEL_INFO, kind.alone_line, client_id);
  queue_record(server, kind.own_type, client);
  return destroyed_t::alone;
}

// Both return the subscription client whose subscriptions go with it.
pris_handle_t destroy_command(server_t* server, pris_handle_t handle) {
  pris_handle_t subscription = PRIS_INVALID_HANDLE;
  // Gives the subscription client's handle only when it went down in this call. If it had gone
  // earlier, the invalid handle tells the caller that there are no subscriptions to drop.
  return destroy_paired(server, handle, kCommandSide, &subscription) == destroyed_t::both ? subscription
                                                                                          : PRIS_INVALID_HANDLE;
}

// Returns the handle it was given whether or not it was still alive, so the caller can drop the
// subscriptions kept under it.
pris_handle_t destroy_subscription(server_t* server, pris_handle_t handle) {
  pris_handle_t command = PRIS_INVALID_HANDLE;
  destroy_paired(server, handle, kSubscriptionSide, &command);
  return handle;
}

// A time-sync client has no partner and no subscriptions, hence the invalid handle in every case.
pris_handle_t destroy_timesync(server_t* server, pris_handle_t handle) {
  timesync_client_t* client = handles_acquire(&server->timesync_handles, handle);
  if (client) {
    const int client_id = client->client_id;
    handles_destroy_acquired(&server->timesync_handles, handle);
    server_queue_disconnect_transport_client(server, CLIENT_TYPE_TIMESYNC, client_id);
    SERVER_LOG(server, PRIS_LOG_LEVEL_DEBUG, "Timesync client %d now queued for destruction", client_id);
    queue_record(server, CLIENT_TYPE_TIMESYNC, client);
  }
  return PRIS_INVALID_HANDLE;
}

pris_handle_t destroy_by_type(server_t* server, pris_handle_t handle, client_type_t type) {
  switch (type) {
    case CLIENT_TYPE_COMMAND:
      return destroy_command(server, handle);
    case CLIENT_TYPE_SUBSCRIPTION:
      return destroy_subscription(server, handle);
    default:
      return destroy_timesync(server, handle);
  }
}

// Destroys every client, kind by kind from the end of its map, and frees them.
void destroy_all_clients(server_t* server) {
  // A command client takes its paired subscription client along, so the second round meets just
  // those left without a partner.
  for (client_type_t type : {CLIENT_TYPE_COMMAND, CLIENT_TYPE_SUBSCRIPTION, CLIENT_TYPE_TIMESYNC}) {
    for (;;) {
      pris_handle_t handle;
      {
        // The lock covers reading the last entry and ends before the destruction, which locks the
        // same mutex to remove that entry. The entry goes even when its handle is stale, so each
        // turn shortens the map and the loop ends.
        pr_ipc_util::scoped_lock_t lock(server->handles_by_id.mutex);
        const handle_map_t& map = map_of(server, type);
        if (map.count == 0) break;
        handle = map.entries[map.count - 1].handle;
      }
      server_destroy_handle(server, handle, type);
    }
  }
  // Has to run while the transport servers still exist, or the queued connections would be dropped
  // from the list without being closed.
  server_cleanup_pending_clients(server);
}

void destroy_transport_server(transport_server_slot_t& slot) {
  if (!slot.server) return;
  transport_server_destroy(slot.server);
  // A null server marks the slot as free, so a later server_listen builds a new one in the same
  // storage.
  slot.server = nullptr;
}

// Overloads by record type, so that the connect_client template can undo a record of whichever
// kind it made.
void destroy_record_of(server_t* server, command_client_t* client) { command_client_destroy(server, client); }
void destroy_record_of(server_t* server, subscription_client_t* client) { subscription_client_destroy(server, client); }
void destroy_record_of(server_t* server, timesync_client_t* client) { timesync_client_destroy(server, client); }

// One kind's record, handle and map entry, for a client that connected.
struct connect_kind_t {
  const char* created;       // "Command client %d context successfully created"
  const char* handle_failed; // "Failed to create handle to command client with id %d"
  // Logged by server_on_client_connected after any failed step, on top of the line that names the
  // step.
  const char* context_failed;
  pris_log_level_t created_level;
};

// Builds record, handle and map entry in that order, and a failing step undoes those before it. No
// disconnection is queued on failure; the false result is all the caller gets.
template <typename T, typename Create>
bool connect_client(server_t* server, client_type_t type, handles_t<T>* handles, const connect_kind_t& kind,
                    int client_id, Create create) {
  T* client = nullptr;
  if (!create(&client)) return false;
  pris_handle_t handle;
  if (!handles_create(handles, client, &handle)) {
    SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, kind.handle_failed, client_id);
    destroy_record_of(server, client);
    return false;
  }
  // Noted in a flag so that a full map is handled after its lock is released.
  bool mapped = false;
  {
    pr_ipc_util::scoped_lock_t lock(server->handles_by_id.mutex);
    handle_map_t& map = map_of(server, type);
    if (map.count < kServerClients) {
      map.entries[map.count++] = {client_id, handle};
      mapped = true;
    }
  }
  if (!mapped) {
    PRIS_LOGF(log_of(server), PRIS_LOG_LEVEL_WARNING, kGeneral, kFile,
              "Failed to map client handle to its client id ( %d ) due to full capacity", client_id);
    handles_destroy_acquired(handles, handle);
    destroy_record_of(server, client);
    return false;
  }
  // The new slot stays acquired from handles_create to here, so a thread that finds the handle in
  // the map can't use the client before its setup is complete.
  handles_release(handles, handle);
  SERVER_LOG(server, kind.created_level, kind.created, client_id);
  return true;
}

// Moves every kind's queued items into the lists the cleanup works on.
template <typename T>
void take_pending(sif_mutex* mutex, pending_list_t<T> (&lists)[kClientTypes], pending_list_t<T> (&work)[kClientTypes]) {
  // The lock lasts only for the copy; the slow work on the taken items runs without it, and other
  // threads can queue more. The work lists themselves are unguarded, so two cleanups of one server
  // must not overlap.
  pr_ipc_util::scoped_lock_t lock(mutex);
  for (int type = 0; type < kClientTypes; ++type) {
    std::copy(lists[type].items, lists[type].items + lists[type].count, work[type].items);
    work[type].count = lists[type].count;
    lists[type].count = 0;
  }
}

}  // namespace

bool server_create(server_t** out, const char* command_url, const char* subscription_url, const char* timesync_url,
                   const pris_log_t* log, logging_setup logging, pris_custom_alloc_t allocator,
                   pris_statistics_logger_t* statistics) {
  // Checked first and without a message, because the checks after it need the log to report.
  if (!log) return false;
  if (!allocator.malloc_func) {
    PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Invalid paramter (custom_alloc.malloc_func)");
    return false;
  }
  if (!allocator.free_func) {
    PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Invalid paramter (custom_alloc.free_func)");
    return false;
  }
  if (!out) {
    PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Invalid parameter (server)");
    return false;
  }
  *out = nullptr;
  auto* server = static_cast<server_t*>(allocator.malloc_func(allocator.user_data, sizeof(server_t)));
  if (!server) {
    PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, "Failed to allocate server_t (size : %d)",
              static_cast<int>(sizeof(server_t)));
    return false;
  }
  // Of the 14 MB, the bookkeeping starts at zero: each transport server sets
  // its storage up when it listens, and the entries of the lists and maps
  // are written before they are read.
  pr_ipc_util::clear_except_t clearing;
  // Only addresses and sizes are noted here; nothing is read from the block, which is still
  // uninitialised. The 3 storages, 6 id lists, 6 record lists and 3 maps make 18 spans, within the
  // 32 that clear_except_t has room for.
  for (const transport_server_slot_t* slot : {&server->command, &server->subscription, &server->timesync})
    clearing.keep(slot->storage);
  for (const auto* lists : {&server->pending_disconnects.lists, &server->pending_disconnects.work})
    for (const pending_ids_t& list : *lists) clearing.keep(list.items);
  for (const auto* lists : {&server->pending_cleanups.lists, &server->pending_cleanups.work})
    for (const pending_records_t& list : *lists) clearing.keep(list.items);
  for (const handle_map_t& map : server->handles_by_id.maps) clearing.keep(map.entries);
  clearing.clear(server, sizeof *server);
  // Log and allocator must be in the record before the first `fail`, since server_destroy frees
  // the block through the record's own allocator.
  server->log = *log;
  server->logging = logging;
  server->allocator = allocator;

  // Every later failure ends here. server_destroy copes with a half-built server because whatever
  // wasn't created yet is still zero from the clearing above.
  const auto fail = [&](const char* format, auto... arguments) {
    PRIS_LOGF(log, PRIS_LOG_LEVEL_ERROR, kGeneral, kFile, format, arguments...);
    server_destroy(server);
    return false;
  };
  struct {
    const char* url;
    char* copy;
    const char* refused;
  } const urls[] = {
      {command_url, server->command_url, "Failed to create server, too long command URL (%s)"},
      {subscription_url, server->subscription_url, "Failed to create server, too long subscription URL (%s)"},
      {timesync_url, server->timesync_url, "Failed to create server, too long timesync URL (%s)"},
  };
  for (const auto& url : urls) {
    // A null URL counts as an empty one.
    const char* text = url.url ? url.url : "";
    // The text must be shorter than the capacity so that strcpy has room for the NUL; strnlen
    // stops at the capacity however long the text is.
    if (strnlen(text, kUrlCapacity) >= static_cast<size_t>(kUrlCapacity)) return fail(url.refused, text);
    std::strcpy(url.copy, text);
  }
  if (!handles_init(&server->command_handles)) return fail("%s", "Failed to create command handle manager");
  if (!handles_init(&server->subscription_handles)) return fail("%s", "Failed to create subscription handle manager");
  if (!handles_init(&server->timesync_handles)) return fail("%s", "Failed to create timesync handle manager");
  // The 3 is the number of mutexes made below; another mutex needs a larger count here.
  server->context = sif_context_create(3, 0, 0, server->context_storage, sizeof server->context_storage);
  if (!server->context) return fail("Failed to allocate sif_context (mutexes : %d, events : %d, threads : %d)", 3, 0, 0);
  if (!(server->pending_disconnects.mutex = sif_mutex_create(server->context)))
    return fail("%s", "Failed to create mutex (pending_client_disconnecs.mutex)");
  if (!(server->pending_cleanups.mutex = sif_mutex_create(server->context)))
    return fail("%s", "Failed to create mutex (pending_client_cleanups.mutex");
  if (!(server->handles_by_id.mutex = sif_mutex_create(server->context)))
    return fail("%s", "Failed to create mutex (handles_by_id.mutex");
  // Starting sizes in bytes. server_serialize doubles them when a message doesn't fit, so none may
  // be 0.
  for (auto [slot, size] : {std::pair{&server->command, 4096}, {&server->subscription, 4096}, {&server->timesync, 128}}) {
    slot->outgoing.data = static_cast<uint8_t*>(allocator.malloc_func(allocator.user_data, size));
    if (!slot->outgoing.data) return fail("Failed to allocate outgoing_buffer (size : %d)", size);
    slot->outgoing.size = size;
  }
  server->statistics = statistics;
  *out = server;
  // The server is handed out just before this, after the last step that can fail, so a caller gets
  // a complete server or null.
  return true;
}

void server_destroy(server_t* server) {
  if (!server) return;
  // Does nothing when the server isn't listening, which is why the clients are destroyed once more
  // below.
  server_shutdown(server);
  // Clients made without listening (the set's users may connect them by hand).
  destroy_all_clients(server);
  // The handle managers end after the clients, whose destruction still acquires handles through
  // them.
  handles_term(&server->command_handles);
  handles_term(&server->subscription_handles);
  handles_term(&server->timesync_handles);
  for (transport_server_slot_t* slot : {&server->command, &server->subscription, &server->timesync})
    if (slot->outgoing.data) server->allocator.free_func(server->allocator.user_data, slot->outgoing.data);
  // Mutexes go before the context they were created from, and after the last call that locks them.
  for (sif_mutex* mutex : {server->pending_disconnects.mutex, server->pending_cleanups.mutex, server->handles_by_id.mutex})
    if (mutex) sif_mutex_destroy(mutex);
  if (server->context) sif_context_destroy(server->context);
  // Copied out first because the allocator is stored in the block that is about to be freed.
  const pris_custom_alloc_t allocator = server->allocator;
  allocator.free_func(allocator.user_data, server);
}

bool server_is_listening(const server_t* server) {
  // Pairs with the release stores in server_listen and server_shutdown: a thread that reads true
  // here also sees the transport servers stored before the flag was set.
  return server && __atomic_load_n(&server->listening, __ATOMIC_ACQUIRE);
}

bool server_listen(server_t* server) {
  if (!server) return false;
  if (server_is_listening(server)) return true;
  // The command server opens last, so a client that can reach it finds the subscription and
  // time-sync servers open already.
  struct {
    transport_server_slot_t* slot;
    const char* url;
    transport_mode_t mode;
    const char* failed;
  } const kinds[] = {
      {&server->timesync, server->timesync_url, TRANSPORT_MODE_PRP_TIMESYNC,
       "Failed to accept incoming timesync connections (reason: %s)"},
      {&server->subscription, server->subscription_url, TRANSPORT_MODE_PRP_SUBSCRIPTION,
       "Failed to accept incoming subscription connections (reason: %s)"},
      {&server->command, server->command_url, TRANSPORT_MODE_PRP_COMMAND,
       "Failed to accept incoming command connections (reason: %s)"},
  };
  for (size_t i = 0; i < std::size(kinds); ++i) {
    transport_server_slot_t& slot = *kinds[i].slot;
    if (slot.server) continue;
    transport_server_t* created = nullptr;
    // The transport gets the same limit, kServerClients, that sizes the maps and the pending lists
    // here.
    const transport_error_t error = transport_server_create(&created, kinds[i].url, kinds[i].mode, kServerClients,
                                                            slot.storage, sizeof slot.storage, server->logging);
    if (error != TRANSPORT_ERROR_NO_ERROR) {
      SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, kinds[i].failed, string_from_transport_error(error));
      // A failure closes the kinds opened before it, so the set listens as a whole or not at all.
      // If the command server fails, time-sync and subscription are closed again.
      for (size_t before = 0; before < i; ++before) destroy_transport_server(*kinds[before].slot);
      return false;
    }
    slot.server = created;
  }
  // In-process hand-over: the subscription connections of an embedded service
  // carry message records too, so only this process may open them (the
  // transport guards every embedded server itself).
  if (std::strncmp(server->command_url, kEmbeddedScheme, std::strlen(kEmbeddedScheme)) == 0)
    transport_server_accept_own_process_only(server->subscription.server);
  // Set after all three servers are stored, for threads that check the flag before using them.
  __atomic_store_n(&server->listening, true, __ATOMIC_RELEASE);
  SERVER_LOG(server, PRIS_LOG_LEVEL_INFO, "Server listening for incoming connections");
  return true;
}

void server_shutdown(server_t* server) {
  if (!server || !server_is_listening(server)) return;
  // Clients go first: closing their connections needs the transport servers that the next lines
  // destroy.
  destroy_all_clients(server);
  destroy_transport_server(server->command);
  destroy_transport_server(server->subscription);
  destroy_transport_server(server->timesync);
  SERVER_LOG(server, PRIS_LOG_LEVEL_INFO, "Server shut down");
  // Falls last, so the server still reads as listening while it is being taken down. Once it is
  // false, server_listen can open the set again.
  __atomic_store_n(&server->listening, false, __ATOMIC_RELEASE);
}

bool server_on_client_connected(server_t* server, client_type_t type, int client_id, int process_id) {
  if (!server) return false;
  // Indexed by kind, so the rows must stay in the order command, subscription, time-sync.
  static const connect_kind_t kKinds[kClientTypes] = {
      {"Command client %d context successfully created", "Failed to create handle to command client with id %d",
       "Failed to create context for command client %d, closing connection", PRIS_LOG_LEVEL_INFO},
      {"Subscription client %d context successfully created",
       "Failed to create handle to subscription client with id %d",
       "Failed to create context for subscription client %d, closing connection", PRIS_LOG_LEVEL_INFO},
      {"Timesync client %d context successfully created", "Failed to create handle to timesync client with id %d",
       "Failed to create context for timesync client %d, closing connection", PRIS_LOG_LEVEL_DEBUG},
  };
  if (!known_type(type)) {
    SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, "Client %d connected using an unknown server (0x%x), closing connection",
               client_id, static_cast<unsigned>(type));
    return false;
  }
  const connect_kind_t& kind = kKinds[type];
  bool connected = false;
  // A negative id skips the creation and ends at the common failure line below, so it logs twice
  // and returns false.
  if (client_id < 0) {
    SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, "Invalid client_id parameter ( %d )", client_id);
  } else if (type == CLIENT_TYPE_COMMAND) {
    connected = connect_client(server, type, &server->command_handles, kind, client_id, [&](command_client_t** out) {
      const pris_error_t error = command_client_create(server, client_id, process_id, out);
      if (error != PRIS_ERROR_NO_ERROR)
        SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, "Error trying to create command client with id %d ( %s )", client_id,
                   string_from_pris_error(error));
      return error == PRIS_ERROR_NO_ERROR;
    });
  } else if (type == CLIENT_TYPE_SUBSCRIPTION) {
    connected = connect_client(server, type, &server->subscription_handles, kind, client_id,
                               [&](subscription_client_t** out) {
                                 // The process id goes to command clients only; a subscription
                                 // client is created from its connection id alone.
                                 const pris_error_t error = subscription_client_create(server, client_id, out);
                                 if (error != PRIS_ERROR_NO_ERROR)
                                   SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR,
                                              "Error trying to create subscription client ( %s )",
                                              string_from_pris_error(error));
                                 return error == PRIS_ERROR_NO_ERROR;
                               });
  } else {
    connected = connect_client(server, type, &server->timesync_handles, kind, client_id, [&](timesync_client_t** out) {
      const pris_error_t error = timesync_client_create(server, client_id, out);
      if (error != PRIS_ERROR_NO_ERROR)
        SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, "Error trying to create timesync client with id %d ( %s )", client_id,
                   string_from_pris_error(error));
      return error == PRIS_ERROR_NO_ERROR;
    });
  }
  if (!connected) SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, kind.context_failed, client_id);
  return connected;
}

// Finds the client by its transport id and returns the handle whose subscriptions the caller
// should drop, or the invalid one. A client that the service ended itself has left the map
// already, so its disconnection is logged as unknown, at debug level only.
pris_handle_t server_on_client_disconnected(server_t* server, client_type_t type, int client_id) {
  if (!server) return PRIS_INVALID_HANDLE;
  pris_handle_t handle = PRIS_INVALID_HANDLE;
  // The order of the tests matters: the kind is checked before map_remove uses it to pick a map.
  const bool found =
      client_id >= 0 && known_type(type) &&
      map_remove(server, type, [client_id](const handle_map_t::entry_t& entry) { return entry.client_id == client_id; },
                 &handle);
  if (!found) {
    SERVER_LOG(server, PRIS_LOG_LEVEL_DEBUG, "Unknown client %d disconnected", client_id);
    return PRIS_INVALID_HANDLE;
  }
  return destroy_by_type(server, handle, type);
}

// The handle can go stale as soon as the lock is released, so acquire it through the handle
// manager before using the client; that fails once the client is destroyed.
bool server_find_client_handle_by_id(server_t* server, client_type_t type, int client_id, pris_handle_t* out) {
  if (!server || !out || client_id < 0 || !known_type(type)) return false;
  pr_ipc_util::scoped_lock_t lock(server->handles_by_id.mutex);
  const handle_map_t& map = map_of(server, type);
  for (int i = 0; i < map.count; ++i) {
    if (map.entries[i].client_id != client_id) continue;
    *out = map.entries[i].handle;
    return true;
  }
  return false;
}

pris_handle_t server_destroy_handle(server_t* server, pris_handle_t handle, client_type_t type) {
  if (!server || !known_type(type)) return PRIS_INVALID_HANDLE;
  // The map entry goes first, so lookups stop finding the client. It may be missing already, and
  // the handle is destroyed either way.
  map_remove_handle(server, type, handle);
  return destroy_by_type(server, handle, type);
}

// For a caller that holds the client already. It removes the map entry and queues connection and
// record, but leaves the handle's slot and a paired subscription client to the caller, unlike
// server_destroy_handle.
void server_destroy_acquired_command_handle(server_t* server, pris_handle_t handle, command_client_t* client) {
  if (!server || !client) return;
  // Under the key its connection was reported with, as on a disconnection.
  statistics_client_disconnected(server, handle);
  map_remove_handle(server, CLIENT_TYPE_COMMAND, handle);
  server_queue_disconnect_transport_client(server, CLIENT_TYPE_COMMAND, client->client_id);
  queue_record(server, CLIENT_TYPE_COMMAND, client);
}

// As for a command client, the slot and the paired command client stay with the caller; here no
// disconnection is reported to the statistics.
void server_destroy_acquired_subscription_handle(server_t* server, pris_handle_t handle,
                                                 subscription_client_t* client) {
  if (!server || !client) return;
  map_remove_handle(server, CLIENT_TYPE_SUBSCRIPTION, handle);
  server_queue_disconnect_transport_client(server, CLIENT_TYPE_SUBSCRIPTION, client->client_id);
  queue_record(server, CLIENT_TYPE_SUBSCRIPTION, client);
}

void server_destroy_acquired_timesync_handle(server_t* server, pris_handle_t handle, timesync_client_t* client) {
  if (!server || !client) return;
  map_remove_handle(server, CLIENT_TYPE_TIMESYNC, handle);
  server_queue_disconnect_transport_client(server, CLIENT_TYPE_TIMESYNC, client->client_id);
  queue_record(server, CLIENT_TYPE_TIMESYNC, client);
}

// Callable from any thread, as it just notes the id under the queue's mutex. The connection stays
// open until the next server_cleanup_pending_clients.
void server_queue_disconnect_transport_client(server_t* server, client_type_t type, int client_id) {
  if (!server || !known_type(type)) return;
  if (client_id < 0) {
    SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, "Invalid parameter (client_id : %d)", client_id);
    return;
  }
  pr_ipc_util::scoped_lock_t lock(server->pending_disconnects.mutex);
  pending_ids_t& list = server->pending_disconnects.lists[type];
  // An id is queued once until the cleanup closes it.
  if (std::find(list.items, list.items + list.count, client_id) != list.items + list.count) return;
  if (list.count < kServerClients) list.items[list.count++] = client_id;
}

// Closes the queued connections, then frees the queued records. Each queue is taken over under its
// own mutex and worked off without it, so clients that end meanwhile wait for the next call.
void server_cleanup_pending_clients(server_t* server) {
  if (!server) return;
  take_pending(server->pending_disconnects.mutex, server->pending_disconnects.lists, server->pending_disconnects.work);
  for (client_type_t type : {CLIENT_TYPE_COMMAND, CLIENT_TYPE_SUBSCRIPTION, CLIENT_TYPE_TIMESYNC}) {
    pending_ids_t& work = server->pending_disconnects.work[type];
    transport_server_t* transport = slot_of(server, type).server;
    // Without a transport server there is no connection left to close, and the ids are simply
    // dropped.
    for (int i = 0; i < work.count && transport; ++i) transport_server_disconnect_client(transport, work.items[i]);
    work.count = 0;
  }
  take_pending(server->pending_cleanups.mutex, server->pending_cleanups.lists, server->pending_cleanups.work);
  // The records are untyped pointers, and the list they sit in is the only sign of their kind.
  // That is why queue_record has to be given the right one.
  pending_records_t* work = server->pending_cleanups.work;
  for (int i = 0; i < work[CLIENT_TYPE_COMMAND].count; ++i)
    command_client_destroy(server, static_cast<command_client_t*>(work[CLIENT_TYPE_COMMAND].items[i]));
  for (int i = 0; i < work[CLIENT_TYPE_SUBSCRIPTION].count; ++i)
    subscription_client_destroy(server, static_cast<subscription_client_t*>(work[CLIENT_TYPE_SUBSCRIPTION].items[i]));
  for (int i = 0; i < work[CLIENT_TYPE_TIMESYNC].count; ++i)
    timesync_client_destroy(server, static_cast<timesync_client_t*>(work[CLIENT_TYPE_TIMESYNC].items[i]));
  for (int type = 0; type < kClientTypes; ++type) work[type].count = 0;
}

// Writes the message into the outgoing buffer of its kind, growing the buffer until it fits. The
// bytes stay valid until the next call for the same kind, so send them before serializing again.
bool server_serialize(server_t* server, client_type_t type, const prp_message_t* message, logging_setup logging,
                      size_t* out_size) {
  if (!server || !message || !out_size) {
    if (server) SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, "Invalid parameter");
    return false;
  }
  if (!known_type(type)) return false;
  outgoing_buffer_t& buffer = slot_of(server, type).outgoing;
  for (;;) {
    const prp_error_t error = prp_serialize(message, buffer.size, buffer.data, out_size, logging);
    if (error == PRP_ERROR_NO_ERROR) return true;
    if (error != PRP_ERROR_BUFFER_TOO_SMALL) {
      SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, "Error occured when trying to serialize message (reason : %s)",
                 string_from_prp_error(error));
      return false;
    }
    // A command message of 10,000 bytes takes the buffer from 4096 to 8192 to 16384, and it keeps
    // that size for later messages. The old bytes aren't copied over, since the message is
    // serialized again from its start.
    const size_t doubled = buffer.size * 2;
    auto* grown = static_cast<uint8_t*>(server->allocator.malloc_func(server->allocator.user_data, doubled));
    // The new block is obtained before the old one is freed, so a failed growth leaves buffer and
    // size usable for smaller messages.
    if (!grown) {
      SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, "Failed to resize outgoing_buffer ( New size : %d )",
                 static_cast<int>(doubled));
      return false;
    }
    server->allocator.free_func(server->allocator.user_data, buffer.data);
    buffer.data = grown;
    buffer.size = doubled;
  }
}

// Ask for the pointer after server_serialize, not before, because growing the buffer replaces it.
const uint8_t* server_outgoing_buffer(const server_t* server, client_type_t type) {
  if (!server || !known_type(type)) return nullptr;
  return slot_of(const_cast<server_t*>(server), type).outgoing.data;
}

// The largest value among the connected command clients, and 0 when there are none.
int server_get_field_of_use(server_t* server) {
  if (!server) return 0;
  pris_handle_t handles[kServerClients];
  int count = 0;
  {
    // The handles are copied and the lock released before any client is acquired. connect_client
    // holds a client's slot while it waits for this mutex, so acquiring slots under the lock could
    // leave both threads waiting for each other.
    pr_ipc_util::scoped_lock_t lock(server->handles_by_id.mutex);
    const handle_map_t& map = map_of(server, CLIENT_TYPE_COMMAND);
    for (count = 0; count < map.count; ++count) handles[count] = map.entries[count].handle;
  }
  int largest = 0;
  for (int i = 0; i < count; ++i) {
    // A client that ended after the copy yields null and is skipped.
    if (command_client_t* client = handles_acquire(&server->command_handles, handles[i])) {
      largest = std::max(largest, client->field_of_use);
      handles_release(&server->command_handles, handles[i]);
    }
  }
  return largest;
}

// Asks the command, subscription and time-sync servers in turn, and the first that knows the name
// wins. Slots without a server are passed over, so before listening the answer is false.
bool server_get_fd(server_t* server, const char* name, int* fd) {
  if (!server) return false;
  for (transport_server_slot_t* slot : {&server->command, &server->subscription, &server->timesync}) {
    if (slot->server && transport_server_get_fd(slot->server, name, fd) == TRANSPORT_ERROR_NO_ERROR) {
      SERVER_LOG(server, PRIS_LOG_LEVEL_INFO, "server_get_fd found %d for name %s", fd ? *fd : -1, name ? name : "");
      return true;
    }
  }
  SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, "server_get_fd did not found fd for name %s", name ? name : "");
  return false;
}

// The number alone doesn't tell which server gave it out, so each is asked until one accepts it.
bool server_release_fd(server_t* server, int fd) {
  if (!server) return false;
  for (transport_server_slot_t* slot : {&server->command, &server->subscription, &server->timesync}) {
    if (slot->server && transport_server_release_fd(slot->server, fd) == TRANSPORT_ERROR_NO_ERROR) {
      SERVER_LOG(server, PRIS_LOG_LEVEL_INFO, "server_release_fd successfully released %d", fd);
      return true;
    }
  }
  SERVER_LOG(server, PRIS_LOG_LEVEL_ERROR, "server_release_fd did not found %d", fd);
  return false;
}

// Null until server_listen has filled the slot and again after a shutdown. Don't keep the pointer
// across either call.
transport_server_t* server_transport(server_t* server, client_type_t type) {
  if (!server || !known_type(type)) return nullptr;
  return slot_of(server, type).server;
}

}  // namespace pris
