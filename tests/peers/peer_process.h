// A peer run as a process of its own, with the control channel to it: spawn
// (the peer finds its end of the channel under a fixed descriptor number and
// reports kReady once it serves the channel), request and reply, kill. Drivers of the
// peers build their scripts and event logs on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavri_test {

class PeerProcess {
 public:
  static constexpr int kReplyDeadlineMs = 10000;

  ~PeerProcess() { kill(); }

  // Spawns `path` with the arguments (the control descriptor is inserted
  // after the first) and waits for kReady; false with error() otherwise.
  bool spawn(const std::string& path, const std::vector<std::string>& arguments);
  void kill();  // the peer dies as in a crash, and is reaped
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // One message and its reply; a peer that does not answer is killed.
  bool exchange(const std::vector<uint8_t>& message, std::vector<uint8_t>* reply, int timeout_ms = kReplyDeadlineMs);
  // A message answered by kReply: true when its status is 0.
  bool request(const std::vector<uint8_t>& message);

  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  std::string error_;
};

}  // namespace kavri_test
