#include "tests/peers/zeroconf_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <thread>

namespace kavri_test {
namespace {

constexpr int kDeadlineMs = 15000;
const std::string kConfigDir = KAVRI_ZEROCONF_PEER_DIR;
constexpr const char* kDaemonLog = "/run/avahi-daemon.log";

std::string daemon_log() {
  std::ifstream file(kDaemonLog);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Starts a program with its standard output and error on `output` (-1:
// /dev/null); it is killed when this process ends.
pid_t spawn(const std::vector<std::string>& arguments, int output) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child != 0) return child;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  // Nobody reads its output once it is ready: writes then fail, harmlessly.
  signal(SIGPIPE, SIG_IGN);
  const int quiet = open("/dev/null", O_RDWR);
  dup2(quiet, 0);
  dup2(output >= 0 ? output : quiet, 1);
  dup2(output >= 0 ? output : quiet, 2);
  execvp(argv[0], argv.data());
  _exit(127);
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Reads `fd` until `text` appears; false at its end or the deadline.
bool wait_for_text(int fd, const std::string& text) {
  std::string seen;
  const int64_t deadline = now_ms() + kDeadlineMs;
  while (seen.find(text) == std::string::npos) {
    const int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Starts a program and waits until its standard output shows `text`.
pid_t spawn_and_wait(const std::vector<std::string>& arguments, const std::string& text) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  pid_t child = spawn(arguments, pipe_fds[1]);
  close(pipe_fds[1]);
  const bool ready = child > 0 && wait_for_text(pipe_fds[0], text);
  close(pipe_fds[0]);
  if (!ready) stop(child);
  return child;
}

// True once a client connected to the daemon: avahi-browse, in a process of
// its own, so that this process never holds a bus connection of its own
// beside the library's.
bool client_connects() {
  pid_t browse = spawn({"avahi-browse", "--terminate", "--parsable", "_kavri-test-none._tcp"}, -1);
  int status = 0;
  return browse > 0 && waitpid(browse, &status, 0) == browse && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ZeroconfPeer::~ZeroconfPeer() {
  stop_daemon();
  stop(bus_);
}

bool ZeroconfPeer::fail(const std::string& text) {
  error_ = text;
  return false;
}

bool ZeroconfPeer::start_bus() {
  const char* inside = std::getenv("KAVRI_TEST_NAMESPACES");
  if (!inside || std::string(inside) != "1")
    return fail("not inside the test namespaces: run the program through run_in_namespaces");
  mkdir("/run/dbus", 0755);
  bus_ = spawn_and_wait({"dbus-daemon", "--config-file=" + kConfigDir + "/system_bus.conf", "--nofork",
                         "--print-address=1"},
                        "unix:");
  return bus_ > 0 || fail("dbus-daemon did not start");
}

bool ZeroconfPeer::start_daemon() {
  // Its output goes to the private /run, and into the error when it fails.
  const int output = open(kDaemonLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  daemon_ = spawn({"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f",
                   kConfigDir + "/avahi-daemon.conf"},
                  output);
  if (output >= 0) close(output);
  if (daemon_ <= 0) return fail("avahi-daemon did not start");
  const int64_t deadline = now_ms() + kDeadlineMs;
  while (!client_connects()) {
    if (waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
      daemon_ = -1;
      return fail("avahi-daemon ended at start: " + daemon_log());
    }
    if (now_ms() > deadline) return fail("no client could connect to avahi-daemon: " + daemon_log());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void ZeroconfPeer::stop_daemon() {
  for (pid_t& publisher : publishers_) stop(publisher);
  publishers_.clear();
  stop(daemon_);
}

bool ZeroconfPeer::publish(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "avahi-publish");
  const pid_t publisher = spawn_and_wait(arguments, "Established under name");
  if (publisher <= 0) return fail("avahi-publish was not established");
  publishers_.push_back(publisher);
  return true;
}

bool ZeroconfPeer::publish_address(const std::string& host, const std::string& address) {
  return publish({"-a", "-R", host, address});
}

bool ZeroconfPeer::publish_service(const std::string& name, const std::string& type, const std::string& host,
                                   int port) {
  return publish({"-s", "-H", host, name, type, std::to_string(port)});
}

}  // namespace kavri_test
