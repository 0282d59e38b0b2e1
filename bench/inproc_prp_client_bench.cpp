// The lean library's in-process client, connected through a runtime
// stand-in in this process; the runtime's side is played by a thread that
// calls the client's subscription callback as a runtime would, so that the
// heap count is the client's own.
// - BM_InprocPackageLatency: gaze packages (stream 38) at 1200 per second,
//   each stamped at the callback, from the runtime's callback to the stream
//   receiver of a pump loop on another thread, beside a bare unix socket
//   pair at the same rate; and heap allocations per delivered package (the
//   owning copy's record, nothing for buffers).
// - BM_InprocCallbackAndPump: one package through the callback and the pump
//   on one thread: the client's own cost per package and its allocations.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "clients/velmo/prp_client/src/lean/prp_client_inproc.h"
#include "flavor/flavor.h"
#include "tests/peers/inproc_runtime_peer.h"

namespace {

using kavri_bench::monotonic_us;

constexpr double kRateHz = 1200;
constexpr int kPackages = 2400;

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}
void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* block) { std::free(block); }

struct Latency {
  std::vector<double> us;
  std::atomic<int> delivered{0};
  static void stream(prp_stream_enum_t stream, const prp_stream_union_t* payload, void* user) {
    auto* self = static_cast<Latency*>(user);
    if (stream != PRP_STREAM_ENUM_GAZE) return;
    if (self->us.size() < self->us.capacity())
      self->us.push_back(static_cast<double>(monotonic_us() - payload->gaze.timestamp));
    self->delivered.fetch_add(1, std::memory_order_release);
  }
};

struct Client {
  kavri_test::InprocRuntime runtime;
  std::vector<uint64_t> storage = std::vector<uint64_t>((PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_INPROC_SIZE) / 8 + 1);
  prp_client_t* facade = nullptr;
  bool connect(Latency* latency) {
    prp_client_config_t config{};
    std::snprintf(config.url, sizeof config.url, "%s", "kavri-inproc-prp://bench");
    config.client_version = {kavri::flavor::version.major, kavri::flavor::version.minor,
                             kavri::flavor::version.revision, kavri::flavor::version.build};
    config.stream_receiver = Latency::stream;
    config.stream_user_data = latency;
    return prp_client_create(&facade, storage.data(), PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_INPROC_SIZE, &config,
                             logging_setup{discard, nullptr, "bench", nullptr},
                             prp_accumulator_alloc_t{nullptr, allocate, release}, nullptr, &runtime,
                             nullptr) == PRP_ERROR_ENUM_NO_ERROR;
  }
  // What the runtime's callback is handed: the client object behind the facade.
  void* callback_user() const { return facade->client; }
  ~Client() {
    if (facade) prp_client_destroy(facade);
  }
};

prp_message_t gaze_package() {
  prp_message_t message;
  prp_init_message(&message);
  message.operation = PRP_OPERATION_ENUM_STREAM_PACKAGE;
  message.kind = PRP_STREAM_ENUM_GAZE;
  message.payload.stream.gaze = {0, 1, 0.5f, 0.5f};
  return message;
}

void BM_InprocPackageLatency(benchmark::State& state) {
  const kavri_bench::SocketBaseline base = kavri_bench::measure_socket_delivery(kPackages, kRateHz);
  Latency latency;
  Client client;
  if (!client.connect(&latency)) return state.SkipWithError("connect");
  size_t allocations = 0;
  for (auto _ : state) {
    latency.us.clear();
    latency.us.reserve(kPackages);
    latency.delivered = 0;
    const size_t start = kavri_bench::heap_allocations();
    std::thread runtime_side([&] {
      prp_message_t message = gaze_package();
      const int64_t first = monotonic_us() + 10000;
      for (int i = 0; i < kPackages; ++i) {
        kavri_bench::sleep_until_us(first + static_cast<int64_t>(i * 1e6 / kRateHz));
        message.payload.stream.gaze.timestamp = monotonic_us();
        prp_client::PrpClientInproc::subscription_callback(&message, client.callback_user());
      }
    });
    const int64_t deadline = monotonic_us() + 20000000;
    while (latency.delivered.load(std::memory_order_acquire) < kPackages && monotonic_us() < deadline) {
      if (transport_wait_object_t* object = prp_client_acquire_wait_object(client.facade)) {
        transport_wait(&object, 1, 100000, nullptr);
        prp_client_release_wait_object(client.facade);
      }
      if (prp_client_process_subscriptions(client.facade) != PRP_ERROR_ENUM_NO_ERROR) break;
    }
    runtime_side.join();
    allocations = kavri_bench::heap_allocations() - start;
  }
  state.counters["packages"] = latency.delivered.load();
  // The thread itself costs a few allocations per run: spread over 2400 packages.
  state.counters["allocs_per_package"] = static_cast<double>(allocations) / kPackages;
  kavri_bench::report_latency(state, latency.us, base);
}

void BM_InprocCallbackAndPump(benchmark::State& state) {
  Latency latency;
  latency.us.reserve(1);
  Client client;
  if (!client.connect(&latency)) return state.SkipWithError("connect");
  prp_message_t message = gaze_package();
  const size_t start = kavri_bench::heap_allocations();
  for (auto _ : state) {
    prp_client::PrpClientInproc::subscription_callback(&message, client.callback_user());
    prp_client_process_subscriptions(client.facade);
  }
  kavri_bench::report_allocations(state, start);
  if (latency.delivered.load() != static_cast<int>(state.iterations())) state.SkipWithError("a package was lost");
}

BENCHMARK(BM_InprocPackageLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InprocCallbackAndPump);

}  // namespace
