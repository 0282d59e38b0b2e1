/*
 * Creates real sockets in the constructors and closes them in the destructors, with fd_ at -1
 * standing for any failed step, so callers need to check ok() before relying on the socket.
 */
#include "tests/clients/velmo/discovery/local_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kavri_test {

AbstractSocket::AbstractSocket(const std::string& name, bool listening) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zero byte in front of an abstract name takes one place in sun_path, hence the + 1.
  if (name.size() + 1 > sizeof address.sun_path) return;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The length must end with the name, since trailing zero bytes would count as part of an
  // abstract name.
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || (listening && listen(fd_, 4) != 0)) {
    close(fd_);
    fd_ = -1;
  }
}

AbstractSocket::~AbstractSocket() {
  if (fd_ >= 0) close(fd_);
}

LoopbackPort4455::LoopbackPort4455(bool listening) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(4455);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listening && listen(fd_, 4) != 0)) {
    close(fd_);
    fd_ = -1;
  }
}

LoopbackPort4455::~LoopbackPort4455() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace kavri_test
