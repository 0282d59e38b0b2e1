// Gaze of a legacy tracker through the tracker client.
// - BM_TrackerGazePackageToReceiver: one full gaze package (all 26 columns)
//   from received bytes to the gaze receiver through the parser, the
//   dispatcher and the gaze decoder: time and heap allocations per package
//   (none once the parser's kept buffer exists), beside copying the same
//   bytes once, measured in the same run.
// - BM_TrackerGazeAt1200Hz: the legacy tracker peer (another process, real
//   sockets) streams gaze at 1200 Hz, each package stamped with the device
//   clock (CLOCK_MONOTONIC here) at its write; a pump loop (acquire the
//   transports, wait, tracker_process_data) delivers them to the receiver.
//   The latency from the write to the receiver and the samples lost (by the
//   sequence column), beside a bare unix socket receiver at the same rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/frame_copy_baseline.h"
#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "bench/vlp_gaze_package.h"
#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"
#include "tests/peers/legacy_tracker_peer.h"

namespace {

using kavri_bench::monotonic_us;

void BM_TrackerGazePackageToReceiver(benchmark::State& state) {
  const std::vector<uint8_t> package = kavri_bench::full_gaze_package();
  std::vector<uint64_t> memory(sizeof(tracker_t) / sizeof(uint64_t) + 1);
  auto* tracker = reinterpret_cast<tracker_t*>(memory.data());
  static int64_t received = 0;
  tracker->config.gaze = [](void*, const tracker_gaze_data_t* sample) {
    received += sample->timestamp_us != 0;
    return 1;
  };
  if (package.empty() ||
      vlp_parser_create(&tracker->parser, tracker->parser_memory, sizeof tracker->parser_memory, tracker_vlp_log,
                        tracker, tracker_vlp_alloc, tracker_vlp_free, tracker) != 0) {
    state.SkipWithError("cannot build the package or the parser");
    return;
  }
  const auto deliver = [&] {
    vlp_parser_add_data(tracker->parser, package.data(), package.size());
    kavri_tracker::parse_all_added_data(tracker, 0, nullptr, nullptr);
  };
  deliver();  // the parser's kept buffer
  received = 0;
  const size_t start = kavri_bench::heap_allocations();
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) deliver();
  const double deliver_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
  kavri_bench::report_allocations(state, start);
  if (received != state.iterations()) state.SkipWithError("a package did not reach the receiver");
  vlp_parser_destroy(tracker->parser);
  kavri_tracker::release(tracker, tracker->parked_block);

  const double copy_ns = kavri_bench::frame_copy_ns(package, state.iterations()) * static_cast<double>(state.iterations());
  const double iterations = static_cast<double>(state.iterations());
  state.counters["deliver_ns_per_package"] = deliver_ns / iterations;
  state.counters["copy_ns_per_package"] = copy_ns / iterations;
  state.counters["deliver_to_copy_ratio"] = copy_ns > 0 ? deliver_ns / copy_ns : 0;
}
BENCHMARK(BM_TrackerGazePackageToReceiver);

constexpr uint32_t kRateHz = 1200;
constexpr uint32_t kSamples = 2400;

struct Gaze {
  std::vector<double> latency_us;
  std::vector<int32_t> sequence;
};

void BM_TrackerGazeAt1200Hz(benchmark::State& state) {
  static const kavri_bench::SocketBaseline base = kavri_bench::measure_socket_delivery(kSamples, kRateHz);
  kavri_test::LegacyTrackerPeer peer;
  kavri_test::LegacyStreamScript script;
  script.message_id = 1280;
  script.rate_hz = kRateHz;
  script.limit = kSamples;
  script.sequence_column = 17;
  if (!peer.start() || !peer.script_stream(script)) {
    state.SkipWithError("cannot start the legacy tracker peer");
    return;
  }
  double lost = 0;
  std::vector<double> latencies;
  for (auto _ : state) {
    Gaze gaze;
    gaze.latency_us.reserve(kSamples);
    tracker_config_t config{};
    std::strncpy(config.url, peer.url().c_str(), sizeof config.url - 1);
    config.user_data = &gaze;
    config.gaze = [](void* user, const tracker_gaze_data_t* sample) {
      auto* g = static_cast<Gaze*>(user);
      g->latency_us.push_back(static_cast<double>(monotonic_us() - sample->timestamp_us));
      g->sequence.push_back(sample->column17);
      return 1;
    };
    std::vector<uint64_t> memory(TRACKER_MEMORY_SIZE / sizeof(uint64_t) + 1);
    tracker_t* tracker = nullptr;
    if (tracker_create(&tracker, &config, nullptr, logging_setup{}, memory.data(), TRACKER_MEMORY_SIZE, nullptr,
                       nullptr) != TRACKER_ERROR_NO_ERROR ||
        tracker_gaze_start(tracker) != TRACKER_ERROR_NO_ERROR) {
      state.SkipWithError("cannot connect or subscribe");
      if (tracker) tracker_destroy(tracker);
      return;
    }
    // Until the stream ends (no package for half a second).
    for (int64_t quiet_since = monotonic_us(); monotonic_us() - quiet_since < 500000;) {
      tracker_transports_t transports{};
      if (tracker_acquire_transports(tracker, &transports) != TRACKER_ERROR_NO_ERROR) break;
      transport_wait_object_t* objects[] = {transports.main_channel, transports.wanted};
      int ready = -1;
      const bool readable = transports.lock_obtained &&
                            transport_wait(objects, 2, 100000, &ready) == TRANSPORT_ERROR_NO_ERROR && ready == 0;
      tracker_release_transports(tracker);
      if (readable) {
        tracker_process_data(tracker);
        quiet_since = monotonic_us();
      }
    }
    tracker_destroy(tracker);
    uint32_t in_order = 0;
    for (size_t i = 0; i < gaze.sequence.size(); ++i) in_order += gaze.sequence[i] == static_cast<int32_t>(i);
    lost += kSamples - in_order;
    latencies.insert(latencies.end(), gaze.latency_us.begin(), gaze.latency_us.end());
  }
  kavri_bench::report_latency(state, latencies, base);
  state.counters["samples_lost"] = lost;
}
BENCHMARK(BM_TrackerGazeAt1200Hz)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
