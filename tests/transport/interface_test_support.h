// What the C interface tests share: caller storage, a recorder of server
// events that answers handshake item requests, and pumping a server until
// something has happened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocols/transport/src/transport.h"

namespace kavri_test {

// Caller storage of a given size, aligned for any record.
class Storage {
 public:
  explicit Storage(size_t size) : words_((size + 7) / 8 + 1), size_(size) {}
  void* get() { return words_.data(); }
  unsigned long size() const { return size_; }

 private:
  std::vector<uint64_t> words_;
  size_t size_;
};

struct ServerEvent {
  int32_t kind;
  int32_t client;
  int32_t process_id;  // event 1
  int32_t mode;        // event 1
  int32_t item;        // event 3
  std::string data;    // event 0
};

// Records every event; answers item requests from `items` (item 0 the
// integer, 1 and 2 the texts), refusing the item numbers in `refuse`.
class ServerEvents {
 public:
  int32_t integer = 0;
  std::string text_1, text_2;
  std::vector<int32_t> refuse;
  std::vector<ServerEvent> events;
  // Called for each event after it is recorded, e.g. to disconnect a client.
  std::function<void(const ServerEvent&)> on_event;

  static transport_callback_result_t callback(const transport_server_event_t* event, transport_handshake_data_t* data,
                                              void* user);
  size_t count(int32_t kind) const;
};

// Waits on the server and processes it until `done` holds or 10 s pass.
bool pump_until(transport_server_t* server, ServerEvents& events, const std::function<bool()>& done);
// Processes what is pending, once.
void pump_once(transport_server_t* server, ServerEvents& events);

// A progress function that processes a server, so that a client of ours can
// complete a handshake with a server of ours on one thread.
struct ServerPump {
  transport_server_t* server;
  ServerEvents* events;
  static void progress(void* user);
};

// The two libraries' client creation with one call: the full one runs the
// pump as the creation's progress function; the lean one, which has none,
// pumps the server on a thread of its own until the creation returns.
transport_error_t create_client(transport_client_t** out, const std::string& url, transport_mode_t mode,
                                unsigned long timeout_us, transport_handshake_function handshake, void* handshake_user,
                                ServerPump* pump, void* storage, unsigned long storage_size, logging_setup logging);

// The two libraries' server creation; the alternative name is the lean
// library's only.
transport_error_t create_server(transport_server_t** out, const std::string& url, transport_mode_t mode, int clients,
                                void* storage, unsigned long storage_size, logging_setup logging,
                                bool alternative_name = false);

// Reads what is pending into `received`, answering each chunk with
// `continue_reading` (the full library's true/false, the lean one's 1/2).
transport_error_t receive_into(transport_client_t* client, std::string* received, bool continue_reading);

// Little-endian bytes of 32-bit words and texts (terminators written out).
std::string words(std::initializer_list<uint32_t> values);

}  // namespace kavri_test
