// Test-side driver of the threaded service peer (tests/peers/
// threaded_service_peer/): the stand-alone threaded service around the
// scripted platform module, run as its own process and serving the device
// "<id>" at "kavri-prp://<id>" (socket "KAVRIPRP-<id>"). start() returns
// once its servers listen; stop() kills and reaps it. Links no library core,
// so lean and full test programs alike can use it. Nothing here sleeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/peers/peer_process.h"

namespace kavri_test {

struct ThreadedServiceReport {
  std::vector<std::string> module_calls;  // the platform module operations called, in order
  std::vector<std::string> statistics;    // "tracker URL", "connected URL", "key=value", "runtime key=value", ...
};

class ThreadedServicePeer {
 public:
  ThreadedServicePeer();  // a fresh unique id
  ~ThreadedServicePeer() { stop(); }

  bool start();
  void stop() { process_.kill(); }
  bool restart() {
    stop();
    return start();
  }
  bool running() const { return process_.running(); }
  const std::string& id() const { return id_; }
  std::string url() const { return "kavri-prp://" + id_; }
  const std::string& error() const { return error_; }

  // `count` gaze samples, one per interval, once a client subscribed the
  // stream; each stamped with the host's monotonic clock as it is written.
  bool send_gaze(uint32_t count, uint32_t interval_us);
  // The same grid of monotonic time stamps (8 bytes each) written to a bare
  // unix socket: the peer connects to the abstract name `socket_name`.
  bool send_stamps(uint32_t count, uint32_t interval_us, const std::string& socket_name);
  bool report(ThreadedServiceReport* out);

 private:
  std::string id_;
  PeerProcess process_;
  std::string error_;
};

}  // namespace kavri_test
