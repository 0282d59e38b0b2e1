/*
 * Bare POSIX socket helpers for tests, covering listening, connecting and binding over abstract
 * UNIX sockets and IPv4 TCP or UDP, plus bounded waits for traffic. Functions that open a socket
 * hand it back in an Fd, which owns one descriptor and uses -1 for empty; the sending and waiting
 * functions borrow a plain int and leave it open. Timed calls turn their timeout into one
 * steady-clock deadline and pass what is left of it to raw_wait_readable, so retries do not extend
 * the total wait.
 */
#include "tests/peers/raw_socket_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kavri_test {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped to zero because poll takes a negative timeout as "wait forever".
  return left > 0 ? static_cast<int>(left) : 0;
}

// Abstract address with the name's exact length, written independently of
// the transport's own address code.
socklen_t abstract_address(const std::string& name, sockaddr_un* address) {
  // The zeroed first byte of sun_path is what marks the address as abstract, so the name starts at
  // offset 1. On Linux sun_path holds 108 bytes, which leaves 107 for the name.
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path + 1, name.data(), name.size());
  // Every byte within the length belongs to an abstract name, so trailing zeros must not be
  // counted. On Linux "peer" gives 2 + 1 + 4 = 7.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Asks the kernel which port it picked, so it is meaningful only after bind.
uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-move would close the descriptor and leave the object empty.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

// Gives up ownership without closing; the caller must close the result.
int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ != -1) close(fd_);
  fd_ = -1;
}

Fd raw_unix_listen(const std::string& name, int backlog) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address;
  const socklen_t length = abstract_address(name, &address);
  // A failed socket call leaves -1 here, which makes bind fail too, so this one test covers all
  // three calls.
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd.get(), backlog) != 0)
    return Fd();
  return fd;
}

Fd raw_unix_connect(const std::string& name) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address;
  const socklen_t length = abstract_address(name, &address);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return Fd();
  return fd;
}

// Unlike raw_unix_connect, this returns the socket even when connect fails, and the outcome is in
// *error: 0 or the errno value, such as EAGAIN when the listener's backlog is full.
Fd raw_unix_connect_nonblocking(const std::string& name, int* error) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
  sockaddr_un address;
  const socklen_t length = abstract_address(name, &address);
  *error = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 ? 0 : errno;
  return fd;
}

Fd raw_tcp_listen(int backlog, uint16_t* port) {
  Fd fd(socket(AF_INET, SOCK_STREAM, 0));
  // Port 0 lets the kernel choose a free port, which is then reported through *port.
  sockaddr_in address = loopback(0);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd.get(), backlog) != 0)
    return Fd();
  *port = bound_port(fd.get());
  return fd;
}

Fd raw_udp_bind(uint16_t* port) {
  Fd fd(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in address = loopback(0);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return Fd();
  *port = bound_port(fd.get());
  return fd;
}

namespace {

bool address_of(const std::string& ipv4, uint16_t port, sockaddr_in* address) {
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  // inet_pton returns 1 only for a valid dotted address, so host names and malformed text give
  // false.
  return inet_pton(AF_INET, ipv4.c_str(), &address->sin_addr) == 1;
}

}  // namespace

Fd raw_tcp_listen_at(const std::string& ipv4, uint16_t port, int backlog) {
  sockaddr_in address;
  if (!address_of(ipv4, port, &address)) return Fd();
  Fd fd(socket(AF_INET, SOCK_STREAM, 0));
  const int reuse = 1;
  // Lets a fixed port be bound again while earlier connections on it are still in TIME_WAIT.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd.get(), backlog) != 0)
    return Fd();
  return fd;
}

Fd raw_udp_bind_at(const std::string& ipv4, uint16_t port) {
  sockaddr_in address;
  if (!address_of(ipv4, port, &address)) return Fd();
  Fd fd(socket(AF_INET, SOCK_DGRAM, 0));
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return Fd();
  return fd;
}

Fd raw_accept(int listen_fd, int timeout_ms) {
  if (!raw_wait_readable(listen_fd, timeout_ms)) return Fd();
  return Fd(accept(listen_fd, nullptr, nullptr));
}

bool raw_send_all(int fd, const void* data, size_t length) {
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would kill
    // the process. A send may be partial: if 6 of 10 bytes are taken, next moves by 6 and the loop
    // sends the other 4.
    const ssize_t sent = send(fd, next, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    next += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

bool raw_wait_readable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int ready = poll(&entry, 1, remaining_ms(deadline));
    // Hang-up and error events also count as ready, so true does not promise that data is there;
    // callers learn that from recv.
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

std::vector<uint8_t> raw_read(int fd, size_t length, int timeout_ms) {
  std::vector<uint8_t> bytes(length);
  size_t got = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The result may be shorter than length, on timeout, end of stream or error, so callers must
  // check its size.
  while (got < length && raw_wait_readable(fd, remaining_ms(deadline))) {
    // MSG_DONTWAIT keeps a false readiness report from blocking past the deadline; EAGAIN just
    // leads back to the wait.
    const ssize_t received = recv(fd, bytes.data() + got, length - got, MSG_DONTWAIT);
    if (received == 0) break;
    if (received > 0) got += static_cast<size_t>(received);
    else if (errno != EAGAIN && errno != EINTR) break;
  }
  bytes.resize(got);
  return bytes;
}

// Reads and discards pending data until the peer's end shows up. A connection reset counts as an
// end too, while a timeout or other error gives false.
bool raw_wait_end_of_stream(int fd, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  while (raw_wait_readable(fd, remaining_ms(deadline))) {
    const ssize_t received = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (received == 0) return true;
    if (received < 0 && errno != EAGAIN && errno != EINTR) return errno == ECONNRESET;
  }
  return false;
}

bool raw_wait_queued(int fd, size_t length, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int queued = 0;
    // FIONREAD reports the unread byte count without consuming anything, so a later read still
    // gets the data.
    if (ioctl(fd, FIONREAD, &queued) != 0) return false;
    if (static_cast<size_t>(queued) >= length) return true;
    if (remaining_ms(deadline) == 0) return false;
    // More bytes make the socket readable again only after they arrive;
    // poll once briefly so the loop does not spin on a busy machine.
    pollfd entry{fd, POLLRDHUP, 0};
    // POLLIN is left out because bytes already queued would make poll return at once; this way it
    // can pause for up to 1 ms.
    poll(&entry, 1, 1);
  }
}

std::vector<std::string> proc_net_unix_paths() {
  std::ifstream file("/proc/net/unix");
  std::vector<std::string> paths;
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string field;
    std::vector<std::string> parts;
    while (fields >> field) parts.push_back(field);
    // The path is the eighth column and is absent for unbound sockets, whose seven-field lines are
    // skipped. The kernel prints the leading zero of an abstract name as "@".
    if (parts.size() >= 8) paths.push_back(parts[7]);
  }
  return paths;
}

}  // namespace kavri_test
