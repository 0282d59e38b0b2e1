/* Gets the eye tracker at an address, or the first one the library's
 * browsers found when given none, prints what it is, then receives gaze data
 * for two seconds: a few samples with their device and host time stamps, the
 * rate, and how the host minus device time moved.
 *
 *   example_research_gaze [address]
 *
 * The library initialises itself when it is loaded; the program terminates
 * it before it ends. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "kavri/kavri_research.h"

#define PRINTED_SAMPLES 5

/* What the gaze callback gathers, on the library's delivery thread. */
typedef struct gaze_summary_t {
  pthread_mutex_t mutex;
  int count;
  KavriResearchGazeData first[PRINTED_SAMPLES];
  int64_t first_system, last_system;
  int64_t lowest_difference, highest_difference; /* system minus device */
} gaze_summary_t;

static void on_gaze(KavriResearchGazeData* gaze, void* user_data) {
  gaze_summary_t* summary = (gaze_summary_t*)user_data;
  const int64_t difference = gaze->system_time_stamp - gaze->device_time_stamp;
  pthread_mutex_lock(&summary->mutex);
  if (summary->count < PRINTED_SAMPLES) summary->first[summary->count] = *gaze;
  if (summary->count == 0) {
    summary->first_system = gaze->system_time_stamp;
    summary->lowest_difference = summary->highest_difference = difference;
  }
  if (difference < summary->lowest_difference) summary->lowest_difference = difference;
  if (difference > summary->highest_difference) summary->highest_difference = difference;
  summary->last_system = gaze->system_time_stamp;
  summary->count++;
  pthread_mutex_unlock(&summary->mutex);
}

/* The library's warnings and errors go to standard error. */
static void on_log(int64_t system_time_stamp, int source, int level, const char* text) {
  (void)system_time_stamp;
  if (level <= 1) fprintf(stderr, "kavri (source %d): %s\n", source, text);
}

static int fail(const char* what, int status) {
  fprintf(stderr, "%s failed: %s\n", what, convert_status_to_string(status));
  kavri_orv_terminate();
  return 1;
}

static void print_text(const char* label, int (*getter)(KavriResearchEyeTracker*, char**),
                       KavriResearchEyeTracker* tracker) {
  char* text = NULL;
  if (getter(tracker, &text) == KAVRI_ORV_STATUS_OK) {
    printf("%-18s%s\n", label, text);
    kavri_research_free_string(text);
  }
}

/* The first connected tracker that the browsers found (in "eyetrackers.txt",
 * among the local services, in network announcements), or NULL. */
static KavriResearchEyeTracker* find_first(void) {
  KavriResearchEyeTrackers* found = NULL;
  if (kavri_research_find_all_eyetrackers(&found) != KAVRI_ORV_STATUS_OK) return NULL;
  KavriResearchEyeTracker* first = found->count > 0 ? found->eyetrackers[0] : NULL;
  printf("Found:            %zu eye tracker(s)\n", found->count);
  kavri_research_free_eyetrackers(found);
  return first;
}

int main(int argc, char** argv) {
  kavri_research_logging_subscribe(on_log);

  KavriResearchEyeTracker* tracker = NULL;
  if (argc < 2) {
    tracker = find_first();
    if (!tracker) {
      fprintf(stderr, "No eye tracker found; name one: %s <address>\n", argv[0]);
      kavri_orv_terminate();
      return 1;
    }
  } else {
    const int got = kavri_research_get_eyetracker(argv[argc - 1], &tracker);
    if (got != KAVRI_ORV_STATUS_OK) return fail("Getting the eye tracker", got);
  }
  int status = KAVRI_ORV_STATUS_OK;
  print_text("Address:", kavri_research_get_address, tracker);
  print_text("Serial number:", kavri_research_get_serial_number, tracker);
  print_text("Model:", kavri_research_get_model, tracker);
  print_text("Firmware version:", kavri_research_get_firmware_version, tracker);
  int capabilities = 0;
  if (kavri_research_get_capabilities(tracker, &capabilities) == KAVRI_ORV_STATUS_OK)
    printf("%-18s0x%x\n", "Capabilities:", (unsigned)capabilities);

  gaze_summary_t summary = {.mutex = PTHREAD_MUTEX_INITIALIZER};
  status = kavri_research_subscribe_to_gaze_data(tracker, on_gaze, &summary);
  if (status != KAVRI_ORV_STATUS_OK) return fail("Subscribing to gaze data", status);
  const struct timespec two_seconds = {2, 0};
  nanosleep(&two_seconds, NULL);
  kavri_research_unsubscribe_from_gaze_data(tracker, on_gaze);

  int64_t now = 0;
  kavri_research_get_system_time_stamp(&now);
  pthread_mutex_lock(&summary.mutex);
  printf("Gaze samples:     %d in two seconds\n", summary.count);
  for (int i = 0; i < summary.count && i < PRINTED_SAMPLES; ++i)
    printf("  device %lld us  system %lld us  left pupil %.2f mm\n", (long long)summary.first[i].device_time_stamp,
           (long long)summary.first[i].system_time_stamp, summary.first[i].left.pupil_diameter);
  if (summary.count > 1) {
    const double seconds = (double)(summary.last_system - summary.first_system) / 1e6;
    printf("Rate:             %.1f Hz\n", (summary.count - 1) / seconds);
    printf("System - device:  %lld us to %lld us (spread %lld us)\n", (long long)summary.lowest_difference,
           (long long)summary.highest_difference,
           (long long)(summary.highest_difference - summary.lowest_difference));
    printf("Last sample:      %lld us before the host clock's now\n", (long long)(now - summary.last_system));
  }
  const int received = summary.count;
  pthread_mutex_unlock(&summary.mutex);

  status = kavri_orv_terminate();
  if (status != KAVRI_ORV_STATUS_OK) return fail("Terminating", status);
  return received > 0 ? 0 : 1;
}
