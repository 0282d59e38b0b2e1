// The lean library's PRP client against the lean PRP service peer (another
// process, real sockets), each figure beside a bare unix socket pair
// measured in the same run:
// - BM_LeanPropertyGet: a property get's round trip (median, 99th
//   percentile) and heap allocations per request once connected, beside a
//   socket pair's round trip of the same byte counts.
// - BM_LeanPackageLatency: gaze packages written at 1200 per second, each
//   stamped with the writer's monotonic clock, from the write to the
//   stream receiver of a pump loop, beside the same rate through a socket
//   pair.
// - BM_LeanThreadedServiceGaze: gaze from the stand-alone threaded service
//   (the threaded service peer, another process: the scripted module's
//   samples at 1200 per second, handed by the service's subscription sender
//   thread to the socket) to the stream receiver of a pump loop, beside
//   bare time stamps written at the same rate between the same two
//   processes over a unix socket in the same run: median, 99th and 99.9th
//   percentile latency and their ratios, samples lost, and the rate the
//   peer kept (from the samples' device times).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "clients/velmo/prp_client/src/lean/prp_client_lean.h"
#include "flavor/flavor.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/peers/threaded_service_peer.h"
#include "tests/support/unique_names.h"

namespace {

using kavri_bench::monotonic_us;

constexpr double kRateHz = 1200;
constexpr int kPackages = 2400;

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}
void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* block) { std::free(block); }
void keep_value(const prp_property_union_t* value, void* user) {
  *static_cast<float*>(user) = value->advanced_gaze_output_frequency;
}

struct Latency {
  std::vector<double> us;
  int64_t first_stamp_us = 0, last_stamp_us = 0;
  static void stream(prp_stream_enum_t stream, const prp_stream_union_t* payload, void* user) {
    auto* self = static_cast<Latency*>(user);
    if (stream != PRP_STREAM_ENUM_GAZE_POINT || self->us.size() == self->us.capacity()) return;
    // The peer's device clock is this host's monotonic clock.
    const int64_t stamp = payload->gaze_point.timestamp;
    self->us.push_back(static_cast<double>(monotonic_us() - stamp));
    if (self->us.size() == 1) self->first_stamp_us = stamp;
    self->last_stamp_us = stamp;
  }
  // The rate the samples were written at, from their device times.
  double rate_hz() const {
    return us.size() > 1 && last_stamp_us > first_stamp_us
               ? static_cast<double>(us.size() - 1) * 1e6 / static_cast<double>(last_stamp_us - first_stamp_us)
               : 0;
  }
};

// Pumps until `count` gaze samples arrived or `timeout_us` passed; false
// when processing failed.
bool pump_until(prp_client_t* facade, const Latency& latency, size_t count, int64_t timeout_us) {
  const int64_t deadline = monotonic_us() + timeout_us;
  while (latency.us.size() < count && monotonic_us() < deadline) {
    if (transport_wait_object_t* object = prp_client_acquire_wait_object(facade)) {
      transport_wait(&object, 1, 100000, nullptr);
      prp_client_release_wait_object(facade);
    }
    if (prp_client_process_subscriptions(facade) != PRP_ERROR_ENUM_NO_ERROR) return false;
  }
  return true;
}

struct Client {
  std::vector<uint64_t> storage = std::vector<uint64_t>((PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_IPC_SIZE) / 8 + 1);
  prp_client_t* facade = nullptr;
  bool connect(const std::string& url, Latency* latency) {
    prp_client_config_t config{};
    std::snprintf(config.url, sizeof config.url, "%s", url.c_str());
    config.client_version = {kavri::flavor::version.major, kavri::flavor::version.minor,
                             kavri::flavor::version.revision, kavri::flavor::version.build};
    config.stream_receiver = Latency::stream;
    config.stream_user_data = latency;
    return prp_client_create(&facade, storage.data(), PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_IPC_SIZE, &config,
                             logging_setup{discard, nullptr, "bench", nullptr},
                             prp_accumulator_alloc_t{nullptr, allocate, release}, nullptr, nullptr,
                             nullptr) == PRP_ERROR_ENUM_NO_ERROR;
  }
  ~Client() {
    if (facade) prp_client_destroy(facade);
  }
};

void BM_LeanPropertyGet(benchmark::State& state) {
  kavri_test::PrpServicePeer peer;
  if (!peer.start()) return state.SkipWithError("peer");
  Client client;
  if (!client.connect(peer.url(), nullptr)) return state.SkipWithError("connect");
  // A property get goes out as about 60 bytes and comes back as about 70.
  const kavri_bench::SocketBaseline base = kavri_bench::measure_socket_round_trips(4000, 60, 70);
  std::vector<double> round_trips;
  round_trips.reserve(1 << 20);
  const size_t reserved = round_trips.capacity();
  bool failed = false;
  float value = 0;
  const size_t start = kavri_bench::heap_allocations();
  for (auto _ : state) {
    const int64_t before = monotonic_us();
    failed |= prp_client_property_get(client.facade, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep_value,
                                      &value) != PRP_ERROR_ENUM_NO_ERROR;
    if (round_trips.size() < reserved) round_trips.push_back(static_cast<double>(monotonic_us() - before));
  }
  kavri_bench::report_allocations(state, start);
  kavri_bench::report_latency(state, round_trips, base);
  if (failed) state.SkipWithError("a request failed");
}

void BM_LeanPackageLatency(benchmark::State& state) {
  kavri_test::PrpServicePeer peer;
  if (!peer.start()) return state.SkipWithError("peer");
  const kavri_bench::SocketBaseline base = kavri_bench::measure_socket_delivery(kPackages, kRateHz);
  Latency latency;
  Client client;
  if (!client.connect(peer.url(), &latency)) return state.SkipWithError("connect");
  prp_stream_union_t record{};
  record.gaze_point = {0, 1, 0.5f, 0.5f};
  kavri_test::PrpPackages packages;
  packages.frames = {peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, record)};
  packages.count = kPackages;
  packages.rate_hz = kRateHz;
  for (auto _ : state) {
    latency.us.clear();
    latency.us.reserve(kPackages);
    if (!peer.send_packages(packages)) return state.SkipWithError("packages");
    if (!pump_until(client.facade, latency, kPackages, 20000000)) return state.SkipWithError("pump");
  }
  kavri_bench::report_latency(state, latency.us, base);
  state.counters["packages"] = static_cast<double>(latency.us.size());
}

void BM_LeanThreadedServiceGaze(benchmark::State& state) {
  constexpr uint32_t kIntervalUs = 833;  // 1200.5 Hz
  kavri_test::ThreadedServicePeer peer;
  if (!peer.start()) return state.SkipWithError("peer");
  // The baseline: the peer writes bare time stamps to this process.
  const std::string name = kavri_test::unique_name("kavri-bench-bare-");
  kavri_test::Fd listening = kavri_test::raw_unix_listen(name, 1);
  if (!listening.valid() || !peer.send_stamps(kPackages, kIntervalUs, name)) return state.SkipWithError("bare socket");
  const kavri_bench::SocketBaseline base = kavri_bench::receive_socket_delivery(listening.get(), kPackages, 10000);
  if (!base.ok) return state.SkipWithError("bare socket delivery");
  Latency latency;
  Client client;
  if (!client.connect(peer.url(), &latency) ||
      prp_client_stream_start(client.facade, PRP_STREAM_ENUM_GAZE_POINT) != PRP_ERROR_ENUM_NO_ERROR)
    return state.SkipWithError("connect");
  for (auto _ : state) {
    latency.us.clear();
    latency.us.reserve(kPackages);
    if (!peer.send_gaze(kPackages, kIntervalUs)) return state.SkipWithError("gaze");
    // Two seconds of samples, and as long again for the late ones.
    if (!pump_until(client.facade, latency, kPackages, 2 * kPackages * int64_t{kIntervalUs} + 10000000))
      return state.SkipWithError("pump");
  }
  kavri_bench::report_latency(state, latency.us, base);
  const double p999 = kavri_bench::percentile(latency.us, 0.999);
  state.counters["p999_us"] = p999;
  state.counters["socket_p999_us"] = base.p999_us;
  state.counters["p999_x_socket"] = kavri_bench::ratio(p999, base.p999_us);
  state.counters["lost"] = static_cast<double>(kPackages - static_cast<int>(latency.us.size()));
  state.counters["socket_lost"] = static_cast<double>(kPackages - base.received);
  state.counters["rate_hz"] = latency.rate_hz();
}

BENCHMARK(BM_LeanPropertyGet)->UseRealTime();
BENCHMARK(BM_LeanPackageLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeanThreadedServiceGaze)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
