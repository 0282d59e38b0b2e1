// Creating a device through the device-engine interface, a legacy one beside
// a PRP one in the same run:
// - BM_LegacyDeviceCreation/local_service:1 and /local_service:0: each
//   iteration creates (and then destroys, untimed) a device on a PRP service
//   peer and a device on the simulated legacy tracker, both other processes;
//   with the local device-engine service peer listening, or without it (the
//   legacy module then tries the local service three times before it goes
//   on). Reported: the median creation time of each kind (ms), their ratio,
//   and the memory each creation touched (minor page faults of this process
//   times the page size, KiB; the legacy device's service blocks alone are
//   about 19 MB, of which it touches what it uses).
// Every large block is mapped afresh for each device (M_MMAP_THRESHOLD),
// as the one device an application creates meets it; otherwise the heap
// would hand the next iteration pages the previous one touched.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "bench/legacy_tracker_lists.h"
#include "bench/socket_baseline.h"
#include "kavri/kavri_device.h"
#include "tests/peers/legacy_tracker_peer.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/peers/vesp_service_peer.h"

namespace {

using kavri_bench::monotonic_us;
using kavri_bench::percentile;

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

struct Creation {
  double ms = 0;
  double touched_kib = 0;
  bool ok = false;
};

// Creates the device at `url`, then destroys it outside the measurement.
Creation create_device(kavri_api_t* api, const std::string& url) {
  Creation creation;
  kavri_device_t* device = nullptr;
  const long faults = minor_faults();
  const int64_t start = monotonic_us();
  creation.ok = kavri_device_create(api, url.c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device) == KAVRI_ERROR_NO_ERROR;
  creation.ms = static_cast<double>(monotonic_us() - start) / 1000.0;
  creation.touched_kib = static_cast<double>((minor_faults() - faults) * sysconf(_SC_PAGESIZE)) / 1024.0;
  if (device) kavri_device_destroy(device);
  return creation;
}

void BM_LegacyDeviceCreation(benchmark::State& state) {
  const bool local_service = state.range(0) != 0;
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  kavri_test::VespServicePeer service("velmoservices");
  kavri_test::PrpServicePeer prp_peer;
  kavri_test::LegacyTrackerPeer legacy_peer;
  if ((local_service && !service.start()) || !prp_peer.start() ||
      !legacy_peer.set_answer(1200, 0, kavri_bench::legacy_stream_types({1280})) || !legacy_peer.start())
    return state.SkipWithError("peers");
  kavri_api_t* api = nullptr;
  if (kavri_api_create(&api, nullptr, nullptr) != KAVRI_ERROR_NO_ERROR) return state.SkipWithError("api");
  std::vector<double> legacy_ms, prp_ms, legacy_kib, prp_kib;
  bool failed = false;
  for (auto _ : state) {
    const Creation prp = create_device(api, prp_peer.url());
    const Creation legacy = create_device(api, legacy_peer.url());
    failed |= !prp.ok || !legacy.ok;
    prp_ms.push_back(prp.ms);
    prp_kib.push_back(prp.touched_kib);
    legacy_ms.push_back(legacy.ms);
    legacy_kib.push_back(legacy.touched_kib);
    state.SetIterationTime((prp.ms + legacy.ms) / 1000.0);
  }
  kavri_api_destroy(api);
  state.counters["legacy_median_ms"] = percentile(legacy_ms, 0.5);
  state.counters["prp_median_ms"] = percentile(prp_ms, 0.5);
  state.counters["legacy_x_prp"] = kavri_bench::ratio(percentile(legacy_ms, 0.5), percentile(prp_ms, 0.5));
  state.counters["legacy_touched_kib"] = percentile(legacy_kib, 0.5);
  state.counters["prp_touched_kib"] = percentile(prp_kib, 0.5);
  state.SetLabel(local_service ? "local service present" : "no local service");
  if (failed) state.SkipWithError("a device was not created");
}

BENCHMARK(BM_LegacyDeviceCreation)
    ->ArgName("local_service")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
