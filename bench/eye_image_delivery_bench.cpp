// Eye image delivery through the research layer: the PRP service peer
// (another process, real sockets) writes diagnostics-image samples of one
// 640 x 480 8-bit region as fast as the socket takes them; the tracker's
// stream pump has the device engine call the eye image stream module, which
// cuts the region and hands it to one raw and one GIF subscriber.
// - BM_EyeImageDelivery: the cost per region, from the first write of a
//   burst to the last GIF callback, divided by the regions delivered, beside
//   the GIF encoder alone on the same region measured in the same run, the
//   ratio of the two, and heap allocations per region (whole process).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/socket_baseline.h"
#include "bench/malloc_counter.h"
#include "kavri/kavri_orv_eye_image.h"
#include "research/eyetracker.h"
#include "research/eyetrackercache.h"
#include "research/kavri_orv_internal.h"
#include "research/stream_modules.h"
#include "research/stream_pump.h"
#include "research/subscription.h"
#include "research/time_synchronization.h"
#include "research/time_synchronization_data_stream.h"
#include "tests/peers/prp_service_peer.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kRegions = 200;

using kavri_bench::monotonic_us;

std::vector<uint8_t> smooth_pixels() {
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight);
  for (size_t y = 0; y < kHeight; ++y)
    for (size_t x = 0; x < kWidth; ++x) pixels[y * kWidth + x] = static_cast<uint8_t>((x + 2 * y) / 7);
  return pixels;
}

// Counts what reached each subscriber; counting allocates nothing.
struct Counts {
  std::atomic<int> raw{0}, gif{0};
  std::atomic<int64_t> last_gif_us{0};
  static void on_raw(KavriOrvEyeImage* image, void* self) {
    benchmark::DoNotOptimize(image->data);
    static_cast<Counts*>(self)->raw.fetch_add(1);
  }
  static void on_gif(KavriOrvEyeImageGif* image, void* self) {
    benchmark::DoNotOptimize(image->image_data);
    auto* counts = static_cast<Counts*>(self);
    counts->last_gif_us.store(monotonic_us());
    counts->gif.fetch_add(1);
  }
};

// The research state the library's initialisation makes, a tracker on a
// fresh peer whose device offers eye images, and one raw and one GIF
// subscriber.
struct Setup {
  kavri_test::PrpServicePeer peer;
  kavri_api_t* api = nullptr;
  KavriOrvEyeTracker* tracker = nullptr;
  Counts counts;
  std::vector<uint8_t> pixels = smooth_pixels();
  bool ok = false;
  Setup() {
    prp_command_device_connect_response_t device = kavri_test::PrpServicePeer::default_connect_response();
    device.streams[device.stream_count++] = PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE;
    std::snprintf(device.device_info.serial_number, sizeof device.device_info.serial_number, "%s", "EYEBENCH");
    if (!peer.set_connect_response(device) || !peer.start()) return;
    if (kavri_api_create(&api, nullptr, nullptr) != KAVRI_ERROR_NO_ERROR) return;
    kavri_orv_set_lifecycle_state(api, 1);
    kavri_orv_internal_initialize();
    stream_pump_initialize();
    subscription_initialize();
    time_synchronization_initialize();
    time_synchronization_data_stream_initialize();
    eye_image_stream_initialize();
    tracker = eyetrackercache_create_or_get_by_address(peer.url().c_str());
    if (!tracker || eyetracker_ensure_initialized(tracker) != KAVRI_ORV_STATUS_OK) return;
    ok = eye_image_stream_subscribe(tracker, Counts::on_raw, &counts) == 0 &&
         eye_image_stream_subscribe_as_gif(tracker, Counts::on_gif, &counts) == 0 &&
         peer.wait_for([](const auto& events) {
           return std::any_of(events.begin(), events.end(), [](const kavri_test::PrpPeerEvent& e) {
             return e.request_kind == PRP_COMMAND_ENUM_STREAM_START;
           });
         });
  }
  ~Setup() {
    if (tracker) {
      eye_image_stream_unsubscribe(tracker, Counts::on_raw);
      eye_image_stream_unsubscribe_as_gif(tracker, Counts::on_gif);
    }
    eyetrackercache_clear();
    eye_image_stream_terminate();
    time_synchronization_data_stream_terminate();
    time_synchronization_terminate();
    subscription_terminate();
    stream_pump_terminate();
    kavri_orv_internal_terminate();
    kavri_orv_set_lifecycle_state(nullptr, 0);
    if (api) kavri_api_destroy(api);
  }
  // A burst of `count` samples of one region, all at once.
  bool send(int count) {
    prp_stream_union_t record{};
    auto& image = record.diagnostics_image;
    image.timestamp = 1000;
    image.value_a = 8;
    image.value_b = 0;
    image.image_count = 1;
    image.images[0] = {{1, 0, 0, kWidth, kHeight, 0, 0}};
    image.image_type = 2;
    image.data_length = pixels.size();
    image.data = pixels.data();
    kavri_test::PrpPackages packages;
    packages.frames = {peer.stream_package(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE, record)};
    packages.count = count;
    packages.stamp = false;
    return !packages.frames[0].empty() && peer.send_packages(packages);
  }
  bool wait(int count, int64_t deadline_us) {
    while ((counts.gif.load() < count || counts.raw.load() < count) && monotonic_us() < deadline_us)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    return counts.gif.load() == count && counts.raw.load() == count;
  }
};

// Microseconds per GIF of the same region, the encoder alone, best of rounds.
double encoder_us(const std::vector<uint8_t>& pixels) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const int64_t start = monotonic_us();
    for (int i = 0; i < 20; ++i) {
      void* data = nullptr;
      uint64_t length = 0;
      kavri_create_gray_scale_gif(pixels.data(), kWidth, kHeight, &data, &length);
      benchmark::DoNotOptimize(data);
      std::free(data);
    }
    best = std::min(best, static_cast<double>(monotonic_us() - start) / 20);
  }
  return best;
}

void BM_EyeImageDelivery(benchmark::State& state) {
  Setup setup;
  if (!setup.ok) return state.SkipWithError("tracker on the peer");
  bool failed = false;
  size_t allocations = 0;
  double per_region_us = 0;
  for (auto _ : state) {
    setup.counts.raw = 0;
    setup.counts.gif = 0;
    const size_t start_allocations = kavri_bench::heap_allocations();
    const int64_t start = monotonic_us();
    if (!setup.send(kRegions)) return state.SkipWithError("packages");
    failed |= !setup.wait(kRegions, monotonic_us() + 120000000);
    per_region_us = static_cast<double>(setup.counts.last_gif_us.load() - start) / kRegions;
    allocations += kavri_bench::heap_allocations() - start_allocations;
  }
  const double encoder = encoder_us(setup.pixels);
  state.counters["per_region_us"] = per_region_us;
  state.counters["encoder_alone_us"] = encoder;
  state.counters["ratio_to_encoder"] = kavri_bench::ratio(per_region_us, encoder);
  // Whole process: the test driver's building of the packages counts too.
  state.counters["allocs_per_region"] =
      static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * kRegions);
  if (failed) state.SkipWithError("a region was lost");
}

BENCHMARK(BM_EyeImageDelivery)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
