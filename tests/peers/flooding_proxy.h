// A hostile network between the library and the simulated legacy tracker: a
// proxy on a local socket of its own ("kavri-vlp://<id>") that passes every
// connection through to the tracker's socket byte for byte, and on request
// floods the main channels towards the library with packages of its own,
// slipped in between the tracker's whole packages (the stream stays in
// step). Real sockets, its own threads; every loop is bounded in time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/raw_socket_peer.h"

namespace kavri_test {

enum class LegacyFlood {
  none,
  empty_stream_packages,  // zero-length gaze S packages, back to back, until stopped
  fresh_id_responses,     // empty R packages, each with a transaction id nobody awaits, until stopped
  response_burst,         // 200,000 empty R packages with fresh ids at once, then nothing more
};

class FloodingProxy {
 public:
  // In front of the tracker listening on the abstract socket "KAVRI-<tracker_id>".
  explicit FloodingProxy(std::string tracker_id);
  ~FloodingProxy();
  FloodingProxy(const FloodingProxy&) = delete;
  FloodingProxy& operator=(const FloodingProxy&) = delete;

  bool start();
  std::string url() const { return "kavri-vlp://" + id_; }

  // Floods every main channel open now or later; a continuous flood ends by
  // itself after `longest_ms`.
  void flood(LegacyFlood kind, int longest_ms = 15000);
  void stop_flood() { flood_.store(LegacyFlood::none); }
  // Flood packages written so far.
  uint64_t flooded() const { return flooded_.load(); }

 private:
  struct Link;
  void accept_loop();
  void run_link(Link* link);

  std::string tracker_id_;
  std::string id_;
  Fd listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<LegacyFlood> flood_{LegacyFlood::none};
  std::atomic<int64_t> flood_until_ms_{0};
  std::atomic<uint64_t> flooded_{0};
  std::atomic<uint32_t> next_id_{0x40000000};
  std::thread acceptor_;
  std::mutex links_mutex_;
  std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace kavri_test
