/* Lists the eye trackers on this machine, opens one, prints what it is, then
 * receives gaze for two seconds and prints how regularly it arrived.
 *
 *   example_device_info [url]
 *
 * Without a URL it opens the first device it finds. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kavri/kavri.h"
#include "kavri/kavri_device.h"
#include "kavri/kavri_discovery.h"
#include "kavri/kavri_streams.h"
#include "kavri/kavri_subscriptions.h"

/* Leaves room for 255 characters and the terminator; a longer URL is cut when it is stored. */
#define URL_CAPACITY 256

/* The first URL the enumeration reports. */
typedef struct first_url_t {
  char url[URL_CAPACITY];
  /* Counts every URL reported, not just the stored one; while it is 0, url is still the empty
     string that main put there. */
  int count;
} first_url_t;

static void print_url(const char* url, void* user_data) {
  first_url_t* first = (first_url_t*)user_data;
  printf("  %s\n", url);
  /* The old count is tested, so only the first call stores its URL and later ones are merely
     counted. The text is copied, so it need not outlive the callback. */
  if (first->count++ == 0) snprintf(first->url, sizeof first->url, "%s", url);
}

/* The library's warnings and errors go to standard error. */
static void print_log(void* log_context, kavri_log_level_t level, const char* text) {
  (void)log_context;
  /* Lower level values are the more severe ones, hence the comparison with "at most warning". */
  if (level <= KAVRI_LOG_LEVEL_WARNING) fprintf(stderr, "kavri: %s\n", text);
}

/* Returns 1 in every case, so that a caller can report an error and leave with one return
   statement; main passes that value on as the exit status. */
static int fail(const char* what, kavri_error_t error) {
  fprintf(stderr, "%s failed: %s\n", what, kavri_error_message(error));
  return 1;
}

/* The loop in print_device takes its length from this table, so a new capability needs just a new
   row. */
static const struct {
  kavri_capability_t capability;
  const char* name;
} capabilities[] = {
    {KAVRI_CAPABILITY_DISPLAY_AREA_WRITABLE, "display area writable"},
    {KAVRI_CAPABILITY_CALIBRATION_2D, "2D calibration"},
    {KAVRI_CAPABILITY_CALIBRATION_3D, "3D calibration"},
    {KAVRI_CAPABILITY_CALIBRATION_PER_EYE, "per-eye calibration"},
    {KAVRI_CAPABILITY_COMBINED_GAZE, "combined gaze"},
    {KAVRI_CAPABILITY_FACE_TYPE, "face type"},
    {KAVRI_CAPABILITY_USER_POSITION_GUIDE_XY, "user position guide x/y"},
    {KAVRI_CAPABILITY_USER_POSITION_GUIDE_Z, "user position guide z"},
    {KAVRI_CAPABILITY_LIMITED_IMAGE, "limited image"},
    {KAVRI_CAPABILITY_PUPIL_DIAMETER, "pupil diameter"},
    {KAVRI_CAPABILITY_PUPIL_POSITION, "pupil position"},
    {KAVRI_CAPABILITY_EYE_OPENNESS, "eye openness"},
    {KAVRI_CAPABILITY_3D_GAZE_PER_EYE, "3D gaze per eye"},
    {KAVRI_CAPABILITY_WEARABLE_USER_POSITION_GUIDE, "wearable user position guide"},
    {KAVRI_CAPABILITY_TRACKING_IMPROVEMENTS, "tracking improvements"},
    {KAVRI_CAPABILITY_CONVERGENCE_DISTANCE, "convergence distance"},
    {KAVRI_CAPABILITY_IMPROVE_USER_POSITION, "improve user position"},
    {KAVRI_CAPABILITY_INCREASE_EYE_RELIEF, "increase eye relief"},
};

static int print_device(kavri_device_t* device) {
  kavri_device_info_t info;
  kavri_error_t error = kavri_get_device_info(device, &info);
  if (error != KAVRI_ERROR_NO_ERROR) return fail("kavri_get_device_info", error);
  printf("Serial number:    %s\n", info.serial_number);
  printf("Model:            %s\n", info.model);
  printf("Generation:       %s\n", info.generation);
  printf("Firmware version: %s\n", info.firmware_version);
  printf("Runtime build:    %s\n", info.runtime_build_version);

  printf("Capabilities:\n");
  for (size_t i = 0; i < sizeof capabilities / sizeof capabilities[0]; ++i) {
    /* Set before the call, so the variable has a defined value whatever the call does with it. */
    kavri_supported_t supported = KAVRI_NOT_SUPPORTED;
    error = kavri_capability_supported(device, capabilities[i].capability, &supported);
    if (error != KAVRI_ERROR_NO_ERROR) return fail("kavri_capability_supported", error);
    if (supported == KAVRI_SUPPORTED) printf("  %s\n", capabilities[i].name);
  }

  /* Host time = device time + offset; the exchange's middle stands for the
   * moment the device read its clock. */
  kavri_timesync_data_t sample;
  error = kavri_timesync(device, &sample);
  /* A device without this feature is no failure: the function still returns 0 and the gaze part
     runs. */
  if (error == KAVRI_ERROR_NOT_SUPPORTED) {
    printf("Clock offset:     not offered by the device\n");
  } else if (error != KAVRI_ERROR_NO_ERROR) {
    return fail("kavri_timesync", error);
  } else {
    /* Request at 1000, response at 1400 and device clock 5200 give the middle 1200, the offset
       -4000 and a round trip of 400. Adding half the difference avoids summing two large stamps. */
    const int64_t middle = sample.system_request_time_stamp +
                           (sample.system_response_time_stamp - sample.system_request_time_stamp) / 2;
    printf("Clock offset:     %lld us (round trip %lld us)\n", (long long)(middle - sample.device_time_stamp),
           (long long)(sample.system_response_time_stamp - sample.system_request_time_stamp));
  }
  return 0;
}

#define GAZE_SECONDS 2
/* Over two seconds this is enough for 4096 samples per second. */
#define GAZE_SAMPLE_CAPACITY 8192

/* Host time stamps of the gaze samples received, in µs. */
typedef struct gaze_times_t {
  int64_t stamps[GAZE_SAMPLE_CAPACITY];
  int count;
} gaze_times_t;

static void on_gaze_point(const kavri_gaze_point_t* gaze_point, void* user_data) {
  gaze_times_t* times = (gaze_times_t*)user_data;
  /* Once the array is full, further samples are dropped, so count stays a valid length for the
     loops that read it. */
  if (times->count < GAZE_SAMPLE_CAPACITY) times->stamps[times->count++] = gaze_point->system_time_stamp;
}

/* The delivery loop an application runs: wait, then let the device call back. */
static int receive_gaze(kavri_api_t* api, kavri_device_t* device, gaze_times_t* times) {
  kavri_error_t error = kavri_gaze_point_subscribe(device, on_gaze_point, times);
  /* Nothing has been subscribed yet at this point, so leaving directly is right; later exits have
     to pass the unsubscribe call. */
  if (error != KAVRI_ERROR_NO_ERROR) return fail("kavri_gaze_point_subscribe", error);
  int64_t start = 0, now = 0;
  kavri_system_clock(api, &start);
  do {
    error = kavri_wait_for_callbacks(1, &device);
    /* A timeout just means that no data came in time, so the loop goes on. The next call
       overwrites the error, so a timeout is not what the function finally reports. */
    if (error != KAVRI_ERROR_NO_ERROR && error != KAVRI_ERROR_TIMED_OUT) break;
    error = kavri_device_process_callbacks(device);
    if (error != KAVRI_ERROR_NO_ERROR) break;
    /* The time is checked after a pass, so at least one pass is made and the run can exceed two
       seconds by the length of the last one. */
    kavri_system_clock(api, &now);
  } while (now - start < GAZE_SECONDS * 1000000LL);
  /* Reached after a normal end and after both breaks, so the device no longer holds the pointer to
     times when the caller reads the samples. */
  kavri_gaze_point_unsubscribe(device);
  return error == KAVRI_ERROR_NO_ERROR ? 0 : fail("receiving gaze", error);
}

static int print_gaze_timing(kavri_api_t* api, kavri_device_t* device) {
  /* The stamps alone take 8192 * 8 = 65536 bytes, which is a lot for a stack. Being static, the
     array outlives the call, so the count is reset below. */
  static gaze_times_t times;
  times.count = 0;
  if (receive_gaze(api, device, &times) != 0) return 1;
  printf("Gaze for %d s:     %d samples\n", GAZE_SECONDS, times.count);
  /* With fewer than two samples there is no gap to measure, and the division below would be by
     zero or by a negative number. */
  if (times.count < 2) return 0;
  /* Starting from 0 means that a step backwards in the stamps is not counted as a gap. */
  int64_t largest_gap = 0;
  for (int i = 1; i < times.count; ++i) {
    const int64_t gap = times.stamps[i] - times.stamps[i - 1];
    if (gap > largest_gap) largest_gap = gap;
  }
  /* n stamps enclose n - 1 gaps: stamps 0, 10000 and 21000 give 10500 us, printed as 95.2 Hz, with
     a largest gap of 11000 us. */
  const double spacing_us = (double)(times.stamps[times.count - 1] - times.stamps[0]) / (times.count - 1);
  printf("Sample rate:      %.1f Hz\n", spacing_us > 0 ? 1e6 / spacing_us : 0.0);
  printf("Time stamps:      %.0f us apart on average, largest gap %lld us\n", spacing_us, (long long)largest_gap);
  return 0;
}

int main(int argc, char** argv) {
  kavri_api_t* api = NULL;
  const kavri_custom_log_t log = {NULL, print_log};
  kavri_error_t error = kavri_api_create(&api, NULL, &log);
  if (error != KAVRI_ERROR_NO_ERROR) return fail("kavri_api_create", error);

  first_url_t first;
  /* Makes the stored URL an empty string, which the check before opening relies on when no device
     was found. */
  memset(&first, 0, sizeof first);
  printf("Local devices:\n");
  error = kavri_enumerate_local_device_urls(api, print_url, &first);
  if (error != KAVRI_ERROR_NO_ERROR) {
    kavri_api_destroy(api);
    return fail("kavri_enumerate_local_device_urls", error);
  }
  if (first.count == 0) printf("  (none)\n");

  /* A URL from the command line takes precedence, though the listing has run by then and its
     failure would already have ended the program. */
  const char* url = argc > 1 ? argv[1] : first.url;
  /* Stays 1 unless the device is opened and print_device replaces it, so both branches without a
     device end in a failure status. */
  int status = 1;
  kavri_device_t* device = NULL;
  if (url[0] == 0) {
    fprintf(stderr, "No device to open.\n");
  } else if ((error = kavri_device_create(api, url, KAVRI_FIELD_OF_USE_INTERACTIVE, &device)) != KAVRI_ERROR_NO_ERROR) {
    fail("kavri_device_create", error);
  } else {
    printf("Opened %s\n", url);
    status = print_device(device);
    if (status == 0) status = print_gaze_timing(api, device);
    /* The device was created from the api, so it is destroyed first, whether or not the printing
       succeeded. */
    kavri_device_destroy(device);
  }
  kavri_api_destroy(api);
  return status;
}
