// The diagnostics package of a legacy tracker (full library), against the
// simulated legacy tracker: it offers no logs or images, so the package is
// its own diagnostics data, fetched with the image dump first when the
// selector asks for it; a "QV501" tracker has its gaze stream running while
// the data are collected.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kavri/kavri_research.h"
#include "tests/peers/legacy_tracker_peer.h"
#include "tests/peers/legacy_tracker_peer/tracker_scripts.h"

namespace kavri_test {
namespace {

constexpr uint32_t kStreamTypes = 1200, kStreamColumns = 1210, kSubscribe = 1220, kUnsubscribe = 1230,
                   kDeviceInfo = 1420, kDump = 1500, kData = 1510;

// One gaze stream type with three columns, and the tracker's identity.
bool script_tracker(LegacyTrackerPeer& peer, const std::string& serial_number) {
  return peer.set_answer(kStreamTypes, 0, stream_types_payload({1})) &&
         peer.set_answer(kStreamColumns, 0, stream_columns_payload({1, 2, 3})) &&
         peer.set_answer(kDeviceInfo, 0, device_info_payload(serial_number, "gen"));
}

class LegacyDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK); }
  void TearDown() override {
    if (kavri_orv_initialized) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
  }
  KavriOrvEyeTracker* connect(const std::string& serial_number) {
    if (!script_tracker(peer, serial_number) || !peer.set_answer(kData, 0, LegacyPayload().blob(block)) ||
        !peer.start())
      return nullptr;
    KavriOrvEyeTracker* tracker = nullptr;
    EXPECT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
    return tracker;
  }
  // The message ids the tracker was asked for, in order, among `wanted`.
  std::vector<uint32_t> asked(std::initializer_list<uint32_t> wanted) {
    std::vector<uint32_t> ids;
    for (const LegacyPeerEvent& event : peer.requests())
      if (std::find(wanted.begin(), wanted.end(), event.message_id) != wanted.end()) ids.push_back(event.message_id);
    return ids;
  }
  const LegacyPeerEvent* request_of(uint32_t message_id) {
    events = peer.requests();
    for (const LegacyPeerEvent& event : events)
      if (event.message_id == message_id) return &event;
    return nullptr;
  }

  const std::vector<uint8_t> block = [] {
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 3);
    return bytes;
  }();
  LegacyTrackerPeer peer;
  std::vector<LegacyPeerEvent> events;
};

TEST_F(LegacyDiagnostics, TheDumpComesFirstWhenTheSelectorAsksAndThePackageIsTheDataBlock) {
  KavriOrvEyeTracker* tracker = connect("LEGACY-1");
  ASSERT_NE(tracker, nullptr) << peer.error();
  peer.clear_events();

  std::vector<unsigned char> buffer(4096);
  KavriOrvDiagnosticsPackage record{7, -8, 2, buffer.data(), buffer.size(), 0};
  ASSERT_EQ(kavri_research_get_diagnostics_package(tracker, &record), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(record.size, block.size());
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 200), block) << "unscrambled, without header";
  EXPECT_EQ(asked({kDump, kData}), (std::vector<uint32_t>{kDump, kData}));
  ASSERT_NE(request_of(kDump), nullptr);
  EXPECT_EQ(request_of(kDump)->bytes, LegacyPayload().u32(7).u32(static_cast<uint32_t>(-8)).bytes());
  EXPECT_EQ(request_of(kData)->bytes, LegacyPayload().u32(2).bytes());

  peer.clear_events();
  record = {7, -8, 0, buffer.data(), buffer.size(), 0};
  ASSERT_EQ(kavri_research_get_diagnostics_package(tracker, &record), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(asked({kDump, kData}), (std::vector<uint32_t>{kData})) << "selector 0: the data alone";
  ASSERT_NE(request_of(kData), nullptr);
  EXPECT_EQ(request_of(kData)->bytes, LegacyPayload().u32(0).bytes());
  EXPECT_TRUE(asked({kSubscribe, kUnsubscribe}).empty()) << "no gaze stream for other trackers";
}

TEST_F(LegacyDiagnostics, AQv501TrackerHasItsGazeStreamDuringTheCollection) {
  KavriOrvEyeTracker* tracker = connect("QV501-0042");
  ASSERT_NE(tracker, nullptr) << peer.error();
  peer.clear_events();

  KavriOrvDiagnosticsPackage record{1, 2, 0, nullptr, 0, 0};
  ASSERT_EQ(kavri_research_get_diagnostics_package(tracker, &record), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(record.size, block.size());
  ASSERT_TRUE(peer.wait_for([&](const std::vector<LegacyPeerEvent>&) { return !asked({kUnsubscribe}).empty(); }))
      << "the gaze stream stops after the collection";
  EXPECT_EQ(asked({kSubscribe, kData, kUnsubscribe}), (std::vector<uint32_t>{kSubscribe, kData, kUnsubscribe}));
  // The package kept by the size query is handed over without the tracker,
  // and with no gaze stream.
  peer.clear_events();
  std::vector<unsigned char> buffer(block.size());
  record = {1, 2, 0, buffer.data(), buffer.size(), record.size};
  ASSERT_EQ(kavri_research_get_diagnostics_package(tracker, &record), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), block);
  EXPECT_TRUE(asked({kSubscribe, kData, kUnsubscribe}).empty());
}

}  // namespace
}  // namespace kavri_test
