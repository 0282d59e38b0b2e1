// A program for the PRP stand-in's launcher: the gaze output frequency the
// stand-in reports, and the only one it offers, must be the rate its gaze
// comes at, and setting another is refused (202). The rate is judged by the
// device time stamps, which the peer writes from each sample's place on the
// rate's grid: the steps between them do not depend on how busy the machine
// is, and the smallest one is the grid's even when a sample is lost.
//   stand_in_rate_program <address>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "kavri/kavri_research.h"

namespace {

constexpr size_t kSamples = 40;

struct Gaze {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<int64_t> device_time_stamps;
};

void on_gaze(KavriResearchGazeData* data, void* user_data) {
  auto* gaze = static_cast<Gaze*>(user_data);
  std::lock_guard<std::mutex> lock(gaze->mutex);
  if (gaze->device_time_stamps.size() < kSamples) gaze->device_time_stamps.push_back(data->device_time_stamp);
  gaze->arrived.notify_all();
}

int fail(const char* what) {
  std::fprintf(stderr, "stand_in_rate_program: %s\n", what);
  kavri_orv_terminate();
  return 1;
}

// The smallest step forward between consecutive samples (µs); 0 when none.
int64_t smallest_step(const std::vector<int64_t>& stamps) {
  int64_t smallest = 0;
  for (size_t i = 1; i < stamps.size(); ++i) {
    const int64_t step = stamps[i] - stamps[i - 1];
    if (step > 0 && (smallest == 0 || step < smallest)) smallest = step;
  }
  return smallest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("no address given");
  KavriResearchEyeTracker* tracker = nullptr;
  if (kavri_research_get_eyetracker(argv[argc - 1], &tracker) != KAVRI_ORV_STATUS_OK || !tracker)
    return fail("the eye tracker was not handed out");

  float reported = 0;
  if (kavri_research_get_gaze_output_frequency(tracker, &reported) != KAVRI_ORV_STATUS_OK || reported <= 0)
    return fail("no gaze output frequency");
  KavriResearchGazeOutputFrequencies* offered = nullptr;
  if (kavri_research_get_all_gaze_output_frequencies(tracker, &offered) != KAVRI_ORV_STATUS_OK || !offered)
    return fail("no list of gaze output frequencies");
  const bool only_reported = offered->count == 1 && offered->frequencies[0] == reported;
  kavri_research_free_gaze_output_frequencies(offered);
  if (!only_reported) return fail("the stand-in offers other frequencies than the one it reports");
  if (kavri_research_set_gaze_output_frequency(tracker, reported / 2) != KAVRI_ORV_STATUS_VE_NOT_SUPPORTED)
    return fail("another frequency was not refused as not supported");
  float after_set = 0;
  if (kavri_research_get_gaze_output_frequency(tracker, &after_set) != KAVRI_ORV_STATUS_OK || after_set != reported)
    return fail("the frequency changed after a refused set");

  Gaze gaze;
  if (kavri_research_subscribe_to_gaze_data(tracker, on_gaze, &gaze) != KAVRI_ORV_STATUS_OK)
    return fail("subscribing to gaze data failed");
  bool arrived = false;
  {
    std::unique_lock<std::mutex> lock(gaze.mutex);
    arrived = gaze.arrived.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return gaze.device_time_stamps.size() >= kSamples; });
  }
  kavri_research_unsubscribe_from_gaze_data(tracker, on_gaze);
  if (!arrived) return fail("fewer gaze samples than wanted within 30 s");
  if (kavri_orv_terminate() != KAVRI_ORV_STATUS_OK) return fail("terminating failed");

  // The unsubscription has returned: the callback writes no more.
  const int64_t step_us = smallest_step(gaze.device_time_stamps);
  const double sent_hz = step_us > 0 ? 1e6 / static_cast<double>(step_us) : 0;
  std::printf("stand_in_rate_program: reports %.1f Hz, sends %.1f Hz (a sample every %lld us)\n", reported, sent_hz,
              static_cast<long long>(step_us));
  // The device clock drifts by 50 ppm; 1 % is far beyond that and far below
  // any other rate the stand-in could send at.
  if (std::fabs(sent_hz - reported) > 0.01 * reported) return fail("the reported frequency is not the rate sent");
  return 0;
}
