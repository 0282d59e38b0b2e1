// Gaze delivery to the application through the research interface: the PRP
// service peer (another process, real sockets) writes gaze data packages at
// 1200 per second, each stamped with its device clock (CLOCK_MONOTONIC) at
// the write, and the application's callback subscribed with
// kavri_research_subscribe_to_gaze_data measures the time since then.
// Beside it, in the same run: the same stream delivered by the device engine
// alone (its own pump loop on a thread) and a bare socket receiver.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bench/gaze_peer.h"
#include "bench/socket_baseline.h"
#include "kavri/kavri_device.h"
#include "kavri/kavri_research.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/peers/prp_service_peer.h"

namespace {

using kavri_bench::monotonic_us;
using kavri_bench::percentile;

constexpr double kRateHz = 1200;
constexpr int kSamples = 2400;  // two seconds

// Latencies, reserved up front so that recording allocates nothing.
struct Latencies {
  std::vector<double> us = std::vector<double>(kSamples);
  std::atomic<size_t> count{0};
  void record(int64_t written_us) {
    const size_t i = count.load(std::memory_order_relaxed);
    if (i == us.size()) return;
    us[i] = static_cast<double>(monotonic_us() - written_us);
    count.store(i + 1, std::memory_order_release);
  }
  bool wait() const {
    const int64_t deadline = monotonic_us() + 60000000;
    while (count.load(std::memory_order_acquire) < us.size() && monotonic_us() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return count.load() == us.size();
  }
};

bool start_gaze_peer(kavri_test::PrpServicePeer& peer) {
  return peer.set_connect_response(kavri_bench::gaze_device()) && peer.start();
}

bool send_gaze(kavri_test::PrpServicePeer& peer) { return kavri_bench::send_gaze(peer, kSamples, kRateHz); }

bool gaze_started(kavri_test::PrpServicePeer& peer) {
  return peer.wait_for([](const auto& events) {
    for (const kavri_test::PrpPeerEvent& e : events)
      if (e.request_kind == PRP_COMMAND_ENUM_STREAM_START) return true;
    return false;
  });
}

void research_gaze(KavriResearchGazeData* gaze, void* latencies) {
  static_cast<Latencies*>(latencies)->record(gaze->device_time_stamp);
}

void engine_gaze(const kavri_gaze_data_t* gaze, void* latencies) {
  static_cast<Latencies*>(latencies)->record(gaze->device_time_stamp);
}

// The device engine alone: a device with gaze data subscribed, pumped on a
// thread of its own as an application of the engine would.
bool engine_latencies(Latencies& latencies) {
  kavri_test::PrpServicePeer peer;
  kavri_api_t* api = nullptr;
  kavri_device_t* device = nullptr;
  bool ok = start_gaze_peer(peer) && kavri_api_create(&api, nullptr, nullptr) == KAVRI_ERROR_NO_ERROR &&
            kavri_device_create(api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device) ==
                KAVRI_ERROR_NO_ERROR &&
            kavri_gaze_data_subscribe(device, engine_gaze, &latencies) == KAVRI_ERROR_NO_ERROR && send_gaze(peer);
  if (ok) {
    const int64_t deadline = monotonic_us() + 60000000;
    while (latencies.count.load() < latencies.us.size() && monotonic_us() < deadline) {
      kavri_wait_for_callbacks(1, &device);
      kavri_device_process_callbacks(device);
    }
    ok = latencies.count.load() == latencies.us.size();
  }
  if (device) kavri_device_destroy(device);
  if (api) kavri_api_destroy(api);
  return ok;
}

void BM_ResearchInterfaceGazeDelivery(benchmark::State& state) {
  if (kavri_orv_initialize() != KAVRI_ORV_STATUS_OK) return state.SkipWithError("initialisation");
  kavri_test::PrpServicePeer peer;
  KavriResearchEyeTracker* tracker = nullptr;
  Latencies research;
  bool ok = start_gaze_peer(peer) && kavri_research_get_eyetracker(peer.url().c_str(), &tracker) == 0 &&
            kavri_research_subscribe_to_gaze_data(tracker, research_gaze, &research) == 0 && gaze_started(peer);
  for (auto _ : state) ok = ok && send_gaze(peer) && research.wait();
  kavri_orv_terminate();
  Latencies engine;
  ok = ok && engine_latencies(engine);
  const kavri_bench::SocketBaseline bare = kavri_bench::measure_socket_delivery(kSamples, kRateHz);
  if (!ok || !bare.ok) return state.SkipWithError("a sample was lost");
  const double median = percentile(research.us, 0.5);
  const double engine_median = percentile(engine.us, 0.5);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = percentile(research.us, 0.99);
  state.counters["p999_us"] = percentile(research.us, 0.999);
  state.counters["engine_median_us"] = engine_median;
  state.counters["engine_p99_us"] = percentile(engine.us, 0.99);
  state.counters["engine_p999_us"] = percentile(engine.us, 0.999);
  state.counters["bare_median_us"] = bare.median_us;
  state.counters["bare_p999_us"] = bare.p999_us;
  state.counters["median_over_engine"] = kavri_bench::ratio(median, engine_median);
  state.counters["median_over_bare"] = kavri_bench::ratio(median, bare.median_us);
}

BENCHMARK(BM_ResearchInterfaceGazeDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
