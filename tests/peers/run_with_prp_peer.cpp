// Runs a program while a PRP service peer serves under a fresh name:
//   run_with_prp_peer <program> [arguments...]
// The program gets the peer's "kavri-prp://<id>" URL as its last argument.
// The peer stops when the program ends, whatever its result. Once the
// program starts the gaze point stream, the peer sends it gaze at 120 Hz,
// stamped with its device clock, for ten seconds or until the stream stops.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/prp_service_peer.h"

namespace {

constexpr double kGazeRateHz = 120;
// Ten seconds' worth. The peer plans every write before the first goes out,
// so a much longer feed would start with a late burst.
constexpr int32_t kGazeSamples = 120 * 10;

bool starts_gaze(const std::vector<kavri_test::PrpPeerEvent>& events) {
  auto message = std::make_unique<prp_message_t>();
  for (const kavri_test::PrpPeerEvent& event : events) {
    if (event.kind != kavri_test::PrpPeerEventKind::request ||
        event.operation != PRP_OPERATION_ENUM_COMMAND_REQUEST || event.request_kind != PRP_COMMAND_ENUM_STREAM_START)
      continue;
    if (event.decode(message.get()) && message->payload.command_request.stream_start == PRP_STREAM_ENUM_GAZE_POINT)
      return true;
  }
  return false;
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
    if (!peer.wait_for(starts_gaze, 100)) continue;
    prp_stream_union_t record{};
    record.gaze_point.validity = 1;
    record.gaze_point.x = 0.5f;
    record.gaze_point.y = 0.5f;
    kavri_test::PrpPackages packages;
    packages.frames = {peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, record)};
    packages.count = kGazeSamples;
    packages.rate_hz = kGazeRateHz;
    packages.only_while_started = true;
    if (!peer.send_packages(packages)) std::fprintf(stderr, "no gaze from the peer: %s\n", peer.error().c_str());
    feeding = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
    return 2;
  }
  kavri_test::PrpServicePeer peer;
  if (!peer.start()) {
    std::fprintf(stderr, "the PRP service peer did not start: %s\n", peer.error().c_str());
    return 1;
  }
  const std::string url = peer.url();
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
  const int status = wait_feeding_gaze(peer, child);
  peer.stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
