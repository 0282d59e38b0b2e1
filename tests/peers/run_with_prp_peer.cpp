// Runs a program while a PRP service peer serves under a fresh name:
//   run_with_prp_peer [--no-address] <program> [arguments...]
// The program gets the peer's "kavri-prp://<id>" URL as its last argument,
// unless --no-address: it then finds the peer among the local services.
// The peer stops when the program ends, whatever its result. Once the
// program starts the gaze point stream or the gaze data stream, the peer
// sends it that stream at 120 Hz, stamped with its device clock, for ten
// seconds or until the stream stops: one stretch per program, on the
// connections the program had when it first started gaze. The device is a
// 120 Hz tracker: it reports and offers that frequency alone, and refuses to
// be set to another. The device clock runs ahead of the host clock and
// drifts, so that the program's output shows the synchronisation.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/prp_service_peer.h"

namespace {

constexpr float kGazeRateHz = 120;
// Ten seconds' worth. The peer plans every write before the first goes out,
// so a much longer feed would start with a late burst.
constexpr int32_t kGazeSamples = 120 * 10;

// The device clock against the host clock.
constexpr int64_t kDeviceClockOffsetUs = 5'000'000;
constexpr double kDeviceClockDriftPpm = 50;

// The gaze stream the program started first, or INVALID.
prp_stream_enum_t started_gaze(const std::vector<kavri_test::PrpPeerEvent>& events) {
  auto message = std::make_unique<prp_message_t>();
  for (const kavri_test::PrpPeerEvent& event : events) {
    if (event.kind != kavri_test::PrpPeerEventKind::request ||
        event.operation != PRP_OPERATION_ENUM_COMMAND_REQUEST || event.request_kind != PRP_COMMAND_ENUM_STREAM_START)
      continue;
    if (!event.decode(message.get())) continue;
    const prp_stream_enum_t stream = message->payload.command_request.stream_start;
    if (stream == PRP_STREAM_ENUM_GAZE_POINT || stream == PRP_STREAM_ENUM_ADVANCED_GAZE) return stream;
  }
  return PRP_STREAM_ENUM_INVALID;
}

prp_stream_union_t gaze_record(prp_stream_enum_t stream) {
  prp_stream_union_t record{};
  if (stream == PRP_STREAM_ENUM_GAZE_POINT) {
    record.gaze_point.validity = 1;
    record.gaze_point.x = 0.5f;
    record.gaze_point.y = 0.5f;
    return record;
  }
  for (prp_advanced_gaze_eye_t* eye : {&record.advanced_gaze.left, &record.advanced_gaze.right}) {
    eye->gaze_point_validity = 1;
    eye->gaze_point_on_display[0] = 0.5f;
    eye->gaze_point_on_display[1] = 0.5f;
    eye->gaze_point[2] = 600;
    eye->pupil_validity = 1;
    eye->pupil_diameter = 3.5f;
    eye->gaze_origin_validity = 1;
    eye->gaze_origin[2] = 600;
    eye->position_in_track_box_validity = 1;
    eye->position_in_track_box[0] = 0.5f;
  }
  return record;
}

// The device reports the rate its gaze is sent at, as a tracker does: a
// program that reads, lists or sets its frequency sees what it gets. Not
// settable, so that nothing can make the two differ.
void make_gaze_rate_fixed(prp_command_device_connect_response_t& device) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < device.property_set_count; ++i)
    if (device.property_sets[i] != PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY)
      device.property_sets[kept++] = device.property_sets[i];
  device.property_set_count = kept;
}

bool script_gaze_rate(kavri_test::PrpServicePeer& peer) {
  prp_property_union_t rate{};
  rate.advanced_gaze_output_frequency = kGazeRateHz;
  prp_enumerable_property_union_t offered{};
  offered.advanced_gaze_output_frequency = kGazeRateHz;
  return peer.set_property(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, rate) &&
         peer.set_enumeration(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, {offered});
}

// Waits for the child, feeding gaze once it asks for it.
int wait_feeding_gaze(kavri_test::PrpServicePeer& peer, pid_t child) {
  bool feeding = false;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, feeding ? 0 : WNOHANG);
    if (done == child) return status;
    if (done < 0) continue;
    // A short deadline, so that a program that never asks for gaze is not held up.
    prp_stream_enum_t stream = PRP_STREAM_ENUM_INVALID;
    if (!peer.wait_for([&](const auto& events) { return (stream = started_gaze(events)) != PRP_STREAM_ENUM_INVALID; },
                       100))
      continue;
    kavri_test::PrpPackages packages;
    packages.frames = {peer.stream_package(stream, gaze_record(stream))};
    packages.count = kGazeSamples;
    packages.rate_hz = kGazeRateHz;
    packages.only_while_started = true;
    if (!peer.send_packages(packages)) std::fprintf(stderr, "no gaze from the peer: %s\n", peer.error().c_str());
    feeding = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_address = !(argc > 1 && std::string(argv[1]) == "--no-address");
  const int first = with_address ? 1 : 2;
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [--no-address] <program> [arguments...]\n", argv[0]);
    return 2;
  }
  kavri_test::PrpServicePeer peer;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t now_us = static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  // The peer's device with the gaze data stream beside its own, and a
  // screen-based calibration.
  prp_command_device_connect_response_t device = kavri_test::PrpServicePeer::default_connect_response();
  if (device.stream_count < PRP_CONNECT_STREAM_CAPACITY) device.streams[device.stream_count++] = PRP_STREAM_ENUM_ADVANCED_GAZE;
  for (prp_command_enum_t command :
       {PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D,
        PRP_COMMAND_ENUM_CALIBRATION_CLEAR, PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY,
        PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE, PRP_COMMAND_ENUM_CALIBRATION_APPLY})
    if (device.command_count < PRP_CONNECT_COMMAND_CAPACITY) device.commands[device.command_count++] = command;
  make_gaze_rate_fixed(device);
  // In front of a 500 x 300 mm screen: top left, top right, bottom left (mm).
  prp_property_union_t screen{};
  screen.display_area = prp_property_display_area_t{{{0, 300, 0}, {500, 300, 0}, {0, 0, 0}}};
  if (!peer.set_device_clock(kDeviceClockOffsetUs, kDeviceClockDriftPpm, now_us) || !peer.set_connect_response(device) ||
      !peer.set_property(PRP_PROPERTY_ENUM_DISPLAY_AREA, screen) || !script_gaze_rate(peer) || !peer.start()) {
    std::fprintf(stderr, "the PRP service peer did not start: %s\n", peer.error().c_str());
    return 1;
  }
  const std::string url = peer.url();
  std::vector<char*> command(argv + first, argv + argc);
  if (with_address) command.push_back(const_cast<char*>(url.c_str()));
  command.push_back(nullptr);

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execv(command[0], command.data());
    std::perror(command[0]);
    _exit(127);
  }
  const int status = wait_feeding_gaze(peer, child);
  peer.stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
