// A server's per-slot handshake: new -> connected (vesp) or new ->
// handshaking -> connected (PRP). Each handshake message must arrive as one
// chunk; a client that breaks the protocol is dropped without an event.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "protocols/transport/src/server/kavri_server_posix.h"
#include "protocols/transport/src/transport_failure_log.h"
#include "protocols/transport/src/transport_server.h"

namespace kavri_transport {

namespace {

// Longest handshake reply {integer, text 1, text 2}, terminators included.
constexpr size_t kReplyMax = 256;
constexpr size_t kWord = sizeof(int32_t);

struct run_t {
  transport_server_t* server;
  transport_server_callback callback;
  void* user;
};

int32_t word_at(const uint8_t* bytes, size_t index) {
  int32_t word;
  std::memcpy(&word, bytes + index * kWord, kWord);
  return word;
}

transport_handshake_state_t& state_of(const run_t& run, int client) { return run.server->states[client]; }

void drop(const run_t& run, int client) {
  server_of(run.server)->DisconnectClient(client);
  state_of(run, client).state = TRANSPORT_HANDSHAKE_IDLE;
  state_of(run, client).accepted = 0;
}

// Replies never wait: a slow client must not hold up the server's owner.
bool reply(const run_t& run, int client, const void* data, size_t length) {
  return server_of(run.server)->Send(client, data, length, 0) == TRANSPORT_ERROR_NO_ERROR;
}

transport_callback_result_t deliver(const run_t& run, const transport_server_event_t& event,
                                    transport_handshake_data_t* data = nullptr) {
  return run.callback(&event, data, run.user);
}

void deliver_connected(const run_t& run, int client, int32_t process_id, int32_t mode) {
  transport_server_event_t event{};
  event.kind = TRANSPORT_SERVER_EVENT_CLIENT_CONNECTED;
  event.connected = {client, process_id, mode};
  deliver(run, event);
}

// The process behind a slot's connection, as the kernel recorded it at connect.
bool peer_is_this_process(const transport_server_t* server, int client) {
  const auto* slots = reinterpret_cast<const kavri_server_posix::client_slot_t*>(server->states + server->client_count);
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  return getsockopt(slots[client].fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.pid == getpid();
}

bool process_connections(int client, void* user) {
  const run_t& run = *static_cast<const run_t*>(user);
  transport_handshake_state_t& state = state_of(run, client);
  state.accepted = 0;
  if (run.server->own_process_only && !peer_is_this_process(run.server, client)) {
    // Its connections would carry raw message records of this process.
    state.state = TRANSPORT_HANDSHAKE_IDLE;
    LOG_BUILD(run.server->logging, LOGGING_LEVEL_ERROR, create_tags(1, "transport", nullptr),
              "Refused client (%d): this server accepts connections from its own process only", client);
    return false;
  }
  state.state = TRANSPORT_HANDSHAKE_NEW;
  return true;
}

void process_error(int client, transport_error_t error, void* user) {
  const run_t& run = *static_cast<const run_t*>(user);
  // A peer that closed comes as 4 from the socket server; that is no failure
  // of this layer, only a failed read is.
  if (error && error != TRANSPORT_ERROR_CONNECTION_FAILED) TRANSPORT_FAILURE(run.server->logging, error);
  transport_server_event_t event{};
  event.kind = TRANSPORT_SERVER_EVENT_CLIENT_DISCONNECTED;
  event.disconnected = {client};
  deliver(run, event);
}

// {mode, process id}: the index as reply, then the client is connected.
void vesp_hello(const run_t& run, int client, const uint8_t* bytes, size_t length) {
  const int32_t mode = length >= 2 * kWord ? word_at(bytes, 0) : 0;
  if (mode != TRANSPORT_MODE_VESP_COMMAND && mode != TRANSPORT_MODE_VESP_SUBSCRIPTION) return drop(run, client);
  const int32_t index = client;
  if (!reply(run, client, &index, sizeof(index))) return drop(run, client);
  transport_handshake_state_t& state = state_of(run, client);
  state.state = TRANSPORT_HANDSHAKE_CONNECTED;
  state.mode = mode;
  deliver_connected(run, client, word_at(bytes, 1), mode);
}

// {word not 0, mode, terminated text}: accepted with the word 1.
void prp_first_message(const run_t& run, int client, const uint8_t* bytes, size_t length) {
  if (length <= 2 * kWord || !std::memchr(bytes + 2 * kWord, 0, length - 2 * kWord) || word_at(bytes, 0) == 0)
    return drop(run, client);
  const int32_t accepted = 1;
  if (!reply(run, client, &accepted, sizeof(accepted))) return drop(run, client);
  transport_handshake_state_t& state = state_of(run, client);
  state.state = TRANSPORT_HANDSHAKE_HANDSHAKING;
  state.accepted = 1;
  state.mode = word_at(bytes, 1);
}

// Asks the owner for one item of the reply; false refuses it.
bool ask_item(const run_t& run, int client, int item, transport_handshake_data_t* data) {
  transport_server_event_t event{};
  event.kind = TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST;
  event.item_request = {client, item};
  return deliver(run, event, data) != 0;
}

// Packs {integer, text 1, text 2}; 0 when the texts are missing or too long.
size_t pack_reply(const transport_handshake_data_t (&items)[3], uint8_t (&buffer)[kReplyMax]) {
  const char* text_1 = items[1].value.text;
  const char* text_2 = items[2].value.text;
  if (!text_1 || !text_2) return 0;
  const size_t length_1 = strnlen(text_1, kReplyMax);
  const size_t length_2 = strnlen(text_2, kReplyMax);
  if (length_1 + 5 > kReplyMax || length_1 + length_2 + 6 > kReplyMax) return 0;
  std::memcpy(buffer, &items[0].value.integer, kWord);
  std::memcpy(buffer + kWord, text_1, length_1 + 1);
  std::memcpy(buffer + kWord + length_1 + 1, text_2, length_2 + 1);
  return length_1 + length_2 + 6;
}

// {process id}: the owner supplies the three items, the reply carries them.
void prp_process_id(const run_t& run, int client, const uint8_t* bytes, size_t length) {
  if (length < kWord) return drop(run, client);
  const int32_t process_id = word_at(bytes, 0);
  static const char kEmpty[] = "";
  transport_handshake_data_t items[3] = {};
  items[0].value.integer = 0;
  items[1].value.text = kEmpty;
  items[2].value.text = kEmpty;
  for (int item = 0; item < 3; ++item)
    if (!ask_item(run, client, item, &items[item])) return drop(run, client);
  uint8_t buffer[kReplyMax];
  const size_t size = pack_reply(items, buffer);
  if (size == 0 || !reply(run, client, buffer, size)) return drop(run, client);
  transport_handshake_state_t& state = state_of(run, client);
  state.state = TRANSPORT_HANDSHAKE_CONNECTED;
  deliver_connected(run, client, process_id, state.mode);
}

bool process_data(int client, const void* data, size_t length, void* user) {
  const run_t& run = *static_cast<const run_t*>(user);
  const auto* bytes = static_cast<const uint8_t*>(data);
  const transport_handshake_state_t& state = state_of(run, client);
  const bool prp = run.server->handshake_kind == TRANSPORT_HANDSHAKE_PRP;
  switch (state.state) {
    case TRANSPORT_HANDSHAKE_NEW:
      prp ? prp_first_message(run, client, bytes, length) : vesp_hello(run, client, bytes, length);
      break;
    case TRANSPORT_HANDSHAKE_HANDSHAKING:
      if (prp && state.accepted == 1)
        prp_process_id(run, client, bytes, length);
      else
        drop(run, client);
      break;
    case TRANSPORT_HANDSHAKE_CONNECTED: {
      transport_server_event_t event{};
      event.kind = TRANSPORT_SERVER_EVENT_DATA;
      event.data = {data, length, client};
      deliver(run, event);
      break;
    }
    default:
      break;  // idle: nothing to do with it
  }
  return true;
}

}  // namespace

transport_error_t process_server(transport_server_t* server, transport_server_callback callback, void* user) {
  run_t run{server, callback, user};
  return server_of(server)->Process(process_connections, process_data, process_error, &run);
}

}  // namespace kavri_transport
