// Raw POSIX peers for transport tests: plain socket calls, nothing from the
// transport itself, so a fault there cannot hide behind a matching fault here.
// Every wait has a deadline; nothing sleeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavri_test {

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ != -1; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Generous deadline for events that come at once on an idle machine.
inline constexpr int kPeerDeadlineMs = 10000;

// Listening abstract unix stream socket bound to exactly `name`.
Fd raw_unix_listen(const std::string& name, int backlog);
// Blocking abstract unix stream connection; invalid when refused.
Fd raw_unix_connect(const std::string& name);
// Non-blocking attempt; `error` gets errno of a failed connect (0 if it started).
Fd raw_unix_connect_nonblocking(const std::string& name, int* error);

// Listening TCP socket on 127.0.0.1 and a port the system picks.
Fd raw_tcp_listen(int backlog, uint16_t* port);
// UDP socket bound to 127.0.0.1 and a port the system picks.
Fd raw_udp_bind(uint16_t* port);

// TCP listener and UDP socket on a given IPv4 address and port.
Fd raw_tcp_listen_at(const std::string& ipv4, uint16_t port, int backlog);
Fd raw_udp_bind_at(const std::string& ipv4, uint16_t port);

// Waits up to the deadline for a connection and accepts it (blocking socket).
Fd raw_accept(int listen_fd, int timeout_ms = kPeerDeadlineMs);

bool raw_send_all(int fd, const void* data, size_t length);
bool raw_wait_readable(int fd, int timeout_ms = kPeerDeadlineMs);
// Reads exactly `length` bytes within the deadline; fewer when the peer closed or time ran out.
std::vector<uint8_t> raw_read(int fd, size_t length, int timeout_ms = kPeerDeadlineMs);
// True once the peer's end of stream arrives within the deadline (data before it is dropped).
bool raw_wait_end_of_stream(int fd, int timeout_ms = kPeerDeadlineMs);
// Waits until at least `length` bytes are queued for reading on `fd`.
bool raw_wait_queued(int fd, size_t length, int timeout_ms = kPeerDeadlineMs);

// Paths of the sockets in /proc/net/unix, abstract names written "@name".
std::vector<std::string> proc_net_unix_paths();

}  // namespace kavri_test
