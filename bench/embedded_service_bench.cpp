// Round trip of a property get through the PRP client and the embedded
// service in process (request and answer cross as message records, the
// client's wait hook pumps the service, the scripted platform module
// answers), beside a bare socket pair's round trip measured in the same run;
// and the service's allocations per request once connected (none: it answers
// in pooled messages; the heap figure also counts the scripted module's own
// call records). The frame-mode figure of the same
// request against a service process is prp_client_bench's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "clients/velmo/prp_client/src/prp_client.h"
#include "flavor/flavor.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "tests/peers/scripted_platform_module/scripted_module.h"
#include "tests/support/unique_names.h"

namespace {

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}
void discard_service(void*, pris_log_level_t, const char*) {}
void* allocate(void*, size_t size) { return std::malloc(size); }
// The service's own allocations, apart from the scripted module's bookkeeping.
size_t service_allocations = 0;
void* allocate_counted(void*, size_t size) {
  ++service_allocations;
  return std::malloc(size);
}
void release(void*, void* block) { std::free(block); }
void keep_value(const prp_property_union_t* value, void* user) {
  *static_cast<float*>(user) = value->advanced_gaze_output_frequency;
}
void pump(void* service) { pris_embedded_manually_receive_and_process_commands(static_cast<pris_t*>(service)); }

void BM_EmbeddedServicePropertyGet(benchmark::State& state) {
  const std::string id = kavri_test::unique_name("kavri-bench-");
  kavri_test::ScriptedModule script;
  auto change = std::make_shared<platmod_device_list_changed_data_t>();
  std::snprintf(change->device_id, sizeof change->device_id, "%s", id.c_str());
  change->capabilities_present = 1;
  change->property_get.values[change->property_get.count++] = PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  script.devices_at_start.push_back({0, change});
  const float frequency = 120.0f;
  script.outputs["platmod_property_advanced_gaze_output_frequency_get"] =
      std::string(reinterpret_cast<const char*>(&frequency), sizeof frequency);

  pris_t* service = nullptr;
  if (pris_embedded_create(&service, script.module(), pris_log_t{discard_service, nullptr, nullptr},
                           pris_custom_alloc_t{nullptr, allocate_counted, release}) != PRIS_ERROR_NO_ERROR)
    return state.SkipWithError("service");
  pump(service);
  prp_client_config_t config{};
  std::snprintf(config.url, sizeof config.url, "prp-embedded://%s", id.c_str());
  config.client_version = {kavri::flavor::version.major, kavri::flavor::version.minor,
                           kavri::flavor::version.revision, kavri::flavor::version.build};
  config.wait_hook = pump;
  config.wait_hook_user_data = service;
  std::vector<uint64_t> storage(PRP_CLIENT_STORAGE_SIZE / 8 + 1);
  prp_client_t* client = nullptr;
  if (prp_client_create(&client, storage.data(), PRP_CLIENT_STORAGE_SIZE, &config,
                        logging_setup{discard, nullptr, "bench", nullptr},
                        prp_accumulator_alloc_t{nullptr, allocate, release}, nullptr, nullptr) != 0) {
    pris_destroy(service);
    return state.SkipWithError("connect");
  }

  const kavri_bench::SocketBaseline base = kavri_bench::measure_socket_round_trips(5000, 24, 24);
  std::vector<double> round_trips_us;
  round_trips_us.reserve(1 << 20);
  const size_t reserved = round_trips_us.capacity();
  // The scripted module records each call it gets, which allocates: the heap
  // figure includes that bookkeeping, the service's figure is its own.
  bool failed = false;
  float value = 0;
  script.clear_calls();
  const size_t start = kavri_bench::heap_allocations();
  const size_t service_start = service_allocations;
  size_t script_calls = 0;
  for (auto _ : state) {
    const auto before = std::chrono::steady_clock::now();
    failed |= prp_client_property_get(client, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep_value, &value) != 0;
    const auto after = std::chrono::steady_clock::now();
    if (round_trips_us.size() < reserved)
      round_trips_us.push_back(std::chrono::duration<double, std::micro>(after - before).count());
    if (++script_calls == 1024) {
      state.PauseTiming();
      script.clear_calls();
      script_calls = 0;
      state.ResumeTiming();
    }
  }
  kavri_bench::report_allocations(state, start);
  state.counters["service_allocs_per_iter"] =
      static_cast<double>(service_allocations - service_start) / static_cast<double>(state.iterations());
  kavri_bench::report_latency(state, round_trips_us, base);
  prp_client_destroy(client);
  pris_destroy(service);
  if (failed || value != frequency) state.SkipWithError("a request failed");
}

BENCHMARK(BM_EmbeddedServicePropertyGet)->UseRealTime();

}  // namespace
