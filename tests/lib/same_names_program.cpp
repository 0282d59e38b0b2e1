// An application that defines functions under two of the names the library
// exports (its clock and a tracker's status), exported from the program so
// that they would take the library's place wherever the library let them.
// It uses the research interface against the address given last: the eye
// tracker, its serial number and some gaze data must come through, and the
// program's own functions must never be called.
//   same_names_program <address>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "kavri/kavri_research.h"

namespace {

int own_calls = 0;  // written only if the library calls the program's functions
std::mutex own_calls_mutex;

void count_own_call() {
  std::lock_guard<std::mutex> lock(own_calls_mutex);
  ++own_calls;
}

struct Gaze {
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
};

void on_gaze(KavriResearchGazeData*, void* user_data) {
  auto* gaze = static_cast<Gaze*>(user_data);
  std::lock_guard<std::mutex> lock(gaze->mutex);
  ++gaze->count;
  gaze->arrived.notify_all();
}

int fail(const char* what) {
  std::fprintf(stderr, "same_names_program: %s\n", what);
  kavri_orv_terminate();
  return 1;
}

}  // namespace

// Both would stop the library cold: a clock that never moves keeps the
// tracker's periodic work from running again, and a tracker that always
// reports a fatal error is never handed out.
// Exported from the program (the tree builds with hidden visibility).
#define PROGRAM_EXPORT extern "C" __attribute__((visibility("default")))

PROGRAM_EXPORT uint64_t get_time_ms() {
  count_own_call();
  return 0;
}

PROGRAM_EXPORT int eyetracker_get_status(KavriOrvEyeTracker*) {
  count_own_call();
  return KAVRI_ORV_STATUS_FATAL_ERROR;
}

int main(int argc, char** argv) {
  if (argc < 2) return fail("no address given");
  KavriResearchEyeTracker* tracker = nullptr;
  if (kavri_research_get_eyetracker(argv[argc - 1], &tracker) != KAVRI_ORV_STATUS_OK || !tracker)
    return fail("the eye tracker was not handed out");
  char* serial = nullptr;
  if (kavri_research_get_serial_number(tracker, &serial) != KAVRI_ORV_STATUS_OK || !serial || !serial[0])
    return fail("no serial number");
  kavri_research_free_string(serial);

  Gaze gaze;
  if (kavri_research_subscribe_to_gaze_data(tracker, on_gaze, &gaze) != KAVRI_ORV_STATUS_OK)
    return fail("subscribing to gaze data failed");
  bool arrived = false;
  {
    std::unique_lock<std::mutex> lock(gaze.mutex);
    arrived = gaze.arrived.wait_for(lock, std::chrono::seconds(30), [&] { return gaze.count >= 10; });
  }
  kavri_research_unsubscribe_from_gaze_data(tracker, on_gaze);
  if (!arrived) return fail("no gaze data within 30 s");
  if (kavri_orv_terminate() != KAVRI_ORV_STATUS_OK) return fail("terminating failed");

  std::lock_guard<std::mutex> lock(own_calls_mutex);
  if (own_calls != 0) {
    std::fprintf(stderr, "same_names_program: the library called the program's functions %d times\n", own_calls);
    return 1;
  }
  std::printf("same_names_program: the library used its own functions\n");
  return 0;
}
