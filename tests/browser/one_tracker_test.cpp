// One tracker is one object, however many addresses answer for it: beside a
// simulated legacy tracker that the local browser finds on its local socket
// and on the loopback TCP port, and two services that report one serial
// number under two names, the library's browser passes keep finding the same
// addresses. Pass after pass, the listing holds each tracker once at the
// address it was first listed at, and the process makes no new threads and
// no new memory, and logs nothing.
//
// The passes are paced by the browser's pass-wait setting; CI runs
// kPasses passes (about 7 s), where a user would watch the process for
// minutes. Before the mend, every pass moved the tracker to the other
// address and left an object with its task thread behind.
#include <fstream>
#include <map>
#include <string>

#include "browser/eyetrackerbrowser.h"
#include "kavri/kavri_research.h"
#include "tests/browser/browser_fixture.h"
#include "tests/peers/legacy_tracker_peer.h"
#include "tests/peers/legacy_tracker_peer/tracker_scripts.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

constexpr int kPassWaitMs = 20;
constexpr uint64_t kWarmUpPasses = 6;
constexpr uint64_t kPasses = 24;
constexpr int kThreadSlack = 2;
constexpr long kMemorySlackBytes = 20L << 20;

// Resident memory of this process (/proc/self/statm).
long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Serial number to the addresses the listing holds for it, in order.
std::multimap<std::string, std::string> listing() {
  std::multimap<std::string, std::string> listed;
  KavriResearchEyeTrackers* trackers = nullptr;
  if (kavri_research_find_all_eyetrackers(&trackers) != KAVRI_ORV_STATUS_OK) return listed;
  for (size_t i = 0; i < trackers->count; ++i) {
    char* serial = nullptr;
    char* address = nullptr;
    kavri_research_get_serial_number(trackers->eyetrackers[i], &serial);
    kavri_research_get_address(trackers->eyetrackers[i], &address);
    listed.emplace(serial ? serial : "", address ? address : "");
    kavri_research_free_string(serial);
    kavri_research_free_string(address);
  }
  kavri_research_free_eyetrackers(trackers);
  return listed;
}

bool wait_for_passes(uint64_t passes) {
  return eventually([&] { return eyetrackerbrowser_passes() >= passes; }, 60000);
}

bool start_legacy_tracker(LegacyTrackerPeer& peer) {
  peer.listen_on_tcp(true);
  peer.set_address("127.0.0.1");
  // Stream types, their columns and the device information.
  return peer.set_answer(1200, 0, stream_types_payload({1})) &&
         peer.set_answer(1210, 0, stream_columns_payload({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})) &&
         peer.set_answer(1420, 0, device_info_payload("LEGACY1", "gen 1")) && peer.start();
}

bool start_twin(PrpServicePeer& peer) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  std::snprintf(response.device_info.serial_number, sizeof response.device_info.serial_number, "TWIN");
  return peer.set_connect_response(response) && peer.start();
}

using OneTrackerOneObject = BrowsersInDirectory;

TEST_F(OneTrackerOneObject, PassAfterPassEachTrackerIsListedOnceAtOneAddressWithNoNewThreadsMemoryOrLogs) {
  LegacyTrackerPeer legacy;
  ASSERT_TRUE(start_legacy_tracker(legacy)) << legacy.error();
  PrpServicePeer twins[2];
  for (PrpServicePeer& twin : twins) ASSERT_TRUE(start_twin(twin)) << twin.error();
  eyetrackerbrowser_set_pass_wait_ms(kPassWaitMs);
  initialize();

  // Both addresses of each tracker were seen and both trackers are listed.
  ASSERT_TRUE(eventually([] {
    const auto listed = listing();
    return listed.count("LEGACY1") == 1 && listed.count("TWIN") == 1;
  }, 60000)) << log().dump();
  ASSERT_TRUE(wait_for_passes(eyetrackerbrowser_passes() + kWarmUpPasses));
  const std::multimap<std::string, std::string> first = listing();
  ASSERT_EQ(first.size(), 2u) << log().dump();
  const int threads = settled_thread_count();
  const long memory = resident_bytes();
  const std::string lines = log().dump();

  const uint64_t start = eyetrackerbrowser_passes();
  for (uint64_t pass = 1; pass <= kPasses; ++pass) {
    ASSERT_TRUE(wait_for_passes(start + pass));
    ASSERT_EQ(listing(), first) << "after " << pass << " passes\n" << log().dump();
  }
  EXPECT_LE(settled_thread_count(), threads + kThreadSlack);
  EXPECT_LE(resident_bytes(), memory + kMemorySlackBytes);
  EXPECT_EQ(log().dump(), lines) << "a pass that finds nothing new logs nothing";
  // The addresses that gave way to a tracker already connected did not fail.
  EXPECT_EQ(log().count("Local browser failed"), 0u) << log().dump();
  eyetrackerbrowser_set_pass_wait_ms(0);
}

}  // namespace
}  // namespace kavri_test
