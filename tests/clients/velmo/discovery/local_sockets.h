// Sockets a discovery test makes so that they show in /proc/net/unix and on
// the loopback address; each is closed with its object.
#pragma once

#include <string>

namespace kavri_test {

// An abstract unix stream socket named `name` ("@name" in /proc/net/unix),
// listening or only bound.
class AbstractSocket {
 public:
  AbstractSocket(const std::string& name, bool listening);
  ~AbstractSocket();
  AbstractSocket(const AbstractSocket&) = delete;
  AbstractSocket& operator=(const AbstractSocket&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A TCP socket bound to 127.0.0.1 port 4455, listening or only bound;
// ok() is false when the port is taken.
class LoopbackPort4455 {
 public:
  explicit LoopbackPort4455(bool listening);
  ~LoopbackPort4455();
  LoopbackPort4455(const LoopbackPort4455&) = delete;
  LoopbackPort4455& operator=(const LoopbackPort4455&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kavri_test
