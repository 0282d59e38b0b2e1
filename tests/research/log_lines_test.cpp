// What a run logs through the research interface against the PRP service
// peer: nothing at error level when every step succeeds, a lost tracker's
// repeated failures counted instead of repeated, and a URL that cannot work
// named with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "kavri/kavri_research.h"
#include "research/kavri_orv_internal.h"
#include "tests/research/log_lines.h"
#include "tests/research/tracker_fixture.h"
#include "tests/support/unique_names.h"

namespace kavri_test {
namespace {

class LogLinesTest : public ::testing::Test {
 protected:
  // The tracker is the one the test asks for by its URL, never the local
  // browser's: its lines say so.
  void SetUp() override { ASSERT_TRUE(initialize_with_one_browser_pass()); }
  void TearDown() override {
    if (kavri_orv_is_initialized()) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
    eyetrackerbrowser_set_pass_wait_ms(0);
  }

  // A tracker with gaze, subscribed to gaze and notifications, its
  // information read.
  KavriResearchEyeTracker* connect_and_subscribe() {
    prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
    device.streams[device.stream_count++] = PRP_STREAM_ENUM_ADVANCED_GAZE;
    if (!peer_.set_connect_response(device) || !peer_.start()) return nullptr;
    KavriResearchEyeTracker* tracker = nullptr;
    EXPECT_EQ(kavri_research_get_eyetracker(peer_.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
    if (!tracker) return nullptr;
    for (auto getter : {kavri_research_get_serial_number, kavri_research_get_model, kavri_research_get_device_name,
                        kavri_research_get_firmware_version}) {
      char* text = nullptr;
      EXPECT_EQ(getter(tracker, &text), KAVRI_ORV_STATUS_OK);
      kavri_research_free_string(text);
    }
    EXPECT_EQ(kavri_research_subscribe_to_gaze_data(tracker, Records<KavriResearchGazeData>::callback, &gaze_),
              KAVRI_ORV_STATUS_OK);
    EXPECT_EQ(kavri_research_subscribe_to_notifications(tracker, Records<KavriOrvNotification>::callback, &notes_),
              KAVRI_ORV_STATUS_OK);
    return tracker;
  }

  PrpServicePeer peer_;
  Records<KavriResearchGazeData> gaze_;
  Records<KavriOrvNotification> notes_;
};

TEST_F(LogLinesTest, ARunWhereEveryStepSucceedsLogsNoError) {
  LogLines log;
  KavriResearchEyeTracker* tracker = connect_and_subscribe();
  ASSERT_NE(tracker, nullptr);
  ASSERT_TRUE(log.wait_for("Successfully connected to"));
  // Settled: the clock is being synchronised.
  ASSERT_TRUE(peer_.wait_for_requests(2, PrpChannel::timesync));
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, Records<KavriResearchGazeData>::callback),
            KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(kavri_research_unsubscribe_from_notifications(tracker, Records<KavriOrvNotification>::callback),
            KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  EXPECT_TRUE(log.errors().empty()) << LogLines::dump(log.errors());
}

// While the tracker is away, each failure of the library's rounds (the
// stream pump's passes, the checks and teardown on its task thread) goes out
// once and then at most once a second with its count; the loss and the
// return are said once each. The moment it goes, each operation under way
// fails once in its own words; after that first second, the log stays quiet.
TEST_F(LogLinesTest, ALostTrackerSaysSoOnceAndCountsItsRepeatedFailures) {
  constexpr auto kAway = std::chrono::seconds(4);
  LogLines log;
  KavriResearchEyeTracker* tracker = connect_and_subscribe();
  ASSERT_NE(tracker, nullptr);
  ASSERT_TRUE(log.wait_for("Successfully connected to"));
  ASSERT_TRUE(peer_.wait_for_requests(1, PrpChannel::timesync));
  const size_t before = log.all().size();

  const auto gone = std::chrono::steady_clock::now();
  peer_.stop();
  ASSERT_TRUE(log.wait_for("Connection to eye tracker lost"));
  // The time away is what the rate is measured over, not a wait for a result.
  std::this_thread::sleep_until(gone + kAway);
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer_.start());
  // Asked for again, as an application would: the address is seen again.
  KavriResearchEyeTracker* again = nullptr;
  EXPECT_EQ(kavri_research_get_eyetracker(peer_.url().c_str(), &again), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(again, tracker);
  ASSERT_TRUE(log.wait_for("Connection to eye tracker restored"));

  const std::vector<LoggedLine> lines = log.all();
  EXPECT_EQ(log.count("Connection to eye tracker lost"), 1u);
  EXPECT_EQ(log.count("Connection to eye tracker restored"), 1u);
  const double seconds_away = std::chrono::duration<double>(back - gone).count();
  size_t settled_lines = 0;
  std::map<std::string, size_t> same;
  for (size_t i = before; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    ++same[text.substr(0, text.find(" more since the last line)"))];
    if (lines[i].at >= gone + std::chrono::seconds(1) && lines[i].at < back) ++settled_lines;
  }
  EXPECT_LE(static_cast<double>(settled_lines), 5 * (seconds_away - 1)) << LogLines::dump(lines);
  // A repeat carries its count instead of coming again.
  for (const auto& [text, n] : same) EXPECT_LE(static_cast<double>(n), 1 + seconds_away) << text;
  EXPECT_GT(log.count("more since the last line)"), 0u) << "the repeats were counted";
}

// A URL that cannot work is named, with why, whatever else the layers below log.
TEST_F(LogLinesTest, AUrlThatCannotWorkIsNamedWithTheReason) {
  const std::string absent = "kavri-prp://" + unique_name("absent");
  const struct {
    std::string url;
    std::string why;
  } cases[] = {
      {"nothing-here://tracker", " is not a URL scheme this library serves"},
      {"kavri-zel-prp://tracker", " is not a URL scheme this library serves"},
      {absent, ": Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LogLines log;
    KavriResearchEyeTracker* tracker = nullptr;
    EXPECT_NE(kavri_research_get_eyetracker(c.url.c_str(), &tracker), KAVRI_ORV_STATUS_OK);
    const std::string expected = (c.why[0] == ':' ? "Failed to connect to " : "") + c.url + c.why;
    EXPECT_TRUE(log.wait_for(expected.c_str())) << LogLines::dump(log.all());
  }
}

}  // namespace
}  // namespace kavri_test
