// Delivery of stream packages by the PRP client's subscription processing,
// against the PRP service peer (another process, real sockets) writing gaze
// packages at 1200 per second, each stamped with CLOCK_MONOTONIC at its write:
// the time from the peer's write to the stream receiver (median and 99th
// percentile), and heap allocations per package while processing.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "clients/velmo/prp_client/src/prp_client.h"
#include "flavor/flavor.h"
#include "tests/peers/prp_service_peer.h"

namespace {

constexpr double kRateHz = 1200;
constexpr int kPackages = 2400;  // two seconds of packages

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}
void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* block) { std::free(block); }

using kavri_bench::monotonic_us;
using kavri_bench::percentile;

struct Latencies {
  std::vector<double> us;
  // Static so that it fits the client's plain function pointer; the user pointer leads back to the
  // object. The subtraction works across processes because both sides read the same machine's
  // monotonic clock.
  static void receive(prp_stream_enum_t, const prp_stream_union_t* payload, void* user) {
    auto* self = static_cast<Latencies*>(user);
    // Capacity is the limit, so recording never allocates while allocations are being counted;
    // packages beyond it are ignored.
    if (self->us.size() < self->us.capacity())
      self->us.push_back(static_cast<double>(monotonic_us() - payload->gaze_point.timestamp));
  }
};

void BM_PrpClientSubscriptionDelivery(benchmark::State& state) {
  kavri_test::PrpServicePeer peer;
  if (!peer.start()) return state.SkipWithError("peer");
  Latencies latencies;
  // Must come before any delivery: with a capacity of 0 the receiver would record nothing and the
  // loop below would run to its deadline.
  latencies.us.reserve(kPackages);
  prp_client_config_t config{};
  std::snprintf(config.url, sizeof config.url, "%s", peer.url().c_str());
  config.client_version = {kavri::flavor::version.major, kavri::flavor::version.minor,
                           kavri::flavor::version.revision, kavri::flavor::version.build};
  config.stream_receiver = Latencies::receive;
  config.stream_user_data = &latencies;
  std::vector<uint64_t> storage(PRP_CLIENT_STORAGE_SIZE / 8 + 1);
  prp_client_t* client = nullptr;
  if (prp_client_create(&client, storage.data(), PRP_CLIENT_STORAGE_SIZE, &config,
                        logging_setup{discard, nullptr, "bench", nullptr},
                        prp_accumulator_alloc_t{nullptr, allocate, release}, nullptr, nullptr) != 0)
    return state.SkipWithError("connect");

  prp_stream_union_t record{};
  // The timestamp of 0 is only a placeholder, which the peer replaces at each write.
  record.gaze_point = {0, 1, 0.5f, 0.25f};
  kavri_test::PrpPackages packages;
  // A single frame is sent kPackages times; 2400 at 1200 per second lasts two seconds.
  packages.frames = {peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, record)};
  packages.count = kPackages;
  packages.rate_hz = kRateHz;

  bool failed = false;
  size_t allocations = 0;
  for (auto _ : state) {
    // Clearing keeps the capacity, which the receiver relies on as its limit.
    latencies.us.clear();
    if (!peer.send_packages(packages)) return state.SkipWithError("packages");
    // Taken after the peer has been told to send, so preparing the packages is not charged to the
    // client.
    const size_t start = kavri_bench::heap_allocations();
    // Thirty seconds for a two-second stream: a lost package ends in a reported failure and not in
    // an endless loop.
    const int64_t deadline = monotonic_us() + 30000000;
    // The device engine's loop: wait on the subscription connection, then process.
    while (latencies.us.size() < kPackages && monotonic_us() < deadline) {
      // When no wait object is available the loop goes straight to processing; an acquired one is
      // released before processing starts.
      if (transport_wait_object_t* object = prp_client_acquire_wait_object(client)) {
        transport_wait(&object, 1, 100000, nullptr);
        prp_client_release_wait_object(client);
      }
      failed |= prp_client_process_subscriptions(client) != PRP_ERROR_ENUM_NO_ERROR;
    }
    allocations += kavri_bench::heap_allocations() - start;
    failed |= latencies.us.size() < kPackages;
  }
  state.counters["median_us"] = percentile(latencies.us, 0.5);
  state.counters["p99_us"] = percentile(latencies.us, 0.99);
  state.counters["allocs_per_package"] =
      static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * kPackages);
  prp_client_destroy(client);
  if (failed) state.SkipWithError("a package was lost or processing failed");
}

// One iteration already plays the whole stream, so the count is fixed at one. The percentiles rely
// on this too, as they cover only the last iteration.
BENCHMARK(BM_PrpClientSubscriptionDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
