// The legacy platform module's pump with every gaze-derived subscriber set:
// a batch of gaze samples added through the gaze receiver (with the presence
// and sync port derivations), then one platmod_process step delivering the
// gaze point (filtered), advanced gaze, both window averages, absolute eye
// openness, raw gaze and the foveated point. Time and heap allocations per
// sample (none expected), beside a bare unix socket receiver measured in
// the same run (its median delivery time per sample) and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/legacy_tracker_lists.h"
#include "bench/malloc_counter.h"
#include "bench/socket_baseline.h"
#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"
#include "tests/peers/legacy_tracker_peer.h"

namespace {

// The whole batch waits in the ring until the single platmod_process call that follows it, so a
// larger batch could lose records and fail the delivered check at the end.
constexpr int kBatch = 200;  // below the ring's 255
int64_t delivered = 0;

// One body serves each record type that arrives exactly once per sample. The total is later
// compared with seven per sample, so a subscriber that uses this callback must keep to that rate.
template <class Record>
void count(const Record*, void*) {
  ++delivered;
}
// Presence and sync port callbacks leave delivered alone, because the final check counts only the
// seven subscribers that use count.
void count_presence(const platmod_stream_user_presence_t*, void*) {}
void count_syncport(uint32_t, int64_t, int64_t, void*) {}

void BM_LegacyPumpPerGazeSample(benchmark::State& state) {
  // Static, because the benchmark library may call this function several times while it settles
  // the iteration count. The baseline alone takes about two seconds (2400 samples at 1200 per
  // second) and stays outside the timed part.
  static const kavri_bench::SocketBaseline base = kavri_bench::measure_socket_delivery(2400, 1200);
  kavri_test::LegacyTrackerPeer peer;
  kavri_api_t* api = nullptr;
  // The tracker lists its gaze stream (1280) with the columns asked about.
  if (!peer.set_answer(1200, 0, kavri_bench::legacy_stream_types({1280})) ||
      !peer.set_answer(1210, 0, kavri_bench::legacy_no_columns()) || !peer.start() ||
      kavri_api_create(&api, nullptr, nullptr) != KAVRI_ERROR_NO_ERROR) {
    state.SkipWithError("cannot start the peer or the API context");
    return;
  }
  // A named string, since params keeps only the pointer from c_str() and a temporary would be gone
  // before platmod_create reads it.
  const std::string url = peer.url();
  // Words of 8 bytes give the block its alignment, and the extra word covers the remainder of the
  // division: 100 bytes would need 12.5 words and get 13.
  std::vector<uint64_t> storage(platmod_block_size / 8 + 1);
  const platmod_create_params_t params{api,
                                       nullptr,
                                       [](void*, size_t size) { return std::malloc(size); },
                                       [](void*, void* block) { std::free(block); },
                                       url.c_str(),
                                       "00000000-1111-4222-8333-444444444444",
                                       storage.data(),
                                       platmod_block_size};
  platmod_t* module = nullptr;
  platmod_logging_t logging{};
  logging.log = [](platmod_log_level_t, const char*, void*) {};
  if (platmod_create(&module, &params) != PLATMOD_ERROR_NO_ERROR ||
      platmod_start(module, [](platmod_t*, uint64_t, const platmod_device_list_changed_data_t*, void*) {}, nullptr,
                    logging) != PLATMOD_ERROR_NO_ERROR) {
    state.SkipWithError("cannot start the module");
    kavri_api_destroy(api);
    return;
  }
  module->presence_mode = 0;
  module->syncport_mode = 0;
  const bool subscribed =
      platmod_stream_gaze_point_subscribe(module, 0, count<platmod_stream_gaze_point_t>, nullptr) == 0 &&
      platmod_stream_advanced_gaze_subscribe(module, 0, count<platmod_stream_advanced_gaze_t>, nullptr) == 0 &&
      platmod_stream_gaze_origin_subscribe(module, 0, count<platmod_stream_eye_points_t>, nullptr) == 0 &&
      platmod_stream_eye_position_normalized_subscribe(module, 0, count<platmod_stream_eye_points_t>, nullptr) == 0 &&
      platmod_stream_absolute_eye_openness_subscribe(module, 0, count<platmod_stream_absolute_eye_openness_t>,
                                                     nullptr) == 0 &&
      platmod_stream_user_presence_subscribe(module, 0, count_presence, nullptr) == 0 &&
      platmod_vlp_gaze_raw_subscribe(module, count<kavri_gaze_raw_t>, nullptr) == 0 &&
      platmod_vlp_foveated_rendering_gaze_point_subscribe(module, count<kavri_foveated_rendering_gaze_point_t>,
                                                          nullptr) == 0 &&
      platmod_vlp_digital_syncport_subscribe(module, count_syncport, nullptr) == 0;
  // No return is needed: after SkipWithError the state loop runs no iterations, and control falls
  // through to the stop and destroy calls below.
  if (!subscribed) state.SkipWithError("a subscription failed");

  tracker_gaze_data_t sample{};
  sample.left.gaze_point_2d = {0.4f, 0.5f};
  sample.right.gaze_point_2d = {0.45f, 0.5f};
  sample.sync_port_present = 1;
  int64_t t = 1;
  // The counter outlives one call of this function, so without the reset a repeated run would
  // include the records of the run before.
  delivered = 0;
  const size_t start = kavri_bench::heap_allocations();
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      sample.timestamp_us = t;
      // A step of 833 us matches about 1200 samples per second, and the clock keeps rising across
      // batches.
      t += 833;
      // The level flips every 10000 us, about every 12 samples. It uses the already advanced t:
      // the 12th sample sees 9997 and gives 0, the 13th sees 10830 and gives 1.
      sample.sync_port = (t / 10000) & 1;
      kavri_platmod::receive_gaze_data_tracker(module, &sample);
    }
    platmod_process(module, 0);
  }
  const double pump_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - began).count();
  const double samples = static_cast<double>(state.iterations()) * kBatch;
  state.counters["allocs_per_sample"] = static_cast<double>(kavri_bench::heap_allocations() - start) / samples;
  // One batch must deliver 200 * 7 = 1400 records; a lost or doubled record breaks the equality.
  if (delivered != static_cast<int64_t>(samples) * 7) state.SkipWithError("a record was not delivered");
  const double per_sample_ns = pump_ns / samples;
  const double socket_ns = base.median_us * 1000;
  state.counters["pump_ns_per_sample"] = per_sample_ns;
  state.counters["socket_ns_per_sample"] = socket_ns;
  state.counters["pump_to_socket_ratio"] = kavri_bench::ratio(per_sample_ns, socket_ns);
  platmod_stop(module);
  platmod_destroy(storage.data());
  kavri_api_destroy(api);
}
BENCHMARK(BM_LegacyPumpPerGazeSample);

}  // namespace
