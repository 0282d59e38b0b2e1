/*
 * Runs a Python script as a child process and talks to it in text lines over two pipes: commands
 * go to its standard input, and its standard output carries replies mixed with event lines.
 * command() writes one line and waits in read_lines() for the reply, while take_event() files the
 * event lines met on the way in events_. Set-up calls go through script(), which remembers them so
 * that start() can replay them to a new process; faults, mutes and pushes reach only the process
 * running now.
 */
#include "tests/peers/vesp_service_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "tests/support/unique_names.h"

// Handed to posix_spawn so that the child runs in this process's environment.
extern char** environ;

namespace kavri_test {
namespace {

// Applies to each reply by itself: start() may wait this long for "ready" and again for each
// scripted line.
constexpr int reply_deadline_ms = 10000;

// Two digits make one byte: "0aff" gives 10 and 255. The "-" that hex_bytes writes for no bytes is
// a single character, so the loop does not run and the result is empty.
std::vector<uint8_t> unhex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  // An empty word would vanish between the spaces of a control line and shift the words after it,
  // so no bytes are written as "-".
  return text.empty() ? "-" : text;
}

// Nine significant digits are enough to bring a float back exactly.
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// One control line: the parts separated by spaces.
template <class First, class... Rest>
std::string words(const First& first, const Rest&... rest) {
  std::ostringstream line;
  line << first;
  ((line << ' ' << rest), ...);
  return line.str();
}

// The steady clock keeps deadlines right when the wall clock is set.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string VespServicePeer::hex(const std::string& text) {
  return hex_bytes(std::vector<uint8_t>(text.begin(), text.end()));
}

VespServicePeer::VespServicePeer() : VespServicePeer(unique_name("vesp-peer-")) {}

VespServicePeer::VespServicePeer(std::string name) : name_(std::move(name)) {
  signal(SIGPIPE, SIG_IGN);  // a peer that died must not end the test program
}

VespServicePeer::~VespServicePeer() { stop(); }

bool VespServicePeer::start() {
  if (running()) return false;
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of other programs the test starts; a stray copy of a
  // write end would hide the end of the pipe from its reader. The copies that dup2 makes on 0 and
  // 1 do not carry the flag, so the child keeps them.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string python = KAVRI_VESP_PEER_PYTHON, script = KAVRI_VESP_PEER_SCRIPT;
  char* argv[] = {python.data(), script.data(), name_.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies. With out[1] still open here, read() would never see the end of
  // the pipe after the child died.
  close(in[0]);
  close(out[1]);
  // Stored before the spawn result is checked, so that stop() closes them on failure too; pid_ is
  // not set then, and there is nothing to kill.
  to_peer_ = in[1];
  from_peer_ = out[0];
  if (spawned != 0) {
    stop();
    error_ = "cannot spawn " + python;
    return false;
  }
  pid_ = pid;
  std::string reply;
  if (!read_lines(reply_deadline_ms, true, &reply) || reply != "ready") {
    stop();
    error_ = "the peer did not start";
    return false;
  }
  // It listens only once it is the scripted service.
  for (const std::string& line : script_)
    if (!command(line)) return false;
  return command("listen");
}

// A second call finds no process and no pipes and does no harm. events_ and script_ are kept: what
// the peer logged can still be read, and the next start() replays the set-up.
void VespServicePeer::stop() {
  if (pid_ > 0) {
    read_lines(0, false, nullptr);  // what it logged before it ends
    kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait ends; it also reaps the child, which would otherwise
    // stay a zombie.
    waitpid(pid_, &status, 0);
  }
  if (to_peer_ >= 0) close(to_peer_);
  if (from_peer_ >= 0) close(from_peer_);
  pid_ = -1;
  to_peer_ = from_peer_ = -1;
  // Half a line from the old process must not be joined to the first line of the next one.
  inbox_.clear();
}

bool VespServicePeer::restart() {
  stop();
  return start();
}

// With until_reply, the first line that is not an event is the reply: from "request ..." and then
// "ok", the request is filed and "ok" returned, and later lines stay in inbox_ for the next call.
// Running out of time is then a failure. Without until_reply, lines that are not events are
// dropped, and false means the pipe ended or could not be read.
bool VespServicePeer::read_lines(int timeout_ms, bool until_reply, std::string* reply) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    size_t end;
    while ((end = inbox_.find('\n')) != std::string::npos) {
      const std::string line = inbox_.substr(0, end);
      inbox_.erase(0, end + 1);
      const std::string first = line.substr(0, line.find(' '));
      // These four words mark an event; a reply must not start with one of them, or it would be
      // filed and the wait would go on.
      if (first == "connected" || first == "closed" || first == "request" || first == "undecodable") {
        take_event(line);
      } else if (until_reply) {
        if (reply) *reply = line;
        return true;
      }
    }
    if (from_peer_ < 0) return false;
    const int64_t left = deadline - now_ms();
    pollfd fd{from_peer_, POLLIN, 0};
    // A negative timeout would make poll wait without end, so a passed deadline becomes 0, which
    // still picks up data that is already there.
    const int ready = poll(&fd, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready <= 0) return !until_reply;
    char chunk[65536];
    const ssize_t got = read(from_peer_, chunk, sizeof chunk);
    // 0 is the end of the pipe: the peer has closed its output or died.
    if (got <= 0) return false;
    inbox_.append(chunk, static_cast<size_t>(got));
    // Without a reply to wait for, what arrived is enough: take the rest
    // that is already there and return.
    if (!until_reply) deadline = 0;
  }
}

// Words are read by position: the kind, the slot, then what belongs to that kind.
void VespServicePeer::take_event(const std::string& line) {
  std::istringstream words(line);
  std::string kind;
  words >> kind;
  VespPeerEvent event;
  words >> event.slot;
  if (kind == "connected") {
    event.kind = VespPeerEvent::connected;
    words >> event.mode >> event.process_id;
  } else if (kind == "closed") {
    event.kind = VespPeerEvent::closed;
  } else if (kind == "undecodable") {
    event.kind = VespPeerEvent::undecodable;
    std::string bytes;
    words >> bytes;
    event.bytes = unhex(bytes);
  } else {
    // Only "request" is left, as read_lines passes on just four kinds. Its words are tag, message
    // id and bytes in hex, and whatever follows becomes fields, in order.
    std::string bytes, field;
    words >> event.tag >> event.message_id >> bytes;
    event.bytes = unhex(bytes);
    while (words >> field) event.fields.push_back(field);
  }
  events_.push_back(std::move(event));
}

// One line out, one reply back, before the next command may go. Events that arrive in between are
// filed, not lost. A reply other than "ok" is the peer's refusal, and its text becomes error_.
bool VespServicePeer::command(const std::string& line) {
  if (!running()) {
    error_ = "the peer is not running";
    return false;
  }
  std::string text = line;
  text += '\n';
  std::string reply;
  if (write(to_peer_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      !read_lines(reply_deadline_ms, true, &reply)) {
    error_ = "the peer stopped answering";
    return false;
  }
  if (reply != "ok") {
    error_ = reply;
    return false;
  }
  return true;
}

// While no peer runs, true only means the line was stored. Lines are added, not replaced, so
// setting the same thing twice replays both in call order.
bool VespServicePeer::script(const std::string& line) {
  script_.push_back(line);
  return !running() || command(line);
}

bool VespServicePeer::set_features(uint32_t wire_flags) { return script(words("features", wire_flags)); }
bool VespServicePeer::set_operation_error(uint32_t tag, uint32_t error) { return script(words("error", tag, error)); }
bool VespServicePeer::answer_invalid(uint32_t tag) { return script(words("invalid", tag)); }
bool VespServicePeer::answer_with_tag(uint32_t tag, uint32_t answer) {
  return script(words("answer_tag", tag, answer));
}
// Names travel in hex so that one with spaces stays a single word: "a b" is sent as 612062.
bool VespServicePeer::set_display(const std::string& name, uint32_t first, uint32_t second) {
  return script(words("display", hex(name), first, second));
}
bool VespServicePeer::add_device(const std::array<std::string, 6>& texts, uint32_t kind, uint32_t readiness) {
  return script(words("device", hex(texts[0]), hex(texts[1]), hex(texts[2]), hex(texts[3]), hex(texts[4]),
                      hex(texts[5]), kind, readiness));
}
bool VespServicePeer::add_profile(const std::string& name, uint32_t first, uint32_t second) {
  return script(words("profile", hex(name), first, second));
}
bool VespServicePeer::set_current_profile(const std::string& name, uint32_t first, uint32_t second) {
  return script(words("current_profile", hex(name), first, second));
}

// Faults go through command(), not script(): they need a running peer, and a restart begins
// without them.
bool VespServicePeer::fault_silent() { return command("fault silent"); }
bool VespServicePeer::fault_hold() { return command("fault hold"); }
bool VespServicePeer::fault_wrong_id(int32_t delta) { return command(words("fault wrong_id", delta)); }
bool VespServicePeer::fault_split(size_t offset) { return command(words("fault split", offset)); }
bool VespServicePeer::fault_garbage(const std::vector<uint8_t>& bytes) {
  return command(words("fault garbage", hex_bytes(bytes)));
}
bool VespServicePeer::fault_close() { return command("fault close"); }
bool VespServicePeer::mute(Mute what) {
  return command(what == Mute::none ? "mute none" : what == Mute::handshakes ? "mute all" : "mute requests");
}

// The values carry no names on the line, so their order here is part of the protocol.
bool VespServicePeer::push_headpose(int version, const vesp_op_subscription_headpose_t& s) {
  return command(words(version == 2 ? "headpose_v2" : "headpose", s.timestamp, number(s.position[0]),
                       number(s.position[1]), number(s.position[2]), number(s.rotation[0]), number(s.rotation[1]),
                       number(s.rotation[2]), s.position_validity, s.rotation_validity[0], s.rotation_validity[1],
                       s.rotation_validity[2]));
}
bool VespServicePeer::push_change(uint64_t device_id, const std::string& text, uint32_t kind, uint32_t readiness) {
  return command(words("change", device_id, hex(text), kind, readiness));
}
bool VespServicePeer::push_raw(const std::vector<uint8_t>& bytes) { return command(words("push_raw", hex_bytes(bytes))); }
bool VespServicePeer::split_next_push(size_t offset) { return command(words("push_split", offset)); }
bool VespServicePeer::release() { return command("release"); }
bool VespServicePeer::close_all() { return command("close_all"); }

// Collects what has already arrived without waiting; after stop() it still returns the events
// gathered before.
std::vector<VespPeerEvent> VespServicePeer::events() {
  if (running()) read_lines(0, false, nullptr);
  return events_;
}

std::vector<VespPeerEvent> VespServicePeer::requests() {
  std::vector<VespPeerEvent> found;
  for (const VespPeerEvent& event : events())
    if (event.kind == VespPeerEvent::request) found.push_back(event);
  return found;
}

// `done` sees every event kept so far, not just new ones, so a condition already met returns at
// once. Each read returns after the first data to arrive, and the condition is then tried again.
// It is tried once more when time is up or the peer is gone, since the last read may have filed
// events.
bool VespServicePeer::wait_for(const std::function<bool(const std::vector<VespPeerEvent>&)>& done, int timeout_ms) {
  const int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    if (done(events_)) return true;
    const int64_t left = deadline - now_ms();
    if (left <= 0 || !running() || !read_lines(static_cast<int>(left), false, nullptr)) return done(events_);
  }
}

// Earlier requests count as well: after two were seen, waiting for one more takes a count of 3.
bool VespServicePeer::wait_for_requests(size_t count, int timeout_ms) {
  return wait_for(
      [count](const std::vector<VespPeerEvent>& events) {
        size_t requests = 0;
        for (const VespPeerEvent& event : events) requests += event.kind == VespPeerEvent::request;
        return requests >= count;
      },
      timeout_ms);
}

}  // namespace kavri_test
