// Arbitrary bytes as the server's handshake replies to a client. The first
// byte picks the handshake (even: PRP, odd: vesp); for PRP the next four
// bytes answer the first message and the rest answers the process id, for
// vesp the rest answers the hello. A raw peer in the same thread plays the
// server from the client's progress function, then closes, so no input waits.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "protocols/transport/src/transport.h"

namespace {

int listen_on(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) abort();
  return fd;
}

struct Peer {
  int listener;
  int fd = -1;
  const uint8_t* first;  // answer to the first message
  size_t first_size;
  const uint8_t* second;  // answer to the process id (PRP only)
  size_t second_size;
  size_t expected;  // bytes the client sends before the second answer
  size_t received = 0;
  int step = 0;

  void answer(const uint8_t* data, size_t size, bool last) {
    if (size) send(fd, data, size, MSG_NOSIGNAL);
    if (last) shutdown(fd, SHUT_WR);
  }

  static void progress(void* user) {
    auto* peer = static_cast<Peer*>(user);
    if (peer->step == 0) {
      peer->fd = accept(peer->listener, nullptr, nullptr);
      if (peer->fd == -1) return;
      // With nothing to answer the process id, or no answer at all, the peer
      // closes at once, so the client never waits for bytes that cannot come.
      peer->answer(peer->first, peer->first_size, peer->second == nullptr || peer->first_size == 0);
      peer->step = 1;
      return;
    }
    if (peer->step != 1 || !peer->second) return;
    uint8_t bytes[64];
    const ssize_t got = recv(peer->fd, bytes, sizeof(bytes), MSG_DONTWAIT);
    if (got > 0) peer->received += static_cast<size_t>(got);
    if (got == 0 || peer->received >= peer->expected) {
      peer->answer(peer->second, peer->second_size, true);
      peer->step = 2;
    }
  }
};

void touch_items(const transport_handshake_data_t* items, int count, void*) {
  size_t total = 0;
  for (int i = 0; i < count; ++i)
    if (items[i].kind != TRANSPORT_HANDSHAKE_INTEGER) total += std::strlen(items[i].value.text);
  if (total == SIZE_MAX) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = "kavri-fuzz-reply-" + std::to_string(getpid());
  static const int listener = listen_on(name);
  if (size == 0) return 0;
  const bool prp = data[0] % 2 == 0;
  const uint8_t* rest = data + 1;
  const size_t rest_size = size - 1;

  Peer peer{listener, -1, nullptr, 0, nullptr, 0, 0};
  if (prp) {
    peer.first = rest;
    peer.first_size = rest_size < 4 ? rest_size : 4;
    peer.second = rest + peer.first_size;
    peer.second_size = rest_size - peer.first_size;
    peer.expected = 9 + 4;
  } else {
    peer.first = rest;
    peer.first_size = rest_size;
  }
  alignas(8) static uint8_t storage[TRANSPORT_CLIENT_STORAGE_SIZE];
  transport_client_t* client = nullptr;
  const std::string url = (prp ? "prp-internal://" : "kavri-vesp://") + name;
  const transport_mode_t mode = prp ? TRANSPORT_MODE_PRP_COMMAND : TRANSPORT_MODE_VESP_COMMAND;
  transport_client_create(&client, url.c_str(), mode, 1000000, touch_items, nullptr, Peer::progress, &peer, storage,
                          sizeof(storage), logging_setup{});
  if (client) transport_client_destroy(client);
  if (peer.fd != -1) close(peer.fd);
  return 0;
}
