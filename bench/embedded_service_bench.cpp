// Two figures of the embedded service in process. Round trip of a property
// get through the PRP client and the embedded service (request and answer cross as message records, the
// client's wait hook pumps the service, the scripted platform module
// answers), beside a bare socket pair's round trip measured in the same run;
// and the service's allocations per request once connected (none: it answers
// in pooled messages; the heap figure also counts the scripted module's own
// call records). The frame-mode figure of the same
// request over frames is measured against the threaded service in this
// process below, and against a service process by prp_client_bench.
// The command pump's own allocations (none: the change record lives in the
// device-list module, requests and responses in pooled messages), counted
// inside each pump of a request the service answers without the module.
// And delivery at 1200 Hz: from the module's gaze callback through the
// service's subscription pump to the PRP client's receiver, as the device
// engine pumps them in turn on one thread, beside a bare socket pair
// carrying its own time stamps at the same rate in the same run; with the
// service's allocations per gaze package (none: pooled messages) and per
// image package (one: the copy of the pixels).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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

constexpr float kFrequency = 120.0f;

// A device "<id>" that lists no property, command or stream.
std::shared_ptr<platmod_device_list_changed_data_t> script_plain_device(kavri_test::ScriptedModule& script,
                                                                        const std::string& id) {
  auto change = std::make_shared<platmod_device_list_changed_data_t>();
  std::snprintf(change->device_id, sizeof change->device_id, "%s", id.c_str());
  change->capabilities_present = 1;
  script.devices_at_start.push_back({0, change});
  return change;
}

// A device "<id>" whose output frequency the module reports.
void script_frequency_device(kavri_test::ScriptedModule& script, const std::string& id) {
  auto change = script_plain_device(script, id);
  change->property_get.values[change->property_get.count++] = PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  script.outputs["platmod_property_advanced_gaze_output_frequency_get"] =
      std::string(reinterpret_cast<const char*>(&kFrequency), sizeof kFrequency);
}

// A PRP client in this process at `url`, pumping through `wait_hook` (none:
// a frame-mode client of a threaded service); false when it did not connect.
bool connect_client(prp_client_t** client, std::vector<uint64_t>& storage, const std::string& url,
                    void (*wait_hook)(void*), void* hook_user, prp_client_stream_receiver_t receiver = nullptr,
                    void* receiver_user = nullptr) {
  prp_client_config_t config{};
  std::snprintf(config.url, sizeof config.url, "%s", url.c_str());
  config.client_version = {kavri::flavor::version.major, kavri::flavor::version.minor,
                           kavri::flavor::version.revision, kavri::flavor::version.build};
  config.wait_hook = wait_hook;
  config.wait_hook_user_data = hook_user;
  config.stream_receiver = receiver;
  config.stream_user_data = receiver_user;
  storage.assign(PRP_CLIENT_STORAGE_SIZE / 8 + 1, 0);
  return prp_client_create(client, storage.data(), PRP_CLIENT_STORAGE_SIZE, &config,
                           logging_setup{discard, nullptr, "bench", nullptr},
                           prp_accumulator_alloc_t{nullptr, allocate, release}, nullptr, nullptr) == 0;
}

// The benchmark's loop: one property get per iteration, each round trip
// kept (µs). False when a request failed.
bool time_property_gets(benchmark::State& state, prp_client_t* client, kavri_test::ScriptedModule& script,
                        float* value, std::vector<double>* round_trips_us) {
  round_trips_us->reserve(1 << 20);
  const size_t reserved = round_trips_us->capacity();
  bool failed = false;
  size_t script_calls = 0;
  for (auto _ : state) {
    const auto before = std::chrono::steady_clock::now();
    failed |= prp_client_property_get(client, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep_value, value) != 0;
    const auto after = std::chrono::steady_clock::now();
    if (round_trips_us->size() < reserved)
      round_trips_us->push_back(std::chrono::duration<double, std::micro>(after - before).count());
    if (++script_calls == 1024) {
      state.PauseTiming();
      script.clear_calls();
      script_calls = 0;
      state.ResumeTiming();
    }
  }
  return !failed;
}

void BM_EmbeddedServicePropertyGet(benchmark::State& state) {
  const std::string id = kavri_test::unique_name("kavri-bench-");
  kavri_test::ScriptedModule script;
  script_frequency_device(script, id);
  const float frequency = kFrequency;

  pris_t* service = nullptr;
  if (pris_embedded_create(&service, script.module(), pris_log_t{discard_service, nullptr, nullptr},
                           pris_custom_alloc_t{nullptr, allocate_counted, release}) != PRIS_ERROR_NO_ERROR)
    return state.SkipWithError("service");
  pump(service);
  std::vector<uint64_t> storage;
  prp_client_t* client = nullptr;
  if (!connect_client(&client, storage, "prp-embedded://" + id, pump, service)) {
    pris_destroy(service);
    return state.SkipWithError("connect");
  }

  const kavri_bench::SocketBaseline base = kavri_bench::measure_socket_round_trips(5000, 24, 24);
  std::vector<double> round_trips_us;
  // The scripted module records each call it gets, which allocates: the heap
  // figure includes that bookkeeping, the service's figure is its own.
  float value = 0;
  script.clear_calls();
  const size_t start = kavri_bench::heap_allocations();
  const size_t service_start = service_allocations;
  const bool failed = !time_property_gets(state, client, script, &value, &round_trips_us);
  kavri_bench::report_allocations(state, start);
  state.counters["service_allocs_per_iter"] =
      static_cast<double>(service_allocations - service_start) / static_cast<double>(state.iterations());
  kavri_bench::report_latency(state, round_trips_us, base);
  prp_client_destroy(client);
  pris_destroy(service);
  if (failed || value != frequency) state.SkipWithError("a request failed");
}

BENCHMARK(BM_EmbeddedServicePropertyGet)->UseRealTime();

// Heap allocations inside each command pump, the wait hook of the requests.
struct CountedPump {
  pris_t* service = nullptr;
  size_t pumps = 0;
  size_t allocations = 0;
  static void pump(void* user) {
    auto* self = static_cast<CountedPump*>(user);
    const size_t before = kavri_bench::heap_allocations();
    pris_embedded_manually_receive_and_process_commands(self->service);
    self->allocations += kavri_bench::heap_allocations() - before;
    ++self->pumps;
  }
};

void BM_EmbeddedCommandPumpAllocations(benchmark::State& state) {
  const std::string id = kavri_test::unique_name("kavri-bench-");
  kavri_test::ScriptedModule script;
  script_plain_device(script, id);
  CountedPump counted;
  if (pris_embedded_create(&counted.service, script.module(), pris_log_t{discard_service, nullptr, nullptr},
                           pris_custom_alloc_t{nullptr, allocate, release}) != PRIS_ERROR_NO_ERROR)
    return state.SkipWithError("service");
  CountedPump::pump(&counted);
  std::vector<uint64_t> storage;
  prp_client_t* client = nullptr;
  if (!connect_client(&client, storage, "prp-embedded://" + id, CountedPump::pump, &counted)) {
    pris_destroy(counted.service);
    return state.SkipWithError("connect");
  }
  counted.pumps = 0;
  counted.allocations = 0;
  bool failed = false;
  float value = 0;
  for (auto _ : state) {
    // The device lists no property gets: the dispatcher answers at once.
    failed |= prp_client_property_get(client, PRP_PROPERTY_ENUM_DISPLAY_AREA, keep_value, &value) !=
              PRP_ERROR_ENUM_NOT_SUPPORTED;
  }
  state.counters["pumps_per_request"] =
      static_cast<double>(counted.pumps) / static_cast<double>(state.iterations());
  state.counters["allocs_per_pump"] =
      counted.pumps ? static_cast<double>(counted.allocations) / static_cast<double>(counted.pumps) : 0;
  prp_client_destroy(client);
  pris_destroy(counted.service);
  if (failed) state.SkipWithError("a request was not answered as expected");
}

BENCHMARK(BM_EmbeddedCommandPumpAllocations)->UseRealTime();

// The same request over frames: the stand-alone threaded service in this
// process at "kavri-prp://<id>", the PRP client in frame mode, the service's
// client, command and sender threads in between; beside a bare socket pair's
// round trip in the same run (the figure against the PRP service peer's
// process is prp_client_bench's).
void BM_ThreadedServicePropertyGet(benchmark::State& state) {
  const std::string id = kavri_test::unique_name("kavri-bench-");
  kavri_test::ScriptedModule script;
  script_frequency_device(script, id);
  pris_t* service = nullptr;
  if (pris_internal_create(&service, script.module(), pris_log_t{discard_service, nullptr, nullptr},
                           pris_custom_alloc_t{nullptr, allocate, release}, nullptr, true,
                           "kavri-prp://") != PRIS_ERROR_NO_ERROR ||
      pris_start(service) != PRIS_ERROR_NO_ERROR)
    return state.SkipWithError("service");
  for (int waited = 0; !pris_is_ready_for_client_connections(service) && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<uint64_t> storage;
  prp_client_t* client = nullptr;
  if (!connect_client(&client, storage, "kavri-prp://" + id, nullptr, nullptr)) {
    pris_destroy(service);
    return state.SkipWithError("connect");
  }
  const kavri_bench::SocketBaseline base = kavri_bench::measure_socket_round_trips(5000, 64, 64);
  std::vector<double> round_trips_us;
  float value = 0;
  const bool failed = !time_property_gets(state, client, script, &value, &round_trips_us);
  kavri_bench::report_latency(state, round_trips_us, base);
  prp_client_destroy(client);
  pris_stop(service);
  pris_destroy(service);
  if (failed || value != kFrequency) state.SkipWithError("a request failed");
}

BENCHMARK(BM_ThreadedServicePropertyGet)->UseRealTime();

// The service with one client subscribed to a stream.
struct StreamingService {
  kavri_test::ScriptedModule script;
  pris_t* service = nullptr;
  std::vector<uint64_t> storage = std::vector<uint64_t>(PRP_CLIENT_STORAGE_SIZE / 8 + 1);
  prp_client_t* client = nullptr;

  bool start(prp_stream_enum_t stream, prp_client_stream_receiver_t receiver, void* user) {
    const std::string id = kavri_test::unique_name("kavri-bench-");
    script_plain_device(script, id);
    if (pris_embedded_create(&service, script.module(), pris_log_t{discard_service, nullptr, nullptr},
                             pris_custom_alloc_t{nullptr, allocate_counted, release}) != PRIS_ERROR_NO_ERROR)
      return false;
    pump(service);
    return connect_client(&client, storage, "prp-embedded://" + id, pump, service, receiver, user) &&
           prp_client_stream_start(client, stream) == 0;
  }
  // One pass of the device engine after the module reported.
  bool deliver() {
    pris_embedded_manually_process_subscriptions(service);
    return prp_client_process_subscriptions(client) == 0;
  }
  ~StreamingService() {
    if (client) prp_client_destroy(client);
    if (service) pris_destroy(service);
  }
};

struct GazeLatencies {
  std::vector<double> latency_us;
  static void receive(prp_stream_enum_t, const prp_stream_union_t* payload, void* user) {
    auto* self = static_cast<GazeLatencies*>(user);
    self->latency_us.push_back(static_cast<double>(kavri_bench::monotonic_us() - payload->gaze_point.timestamp));
  }
};

constexpr double kRateHz = 1200;
constexpr int kSamples = 2400;

void BM_EmbeddedServiceGazeDelivery(benchmark::State& state) {
  GazeLatencies received;
  received.latency_us.reserve(kSamples + 16);
  StreamingService streaming;
  if (!streaming.start(PRP_STREAM_ENUM_GAZE_POINT, GazeLatencies::receive, &received))
    return state.SkipWithError("service");
  const kavri_bench::SocketBaseline base = kavri_bench::measure_socket_delivery(kSamples, kRateHz);
  bool failed = false;
  int64_t index = 0;
  const int64_t first = kavri_bench::monotonic_us();
  const size_t service_start = service_allocations;
  for (auto _ : state) {
    kavri_bench::sleep_until_us(first + static_cast<int64_t>(static_cast<double>(index++) * 1e6 / kRateHz));
    const platmod_stream_gaze_point_t sample{kavri_bench::monotonic_us(), 1, 0.5f, 0.5f};
    failed |= !streaming.script.emit<platmod_stream_gaze_point_callback_t>("platmod_stream_gaze_point_subscribe",
                                                                           &sample);
    failed |= !streaming.deliver();
  }
  state.counters["service_allocs_per_package"] =
      static_cast<double>(service_allocations - service_start) / static_cast<double>(state.iterations());
  kavri_bench::report_latency(state, received.latency_us, base);
  state.counters["p999_us"] = kavri_bench::percentile(received.latency_us, 0.999);
  state.counters["socket_p999_us"] = base.p999_us;
  state.counters["p999_x_socket"] = kavri_bench::ratio(state.counters["p999_us"], base.p999_us);
  if (failed || received.latency_us.size() != static_cast<size_t>(state.iterations()))
    state.SkipWithError("a package was lost");
}

BENCHMARK(BM_EmbeddedServiceGazeDelivery)->Iterations(kSamples)->UseRealTime();

void count_image(prp_stream_enum_t, const prp_stream_union_t*, void* user) { ++*static_cast<int64_t*>(user); }

void BM_EmbeddedServiceImageDelivery(benchmark::State& state) {
  int64_t received = 0;
  StreamingService streaming;
  if (!streaming.start(PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE, count_image, &received))
    return state.SkipWithError("service");
  const std::vector<uint8_t> pixels(640 * 480, 7);
  const platmod_stream_camera_image_t image{1, {640, 480, 8, 0}, pixels.size(), pixels.data()};
  bool failed = false;
  const size_t service_start = service_allocations;
  for (auto _ : state) {
    failed |= !streaming.script.emit<platmod_stream_camera_image_callback_t>(
        "platmod_stream_primary_camera_image_subscribe", &image);
    failed |= !streaming.deliver();
  }
  state.counters["service_allocs_per_package"] =
      static_cast<double>(service_allocations - service_start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels.size()));
  if (failed || received != static_cast<int64_t>(state.iterations())) state.SkipWithError("a package was lost");
}

BENCHMARK(BM_EmbeddedServiceImageDelivery)->UseRealTime();

}  // namespace
