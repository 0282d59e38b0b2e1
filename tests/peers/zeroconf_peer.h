// The zero-configuration peer of the browser tests: a real bus daemon and a
// real zero-configuration daemon (avahi-daemon) with the project's
// configuration (zeroconf_peer/), and announcements made by avahi-publish.
// It runs only inside the namespaces of run_in_namespaces: the bus listens on
// the system bus's standard socket in the private /run, where any client
// finds it, and multicast stays on the namespace's loopback. Every process
// it starts dies with the test (and is stopped by the destructor).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kavri_test {

class ZeroconfPeer {
 public:
  ZeroconfPeer() = default;
  ~ZeroconfPeer();
  ZeroconfPeer(const ZeroconfPeer&) = delete;
  ZeroconfPeer& operator=(const ZeroconfPeer&) = delete;

  // False (with error()) outside the namespaces or when a daemon does not
  // come up within the deadline.
  bool start_bus();
  // Starts the daemon and returns once a client connected to it.
  bool start_daemon();
  // Stops the daemon (its announcements end with it) and every publisher.
  void stop_daemon();
  // `avahi-publish -a -R <host> <address>`; returns once it is established.
  bool publish_address(const std::string& host, const std::string& address);
  // `avahi-publish -s -H <host> <name> <type> <port>`; returns once established.
  bool publish_service(const std::string& name, const std::string& type, const std::string& host, int port = 4455);
  const std::string& error() const { return error_; }

 private:
  bool publish(std::vector<std::string> arguments);
  bool fail(const std::string& text);

  pid_t bus_ = -1;
  pid_t daemon_ = -1;
  std::vector<pid_t> publishers_;
  std::string error_;
};

}  // namespace kavri_test
