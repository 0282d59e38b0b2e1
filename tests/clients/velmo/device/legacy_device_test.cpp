// A device on a legacy tracker: the legacy runtime hosts the legacy module
// in the embedded service, and the device connects to the service in
// process; the simulated tracker runs as its own process.
#include <cstring>
#include <string>
#include <vector>

#include "clients/velmo/src/core/internal_device.h"
#include "clients/velmo/src/core/legacy_runtime.h"
#include "kavri/kavri_device.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"
#include "tests/peers/legacy_tracker_peer.h"
#include "tests/support/descriptors.h"

namespace {

using kavri_test::ApiLogCapture;
using kavri_test::LegacyTrackerPeer;

// Joins the captured lines as level, space, text, one per row, so that a failed expectation can
// print what the library logged up to that point.
std::string log_text(const ApiLogCapture& capture) {
  std::string text;
  for (const auto& line : capture.lines()) text += std::to_string(line.level) + " " + line.text + "\n";
  return text;
}

// Both ways to reach a legacy tracker: its local socket and TCP.
class LegacyDeviceUrls : public ::testing::TestWithParam<bool> {};
// The bool is the whole parameter: false gives the instance named kavri_vlp on the local socket,
// true the one named qev_tcp. GoogleTest needs these names to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Urls, LegacyDeviceUrls, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "qev_tcp" : "kavri_vlp");
                         });

// Runs create, read and destroy once per transport, then compares live allocations and open
// descriptors with the counts taken before creation.
TEST_P(LegacyDeviceUrls, ReadTheTrackersInformationThroughTheServicesConnectResponse) {
  const bool tcp = GetParam();
  ApiLogCapture capture;
  ASSERT_NE(capture.api, nullptr);
  // Taken once the capture exists and before the device does, so what the capture itself holds
  // does not count as a leak.
  const size_t baseline = capture.allocator.live();
  LegacyTrackerPeer peer;
  // The transport is chosen before start(), and the URL further down must match it.
  peer.listen_on_tcp(tcp);
  // A gaze stream and the tracker's own information.
  ASSERT_TRUE(peer.set_answer(kavri_test::kStreamTypes, 0, kavri_test::stream_types_payload({1})));
  ASSERT_TRUE(peer.set_answer(kavri_test::kStreamColumns, 0, kavri_test::stream_columns_payload({1, 2, 3})));
  ASSERT_TRUE(peer.set_answer(kavri_test::kDeviceInfo, 0, kavri_test::device_info_payload("LT-7", "gen 9")));
  ASSERT_TRUE(peer.start()) << peer.error();
  // Counted after the tracker has started, so descriptors the peer keeps open are on both sides of
  // the final comparison.
  const int descriptors = kavri_test::open_descriptor_count();

  kavri_device_t* device = nullptr;
  const std::string url = tcp ? peer.tcp_url() : peer.url();
  ASSERT_EQ(kavri_device_create(capture.api, url.c_str(), KAVRI_FIELD_OF_USE_INTERACTIVE, &device),
            KAVRI_ERROR_NO_ERROR)
      << log_text(capture);
  // The device speaks PRP to its own embedded service: the scheme and a UUID.
  const std::string runtime_url = device->client->config.url;
  // rfind with position 0 can match only at the start, which makes this a prefix test. The 36 in
  // the next check is a UUID's text length: 32 hex digits and 4 hyphens.
  EXPECT_EQ(runtime_url.rfind("prp-embedded://", 0), 0u) << runtime_url;
  EXPECT_EQ(runtime_url.size(), std::strlen("prp-embedded://") + 36) << runtime_url;
  kavri_device_info_t info{};
  ASSERT_EQ(kavri_get_device_info(device, &info), KAVRI_ERROR_NO_ERROR);
  // Only the serial number and the generation are chosen by this test's script; the other expected
  // strings are not among the arguments it passes.
  EXPECT_STREQ(info.serial_number, "LT-7");
  EXPECT_STREQ(info.model, "model");
  EXPECT_STREQ(info.generation, "gen 9");
  EXPECT_STREQ(info.firmware_version, "1.2.3");
  EXPECT_STREQ(info.runtime_build_version, "Legacy VLP (4.24.0/33)");

  // Destruction has to come before the two counts, which are equal only once everything the device
  // held is released.
  EXPECT_EQ(kavri_device_destroy(device), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(capture.allocator.live(), baseline) << "module, service and device released";
  EXPECT_EQ(kavri_test::open_descriptor_count(), descriptors);
}

TEST(LegacyDevice, WithoutATrackerCreationFailsAndLeavesNothing) {
  ApiLogCapture capture;
  ASSERT_NE(capture.api, nullptr);
  const size_t baseline = capture.allocator.live();
  const int descriptors = kavri_test::open_descriptor_count();
  // The peer is never started, yet its URL is well formed, so creation gets as far as trying to
  // connect.
  LegacyTrackerPeer absent;  // a fresh id that nothing listens on

  kavri_device_t* device = nullptr;
  EXPECT_EQ(kavri_device_create(capture.api, absent.url().c_str(), KAVRI_FIELD_OF_USE_INTERACTIVE, &device),
            KAVRI_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(capture.allocator.live(), baseline);
  EXPECT_EQ(kavri_test::open_descriptor_count(), descriptors);
}

// The tracker is up and scripted here, so the failure comes from the allocator and not from an
// absent peer.
TEST(LegacyDevice, WithoutRoomForTheModuleCreationFailsAndLeavesNothing) {
  ApiLogCapture capture;
  ASSERT_NE(capture.api, nullptr);
  LegacyTrackerPeer peer;
  ASSERT_TRUE(peer.set_answer(kavri_test::kStreamTypes, 0, kavri_test::stream_types_payload({1})));
  ASSERT_TRUE(peer.set_answer(kavri_test::kStreamColumns, 0, kavri_test::stream_columns_payload({1, 2, 3})));
  ASSERT_TRUE(peer.start()) << peer.error();
  const size_t baseline = capture.allocator.live();
  // Set after the baseline and just before creation: one allocation succeeds and the next one
  // fails.
  capture.allocator.fail_after(1);  // the device's block, not the module's

  kavri_device_t* device = nullptr;
  // The failed allocation surfaces as a connection failure, the same code as for an absent
  // tracker; the empty request list below tells the two apart.
  EXPECT_EQ(kavri_device_create(capture.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_INTERACTIVE, &device),
            KAVRI_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(capture.allocator.live(), baseline);
  EXPECT_EQ(peer.requests().size(), 0u) << "no module, no tracker connection\n" << log_text(capture);
}

// The service's failures reach the application as errors; its warnings,
// information and detail do not.
TEST(LegacyDevice, TheServicesLogPassesFailuresOnly) {
  std::vector<kavri_test::ApiLogLine> lines;
  // The lambda captures nothing, so it converts to a plain function pointer; the vector reaches it
  // through the context pointer.
  const kavri_custom_log_t record{&lines, [](void* context, kavri_log_level_t level, const char* text) {
                                    static_cast<std::vector<kavri_test::ApiLogLine>*>(context)->push_back({level, text});
                                  }};
  // The last case, 4, lies outside the four named levels: an unknown level is passed on as an
  // error instead of being dropped.
  const struct {
    pris_log_level_t level;
    bool passed;
  } cases[] = {{PRIS_LOG_LEVEL_ERROR, true},
               {PRIS_LOG_LEVEL_WARNING, false},
               {PRIS_LOG_LEVEL_INFO, false},
               {PRIS_LOG_LEVEL_DEBUG, false},
               {static_cast<pris_log_level_t>(4), true}};
  for (const auto& c : cases) {
    // Each case starts empty, so the size is 1 or 0 for this call alone.
    lines.clear();
    pris_log(const_cast<kavri_custom_log_t*>(&record), c.level, "service line");
    // An assertion and not an expectation, because lines[0] is read next and must exist.
    ASSERT_EQ(lines.size(), c.passed ? 1u : 0u) << c.level;
    if (c.passed) {
      EXPECT_EQ(lines[0].level, KAVRI_LOG_LEVEL_ERROR);
      EXPECT_EQ(lines[0].text, "service line");
    }
  }
  // Without a record there is nowhere to write; the call only has to return.
  pris_log(nullptr, PRIS_LOG_LEVEL_ERROR, "no record");
}

}  // namespace
