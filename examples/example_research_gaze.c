/* Gets the eye tracker at an address, or the first one the library's
 * browsers found when given none, prints what it is, then receives gaze data
 * until it spans two seconds of device time (six seconds at most): a few
 * samples with their device and host time stamps, the rate by device time,
 * and how the host minus device time moved.
 *
 *   example_research_gaze [address]
 *
 * Built against libkavri_research2, it must be compiled with KAVRI_RESEARCH2
 * (pkg-config and the kavri::research2 target add it): that library's gaze
 * record is shorter. The program checks that the record it was compiled with
 * is the one the library it runs with hands out.
 *
 * The library initialises itself when it is loaded; the program terminates
 * it before it ends. */
#define _POSIX_C_SOURCE 200809L /* clocks and condition attributes under -std=c11 too */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "kavri/kavri_research.h"

#define PRINTED_SAMPLES 5
#define WANTED_SPAN_US 2000000 /* of device time */
#define LONGEST_WAIT_S 6

/* What the gaze callback gathers, on the library's delivery thread. */
typedef struct gaze_summary_t {
  pthread_mutex_t mutex;
  pthread_cond_t spanned; /* signalled once the samples span WANTED_SPAN_US */
  int count;
  KavriResearchGazeData first[PRINTED_SAMPLES];
  int64_t first_device, last_device, last_system;
  int64_t lowest_difference, highest_difference; /* system minus device */
} gaze_summary_t;

static void on_gaze(KavriResearchGazeData* gaze, void* user_data) {
  gaze_summary_t* summary = (gaze_summary_t*)user_data;
  const int64_t difference = gaze->system_time_stamp - gaze->device_time_stamp;
  pthread_mutex_lock(&summary->mutex);
  if (summary->count < PRINTED_SAMPLES) summary->first[summary->count] = *gaze;
  if (summary->count == 0) {
    summary->first_device = gaze->device_time_stamp;
    summary->lowest_difference = summary->highest_difference = difference;
  }
  if (difference < summary->lowest_difference) summary->lowest_difference = difference;
  if (difference > summary->highest_difference) summary->highest_difference = difference;
  summary->last_device = gaze->device_time_stamp;
  summary->last_system = gaze->system_time_stamp;
  summary->count++;
  if (summary->last_device - summary->first_device >= WANTED_SPAN_US) pthread_cond_signal(&summary->spanned);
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

/* Whether this program was compiled with the gaze record of the library it
 * runs with: libkavri_research2 (version 2) hands out the record without the
 * track-box gaze origin. */
static int record_layout_matches(void) {
  KavriOrvSdkVersion version;
  if (kavri_research_get_sdk_version(&version) != KAVRI_ORV_STATUS_OK) return 0;
  const int lean_library = version.major == 2;
  const int lean_record = !KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX;
  printf("%-18s%d.%d.%d.%d, gaze record %zu bytes\n", "Library version:", version.major, version.minor,
         version.revision, version.build, sizeof(KavriResearchGazeData));
  if (lean_library == lean_record) return 1;
  fprintf(stderr, "Compiled for the gaze record of libkavri_research%s, running with libkavri_research%s: %s\n",
          lean_record ? "2" : "", lean_library ? "2" : "",
          lean_library ? "compile with KAVRI_RESEARCH2" : "compile without KAVRI_RESEARCH2");
  return 0;
}

/* Waits until the samples span WANTED_SPAN_US of device time, or LONGEST_WAIT_S. */
static void wait_for_span(gaze_summary_t* summary) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += LONGEST_WAIT_S;
  pthread_mutex_lock(&summary->mutex);
  while (summary->count == 0 || summary->last_device - summary->first_device < WANTED_SPAN_US) {
    if (pthread_cond_timedwait(&summary->spanned, &summary->mutex, &deadline) != 0) break;
  }
  pthread_mutex_unlock(&summary->mutex);
}

int main(int argc, char** argv) {
  if (!record_layout_matches()) {
    kavri_orv_terminate();
    return 1;
  }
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
  pthread_condattr_t monotonic;
  pthread_condattr_init(&monotonic);
  pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
  pthread_cond_init(&summary.spanned, &monotonic);
  pthread_condattr_destroy(&monotonic);
  status = kavri_research_subscribe_to_gaze_data(tracker, on_gaze, &summary);
  if (status != KAVRI_ORV_STATUS_OK) return fail("Subscribing to gaze data", status);
  wait_for_span(&summary);
  kavri_research_unsubscribe_from_gaze_data(tracker, on_gaze);

  int64_t now = 0;
  kavri_research_get_system_time_stamp(&now);
  pthread_mutex_lock(&summary.mutex);
  printf("Gaze samples:     %d\n", summary.count);
  for (int i = 0; i < summary.count && i < PRINTED_SAMPLES; ++i)
    printf("  device %lld us  system %lld us  left pupil %.2f mm\n", (long long)summary.first[i].device_time_stamp,
           (long long)summary.first[i].system_time_stamp, summary.first[i].left.pupil_diameter);
  if (summary.count > 1) {
    const double seconds = (double)(summary.last_device - summary.first_device) / 1e6;
    printf("Rate:             %.1f Hz over %.2f s of device time\n", (summary.count - 1) / seconds, seconds);
    printf("System - device:  %lld us to %lld us (spread %lld us)\n", (long long)summary.lowest_difference,
           (long long)summary.highest_difference,
           (long long)(summary.highest_difference - summary.lowest_difference));
    printf("Last sample:      %lld us before the host clock's now\n", (long long)(now - summary.last_system));
  }
  const int received = summary.count;
  pthread_mutex_unlock(&summary.mutex);
  pthread_cond_destroy(&summary.spanned);

  status = kavri_orv_terminate();
  if (status != KAVRI_ORV_STATUS_OK) return fail("Terminating", status);
  return received > 0 ? 0 : 1;
}
