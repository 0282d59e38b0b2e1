// Runs a program while a simulated legacy eye tracker serves under a fresh id:
//   run_with_legacy_peer <program> [arguments...]
// The program gets the tracker's "kavri-vlp://<id>" URL as its last argument.
// The tracker stops when the program ends, whatever its result. It offers a
// gaze stream of both eyes looking at the middle of the screen; once the
// program subscribes, the stream runs at 120 Hz for ten seconds or until the
// program unsubscribes, stamped with a device clock that runs ahead of the
// host clock and drifts, so that the program's output shows the
// synchronisation.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/peers/legacy_tracker_peer.h"
#include "tests/peers/legacy_tracker_peer/tracker_scripts.h"

namespace {

using kavri_test::gaze_eye_columns;
using kavri_test::kGazeEyeColumnCount;
using kavri_test::LegacyPayload;

constexpr uint32_t kGazeStream = 1;
constexpr uint32_t kGazeRateHz = 120;
constexpr uint32_t kGazeSamples = 120 * 10;
// Messages whose answers are scripted.
constexpr uint32_t kStreamTypes = 1200;
constexpr uint32_t kStreamColumns = 1210;
constexpr uint32_t kDeviceInfo = 1420;
constexpr uint32_t kDisplayArea = 1430;

// The device clock against the host clock.
constexpr int64_t kDeviceClockOffsetUs = 5'000'000;
constexpr double kDeviceClockDriftPpm = 50;

bool start_tracker(kavri_test::LegacyTrackerPeer& tracker) {
  kavri_test::LegacyStreamScript gaze;
  gaze.message_id = kavri_test::stream_message(kGazeStream);
  gaze.rate_hz = kGazeRateHz;
  gaze.limit = kGazeSamples;
  gaze.extra_column_count = kGazeEyeColumnCount;
  gaze.extra_columns = gaze_eye_columns();
  std::vector<uint32_t> columns;
  for (uint32_t column = 1; column <= 13; ++column) columns.push_back(column);
  return tracker.set_answer(kStreamTypes, 0, kavri_test::stream_types_payload({kGazeStream})) &&
         tracker.set_answer(kStreamColumns, 0, kavri_test::stream_columns_payload(columns)) &&
         tracker.set_answer(kDeviceInfo, 0, kavri_test::device_info_payload("LT-0001", "gen 1")) &&
         tracker.script_stream(gaze) && tracker.set_device_clock(kDeviceClockOffsetUs, kDeviceClockDriftPpm) &&
         // In front of a 500 x 300 mm screen: top left, top right, bottom left (mm).
         tracker.set_device_value(kDisplayArea,
                                  LegacyPayload().point3d(-250, 300, 0).point3d(250, 300, 0).point3d(-250, 0, 0)) &&
         tracker.start();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
    return 2;
  }
  kavri_test::LegacyTrackerPeer tracker;
  if (!start_tracker(tracker)) {
    std::fprintf(stderr, "the legacy tracker peer did not start: %s\n", tracker.error().c_str());
    return 1;
  }
  const std::string url = tracker.url();
  std::vector<char*> command(argv + 1, argv + argc);
  command.push_back(const_cast<char*>(url.c_str()));
  command.push_back(nullptr);

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execv(command[0], command.data());
    std::perror(command[0]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  tracker.stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
