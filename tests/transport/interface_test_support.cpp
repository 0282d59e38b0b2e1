/*
 * Drives a transport server and its clients from a test. Processing the server delivers its events
 * to a callback, which records them, runs the test's hook and answers handshake requests from
 * preset values. Creating a client may need the server processed meanwhile: with KAVRI_LEAN a
 * second thread does it, otherwise a progress callback. The other helpers hide how the two builds'
 * signatures differ and collect received bytes.
 */
#include "tests/transport/interface_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace kavri_test {

transport_callback_result_t ServerEvents::callback(const transport_server_event_t* event,
                                                   transport_handshake_data_t* data, void* user) {
  auto* self = static_cast<ServerEvents*>(user);
  // Fields that the event's kind does not carry keep these starting values.
  ServerEvent record{event->kind, 0, 0, 0, -1, {}};
  switch (event->kind) {
    case TRANSPORT_SERVER_EVENT_DATA:
      record.client = event->data.client;
      // Copied by length, so zero bytes inside a message survive.
      record.data.assign(static_cast<const char*>(event->data.data), event->data.length);
      break;
    case TRANSPORT_SERVER_EVENT_CLIENT_CONNECTED:
      record.client = event->connected.client;
      record.process_id = event->connected.process_id;
      record.mode = event->connected.mode;
      break;
    case TRANSPORT_SERVER_EVENT_CLIENT_DISCONNECTED:
      record.client = event->disconnected.client;
      break;
    case TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST:
      record.client = event->item_request.client;
      record.item = event->item_request.item;
      break;
  }
  // Recorded before the hook runs, so the hook already finds the event in the list. It is handed
  // the local record, which stays valid even if the hook changes the list.
  self->events.push_back(record);
  if (self->on_event) self->on_event(record);
  if (event->kind != TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST) return 1;
  // A refused item is answered with 0 and no value, but it has been recorded like the others.
  if (std::find(self->refuse.begin(), self->refuse.end(), record.item) != self->refuse.end()) return 0;
  // Item 0 is the integer, item 1 the first text, and any other item the second. The texts are
  // handed over as pointers into this object's strings, so those must not change while the
  // transport reads them.
  if (record.item == 0)
    data->value.integer = self->integer;
  else
    data->value.text = record.item == 1 ? self->text_1.c_str() : self->text_2.c_str();
  return 1;
}

size_t ServerEvents::count(int32_t kind) const {
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [kind](const ServerEvent& e) { return e.kind == kind; }));
}

void pump_once(transport_server_t* server, ServerEvents& events) {
  transport_server_process(server, ServerEvents::callback, &events);
}

// Asks done before the first wait, so a condition that already holds returns true without touching
// the server. Gives up with false after ten seconds.
bool pump_until(transport_server_t* server, ServerEvents& events, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  transport_wait_object_t* objects[] = {transport_server_get_wait_object(server)};
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The result is ignored because a time-out is no failure here: the server is processed either
    // way and done is asked again.
    transport_wait(objects, 1, 50000, nullptr);
    pump_once(server, events);
  }
  return true;
}

void ServerPump::progress(void* user) {
  auto* pump = static_cast<ServerPump*>(user);
  pump_once(pump->server, *pump->events);
}

transport_error_t create_client(transport_client_t** out, const std::string& url, transport_mode_t mode,
                                unsigned long timeout_us, transport_handshake_function handshake, void* handshake_user,
                                ServerPump* pump, void* storage, unsigned long storage_size, logging_setup logging) {
#if KAVRI_LEAN
  std::atomic<bool> created{false};
  std::thread pumping;
  // The create call below blocks this thread, so another one serves the handshake. That thread
  // adds to the events, so the test should read them only after the join.
  if (pump) pumping = std::thread([&] { pump_until(pump->server, *pump->events, [&] { return created.load(); }); });
  const transport_error_t result = transport_client_create(out, url.c_str(), mode, nullptr, timeout_us, handshake,
                                                           handshake_user, storage, storage_size, logging);
  // Set whether or not the creation succeeded; otherwise the join would last until pump_until
  // gives up.
  created = true;
  // Without a pump no thread was started, and joining it would throw.
  if (pumping.joinable()) pumping.join();
  return result;
#else
  return transport_client_create(out, url.c_str(), mode, timeout_us, handshake, handshake_user,
                                 pump ? ServerPump::progress : nullptr, pump, storage, storage_size, logging);
#endif
}

transport_error_t create_server(transport_server_t** out, const std::string& url, transport_mode_t mode, int clients,
                                void* storage, unsigned long storage_size, logging_setup logging,
                                bool alternative_name) {
#if KAVRI_LEAN
  return transport_server_create(out, url.c_str(), mode, clients, storage, storage_size, logging, alternative_name);
#else
  (void)alternative_name;
  return transport_server_create(out, url.c_str(), mode, clients, storage, storage_size, logging);
#endif
}

namespace {

// Carries both the target string and the answer through the callback's single user pointer.
struct receive_t {
  std::string* received;
  bool continue_reading;
};

#if KAVRI_LEAN
transport_receive_result_t append(const void* data, unsigned long length, int*, void* user) {
  auto* receive = static_cast<receive_t*>(user);
  // Appended before answering, so the chunk that aborts a receive is kept too.
  receive->received->append(static_cast<const char*>(data), length);
  return receive->continue_reading ? TRANSPORT_RECEIVE_CONTINUE : TRANSPORT_RECEIVE_ABORT;
}
#else
bool append(const void* data, unsigned long length, void* user) {
  auto* receive = static_cast<receive_t*>(user);
  receive->received->append(static_cast<const char*>(data), length);
  return receive->continue_reading;
}
#endif

}  // namespace

transport_error_t receive_into(transport_client_t* client, std::string* received, bool continue_reading) {
  // The string is appended to, never cleared, so repeated calls gather their bytes in one place.
  receive_t receive{received, continue_reading};
  return transport_client_receive(client, append, &receive);
}

// Lays out each value with its lowest byte first, whatever the machine's byte order: 0x01020304
// becomes 04 03 02 01.
std::string words(std::initializer_list<uint32_t> values) {
  std::string bytes;
  for (uint32_t value : values)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xff));
  return bytes;
}

}  // namespace kavri_test
