// Arbitrary bytes as the first messages a server receives. The first byte
// picks the server (even: PRP, odd: vesp) and where the input splits into a
// first and a second message; a raw client sends both, the server processes
// each, then the client closes and the server frees every slot.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/transport/src/transport.h"

namespace {

// Connects to a Linux abstract-namespace socket: `address{}` leaves sun_path[0] zero and the name
// is copied in after it, so it must fit in sun_path less that byte.
int connect_to(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // An abstract name is every byte within the length, so only the family, the leading NUL and the
  // name count; the full struct size would add zeros and name another socket.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) abort();
  return fd;
}

// Holds the handshake texts so that the pointers on_event hands out outlive the callback.
struct State {
  transport_server_t* server;
  std::string text_1 = "prp-internal://subscription";
  std::string text_2 = "prp-internal://timesync";
  uint8_t checksum = 0;
};

transport_callback_result_t on_event(const transport_server_event_t* event, transport_handshake_data_t* data,
                                     void* user) {
  auto* state = static_cast<State*>(user);
  switch (event->kind) {
    case TRANSPORT_SERVER_EVENT_HANDSHAKE_ITEM_REQUEST:
      if (event->item_request.item == 0)
        data->value.integer = event->item_request.client;
      else
        data->value.text = event->item_request.item == 1 ? state->text_1.c_str() : state->text_2.c_str();
      return 1;
    case TRANSPORT_SERVER_EVENT_DATA: {
      // Touch every byte the event claims, so a wrong length shows.
      uint8_t sum = 0;
      for (uint64_t i = 0; i < event->data.length; ++i) sum ^= static_cast<const uint8_t*>(event->data.data)[i];
      state->checksum ^= sum;
      return 1;
    }
    default:
      return 1;
  }
}

transport_server_t* make_server(bool prp, const std::string& name, std::vector<uint64_t>& storage) {
  // Words of eight bytes keep the storage aligned; the division rounds down and the extra word
  // covers the remainder, so 100 bytes would give 13 words.
  storage.resize(TRANSPORT_SERVER_STORAGE_SIZE(2) / 8 + 1);
  transport_server_t* server = nullptr;
  const std::string url = (prp ? "prp-internal://" : "kavri-vesp://") + name;
  if (transport_server_create(&server, url.c_str(), TRANSPORT_MODE_PRP_COMMAND, 2, storage.data(),
                              storage.size() * 8, logging_setup{}) != TRANSPORT_ERROR_NO_ERROR)
    abort();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both servers are made on the first input and reused, and the process id keeps fuzzers running
  // side by side from claiming the same name.
  static std::vector<uint64_t> prp_storage, vesp_storage;
  static const std::string prp_name = "kavri-fuzz-prp-" + std::to_string(getpid());
  static const std::string vesp_name = "kavri-fuzz-vesp-" + std::to_string(getpid());
  static transport_server_t* prp_server = make_server(true, prp_name, prp_storage);
  static transport_server_t* vesp_server = make_server(false, vesp_name, vesp_storage);
  if (size == 0 || size > 8192) return 0;
  const bool prp = data[0] % 2 == 0;
  // The split lies between 1 and size - 1: with size 10 and first byte 23, 23 % 9 + 1 = 6, so
  // bytes 1 to 5 go first and 6 to 9 second. A single byte leaves both messages empty.
  const size_t split = 1 + (size > 1 ? data[0] % (size - 1) : 0);
  State state{prp ? prp_server : vesp_server};

  const int fd = connect_to(prp ? prp_name : vesp_name);
  // Without MSG_NOSIGNAL, a send after the server has closed the connection would end the process
  // with SIGPIPE.
  send(fd, data + 1, split - 1, MSG_NOSIGNAL);
  transport_server_process(state.server, on_event, &state);
  send(fd, data + split, size - split, MSG_NOSIGNAL);
  transport_server_process(state.server, on_event, &state);
  close(fd);
  transport_server_process(state.server, on_event, &state);
  // Covers both slots given to make_server, so the next input does not find one still taken.
  for (int client = 0; client < 2; ++client) transport_server_disconnect_client(state.server, client);
  return 0;
}
