/*
 * Starts a peer program and talks to it over a socket pair, one reply for each message. spawn
 * returns only after the peer has reported ready; exchange and request then need it running. A
 * failed exchange kills the peer, since a late reply would be taken for the answer to the next
 * message.
 */
#include "tests/peers/peer_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/peers/control_protocol.h"

extern char** environ;

namespace kavri_test {

namespace {

// The descriptor number the peer finds its end of the control channel under.
constexpr int kPeerControlFd = 100;

}  // namespace

bool PeerProcess::spawn(const std::string& path, const std::vector<std::string>& arguments) {
  kill();
  int ends[2];
  // Close-on-exec keeps both ends from leaking into the peer; the copy that dup2 makes under
  // kPeerControlFd doesn't inherit the flag and survives.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error_ = "socketpair failed";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], kPeerControlFd);
  std::vector<std::string> words{path};
  for (size_t i = 0; i < arguments.size(); ++i) {
    words.push_back(arguments[i]);
    // The descriptor number goes in after the first argument: "a", "b" become path, "a", "100",
    // "b".
    if (i == 0) words.push_back(std::to_string(kPeerControlFd));
  }
  std::vector<char*> argv;
  // Pointers are taken only once `words` is complete, as growing it could move the strings.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy left open, the driver wouldn't see the channel close when the peer exits.
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    error_ = "cannot spawn " + path;
    return false;
  }
  pid_ = pid;
  control_ = ends[0];
  std::vector<uint8_t> ready;
  if (!control::receive_message(control_, &ready, kReplyDeadlineMs) ||
      control::ControlReader(ready).u32() != control::kReady) {
    kill();
    error_ = "the peer did not report ready";
    return false;
  }
  error_.clear();
  return true;
}

void PeerProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaps the child so that no zombie stays behind.
    waitpid(pid_, &status, 0);
  }
  if (control_ >= 0) close(control_);
  pid_ = -1;
  control_ = -1;
}

bool PeerProcess::exchange(const std::vector<uint8_t>& message, std::vector<uint8_t>* reply, int timeout_ms) {
  if (!running()) {
    error_ = "the peer is not running";
    return false;
  }
  if (!control::send_message(control_, message) || !control::receive_message(control_, reply, timeout_ms)) {
    // Out of step with the peer: it is of no further use.
    kill();
    error_ = "the peer stopped answering";
    return false;
  }
  return true;
}

bool PeerProcess::request(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> reply;
  if (!exchange(message, &reply)) return false;
  control::ControlReader reader(reply);
  const uint32_t id = reader.u32();
  const uint32_t status = reader.u32();
  const std::string reason = reader.text();
  // A refusal leaves the peer running, unlike a failed exchange.
  if (!reader.ok() || id != control::kReply || status != 0) {
    error_ = "refused: " + reason;
    return false;
  }
  return true;
}

}  // namespace kavri_test
