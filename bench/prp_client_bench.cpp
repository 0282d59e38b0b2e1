// Round trip of a property get through the PRP client against the PRP
// service peer (another process, real sockets): the median and 99th
// percentile per request, and heap allocations per request once connected
// (the request path allocates nothing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "clients/velmo/prp_client/src/prp_client.h"
#include "flavor/flavor.h"
#include "tests/peers/prp_service_peer.h"

namespace {

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}
void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* block) { std::free(block); }
// Copies the float out through the user pointer, because the request hands its result to a
// callback instead of returning it.
void keep_value(const prp_property_union_t* value, void* user) {
  *static_cast<float*>(user) = value->advanced_gaze_output_frequency;
}

using kavri_bench::percentile;

void BM_PrpClientPropertyGet(benchmark::State& state) {
  kavri_test::PrpServicePeer peer;
  if (!peer.start()) return state.SkipWithError("peer");
  prp_client_config_t config{};
  std::snprintf(config.url, sizeof config.url, "%s", peer.url().c_str());
  config.client_version = {kavri::flavor::version.major, kavri::flavor::version.minor,
                           kavri::flavor::version.revision, kavri::flavor::version.build};
  std::vector<uint64_t> storage(PRP_CLIENT_STORAGE_SIZE / 8 + 1);
  prp_client_t* client = nullptr;
  if (prp_client_create(&client, storage.data(), PRP_CLIENT_STORAGE_SIZE, &config,
                        logging_setup{discard, nullptr, "bench", nullptr},
                        prp_accumulator_alloc_t{nullptr, allocate, release}, nullptr, nullptr) != 0)
    return state.SkipWithError("connect");

  std::vector<double> round_trips_us;
  // Room for 1048576 results is taken before the allocation count starts, so recording a round
  // trip never grows the vector and never shows up as an allocation of the client.
  round_trips_us.reserve(1 << 20);
  bool failed = false;
  float value = 0;
  const size_t start = kavri_bench::heap_allocations();
  size_t reserved = round_trips_us.capacity();
  for (auto _ : state) {
    const auto before = std::chrono::steady_clock::now();
    // Failures are only collected here, so the loop runs to its end, the client is still
    // destroyed, and the error is reported last.
    failed |= prp_client_property_get(client, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep_value, &value) != 0;
    const auto after = std::chrono::steady_clock::now();
    // Once the reserved room is full, further requests still run and count as iterations but are
    // no longer recorded; the percentiles then describe the first 1048576 requests.
    if (round_trips_us.size() < reserved)
      round_trips_us.push_back(std::chrono::duration<double, std::micro>(after - before).count());
  }
  kavri_bench::report_allocations(state, start);
  state.counters["median_us"] = percentile(round_trips_us, 0.5);
  state.counters["p99_us"] = percentile(round_trips_us, 0.99);
  prp_client_destroy(client);
  if (failed) state.SkipWithError("a request failed");
}

// Wall time is used because the thread spends much of a round trip waiting for the other process,
// which CPU time would leave out.
BENCHMARK(BM_PrpClientPropertyGet)->UseRealTime();

}  // namespace
