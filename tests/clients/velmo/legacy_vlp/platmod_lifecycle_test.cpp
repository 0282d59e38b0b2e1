// The legacy platform module's instance and lifecycle against the simulated
// tracker: creation checks, versions and handles, a start that reports the
// device once, the start's failures, reconnection, a stop that leaves
// nothing behind, the UUID text and the failure line. No local service runs
// in these namespaces: every start tries it three times and goes on.
#include <algorithm>
#include <cstring>
#include <string>

#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"
#include "tests/support/descriptors.h"

namespace kavri_test {
namespace {

// "<file>(<line>)<rest>" with a decimal line number.
bool failure_line(const std::string& text, const std::string& file, const std::string& rest) {
  // The text must open with the file name and its bracket; with "platmod_legacy_vlp(12)..." the
  // scan below starts at index 19 and stops at 21, on the closing bracket.
  if (text.compare(0, file.size() + 1, file + "(") != 0) return false;
  size_t i = file.size() + 1;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // At least one digit is required, and the comparison runs to the end of the text, so nothing may
  // follow the expected rest.
  return i > digits && text.compare(i, std::string::npos, ")" + rest) == 0;
}

// A text of the shape given, where 'x' stands for a lower-case hex digit and
// every other character for itself.
bool shaped(const std::string& text, const std::string& shape) {
  // Equal lengths are settled first, which keeps shape[i] in range in the loop.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
    if (shape[i] == 'x' ? !hex : text[i] != shape[i]) return false;
  }
  return true;
}

// The version and handle queries are given a null module: they need no instance.
TEST_F(PlatmodTest, VersionsHandlesAndCreationChecks) {
  EXPECT_EQ(platmod_get_api_version(), 60);
  char version[256];
  EXPECT_EQ(platmod_get_build_version(nullptr, version), PLATMOD_ERROR_NO_ERROR);
  EXPECT_STREQ(version, "Legacy VLP (4.24.0/33)");
  EXPECT_EQ(platmod_get_invalid_device_handle(nullptr), UINT64_MAX);
  EXPECT_TRUE(platmod_is_valid_device_handle(nullptr, 0));
  EXPECT_FALSE(platmod_is_valid_device_handle(nullptr, 1));
  EXPECT_FALSE(platmod_is_valid_device_handle(nullptr, UINT64_MAX));

  // The longest URL accepted and the first one refused.
  const std::string url255(255, 'u'), url256(256, 'u');
  platmod_create_params_t p = params(url255);
  // Each refused call below spoils one thing in an otherwise valid set and the next restores it,
  // so a refusal can only come from that one thing.
  p.storage_size = platmod_block_size - 1;
  EXPECT_EQ(platmod_create(&module_, &p), PLATMOD_ERROR_INVALID_PARAMETER);
  p.storage_size = platmod_block_size;
  EXPECT_EQ(platmod_create(nullptr, &p), PLATMOD_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(platmod_create(&module_, nullptr), PLATMOD_ERROR_INVALID_PARAMETER);
  p.url = url256.c_str();
  EXPECT_EQ(platmod_create(&module_, &p), PLATMOD_ERROR_INVALID_PARAMETER);
  p.url = nullptr;
  EXPECT_EQ(platmod_create(&module_, &p), PLATMOD_ERROR_INVALID_PARAMETER);
  p.url = url255.c_str();
  // Filled with a non-zero pattern so that a zero found afterwards must have been written by the
  // creation, not left over from the vector's own zeroed memory.
  memset(storage_.data(), 0xa5, platmod_block_size);
  ASSERT_EQ(platmod_create(&module_, &p), PLATMOD_ERROR_NO_ERROR);
  // The module is built in place, so storage_ has to outlive it.
  EXPECT_EQ(static_cast<void*>(module_), static_cast<void*>(storage_.data()));
  EXPECT_EQ(std::string(module_->url), url255);
  // Creation opens no connection, which is why a URL that is only a run of letters passes.
  EXPECT_EQ(module_->tracker, nullptr);
  EXPECT_EQ(module_->spare[sizeof module_->spare - 1], 0);
}

TEST_F(PlatmodTest, StartReportsTheDeviceOnceBeforeItReturns) {
  // Only keys 0, 3 and 4 are answered here; the text at offset 1408 below has no answer and must
  // come out empty.
  ASSERT_TRUE(peer_.set_answer(kProperties, 0,
                               LegacyPayload().key_value(0, "class").key_value(3, "third").key_value(4, "fourth")));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(reports_, 1);
  EXPECT_TRUE(reported_inside_start_);
  // The field starts at 1, so 0 shows that the callback wrote it.
  EXPECT_EQ(reported_handle_, 0u);
  const platmod_device_list_changed_data_t& r = *record_;
  EXPECT_EQ(r.change, 0u);
  EXPECT_EQ(r.firmware_upgrading, 0u);
  EXPECT_STREQ(r.device_id, "00000000-1111-4222-8333-444444444444");
  EXPECT_EQ(r.capabilities_present, 1u);
  EXPECT_EQ(r.device_information_present, 1u);
  // Read by fixed byte offsets rather than by member, so a change in the record's layout fails
  // here.
  const char* info = reinterpret_cast<const char*>(&r.device_information);
  EXPECT_STREQ(info + 0, "SIM-0001");
  EXPECT_STREQ(info + 256, "simulated");
  EXPECT_STREQ(info + 512, "gen 1");
  EXPECT_STREQ(info + 768, "1.2.3");
  EXPECT_STREQ(info + 1024, "");
  EXPECT_STREQ(info + 1152, "class");
  EXPECT_STREQ(info + 1408, "");
  EXPECT_STREQ(info + 1920, "third");
  EXPECT_STREQ(info + 2048, "fourth");
  // The peer's mounting: 1, 0.5, 1.5, (0, 0, 0), (0, 1, 0), bit for bit.
  EXPECT_EQ(r.geometry_mounting_present, 1u);
  float words[9];
  // The record keeps raw words. They are copied into floats to compare the values, while word 0 is
  // an integer and is compared as stored. Words 3 to 5 and 6 to 8 are the two triples, so the 1 of
  // (0, 1, 0) is word 7.
  memcpy(words, r.geometry_mounting, sizeof words);
  EXPECT_EQ(r.geometry_mounting[0], 1u);
  EXPECT_EQ(words[1], 0.5f);
  EXPECT_EQ(words[2], 1.5f);
  EXPECT_EQ(words[7], 1.0f);
  // Without a local service: three attempts, one informational line (the
  // service is optional), and no head pose.
  EXPECT_EQ(module_->services_up, 0);
  EXPECT_TRUE(logged("No local device-engine service for "));
  // The missing service must not be logged as a failure of the start.
  EXPECT_FALSE(logged("in function \"platmod_start\""));
  for (uint32_t i = 0; i < r.streams.count; ++i) EXPECT_NE(r.streams.values[i], PLATMOD_STREAM_HEAD_POSE);
}

TEST_F(PlatmodTest, FailureLinesHaveTheEngineForm) {
  // Stopped before the module exists, so the start finds no tracker at its URL.
  peer_.stop();
  ASSERT_EQ(create(peer_.url()), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(start(), PLATMOD_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(reports_, 0);
  bool found = false;
  for (const ApiLogLine& l : capture_.lines())
    found = found || failure_line(l.text, "platmod_legacy_vlp",
                                  ": error \"PLATMOD_ERROR_CONNECTION_FAILED\" (00000007) in function \"platmod_start\"");
  EXPECT_TRUE(found);

  // Codes outside each table get the table's fallback name.
  kavri_platmod::log_platmod_error(module_, static_cast<platmod_error_t>(99), "f", 1);
  // The last argument becomes the number in brackets, and the code is printed in hexadecimal even
  // when its name is a fallback: 99 gives 00000063, 42 gives 0000002a and 77 gives 0000004d.
  kavri_platmod::log_tracker_error(module_, static_cast<tracker_error_t>(42), "g", 2);
  kavri_platmod::log_kavri_error(module_, static_cast<kavri_error_t>(77), "h", 3);
  EXPECT_TRUE(logged("platmod_legacy_vlp(1): error \"PLATMOD_ERROR_INTERNAL\" (00000063) in function \"f\""));
  EXPECT_TRUE(logged("platmod_legacy_vlp(2): error \"Undefined tracker error (0x2a).\" (0000002a) in function \"g\""));
  EXPECT_TRUE(logged("platmod_legacy_vlp(3): error \"KAVRI_ERROR_INTERNAL\" (0000004d) in function \"h\""));

  // The tracker's lines keep levels 1 to 4; any other becomes an error.
  capture_.clear();
  // The capture was cleared just before, so the two calls must account for exactly two lines.
  kavri_platmod::platmod_tracker_log(LOGGING_LEVEL_TRACE, module_, "legacy-tracker", "trace", {}, nullptr);
  kavri_platmod::platmod_tracker_log(static_cast<logging_level>(7), module_, "legacy-tracker", "seven", {}, nullptr);
  const std::vector<ApiLogLine> lines = capture_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, KAVRI_LOG_LEVEL_TRACE);
  EXPECT_EQ(lines[0].text, "trace");
  EXPECT_EQ(lines[1].level, KAVRI_LOG_LEVEL_ERROR);
}

TEST_F(PlatmodTest, StartWithoutLogFunctionGivesInvalidParameterWithoutALine) {
  ASSERT_EQ(create(peer_.url()), PLATMOD_ERROR_NO_ERROR);
  // Called directly because the fixture's start() supplies a log function. started_ stays false,
  // so TearDown only destroys the module.
  EXPECT_EQ(platmod_start(module_, nullptr, nullptr, platmod_logging_t{}), PLATMOD_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(capture_.lines().empty());
  // The refusal comes before the tracker is contacted at all.
  EXPECT_TRUE(peer_.events().empty());
}

struct StartCase {
  const char* name;
  // Runs on a peer that is already started, before the module connects to it.
  std::function<void(LegacyTrackerPeer&)> script;
  platmod_error_t expected;
  const char* line;  // a part of a logged line, or null
};

TEST_F(PlatmodTest, ConnectionStepsDecideTheStart) {
  // The limit from both sides: twenty stream types still start, twenty-one fail. The scripts
  // capture these vectors by reference, so they must live as long as the table is used.
  std::vector<tracker_stream_id_t> twenty(20, 1), twenty_one(21, 1);
  const StartCase cases[] = {
      {"twenty stream types", [&](LegacyTrackerPeer& p) { p.set_answer(kStreamTypes, 0, stream_types_payload(twenty)); },
       PLATMOD_ERROR_NO_ERROR, nullptr},
      {"twenty-one stream types",
       [&](LegacyTrackerPeer& p) { p.set_answer(kStreamTypes, 0, stream_types_payload(twenty_one)); },
       PLATMOD_ERROR_INTERNAL, "PLATMOD_ERROR_INTERNAL"},
      {"device information refused", [](LegacyTrackerPeer& p) { p.set_answer(kDeviceInfo, kRefused); },
       PLATMOD_ERROR_INTERNAL, "in function \"setup_device_info\""},
      {"time sync refused",
       [](LegacyTrackerPeer& p) { p.timesync_fault({LegacyTimesyncFaultAction::refuse, 1, 0, 0}); },
       PLATMOD_ERROR_NO_ERROR, nullptr},
      {"time sync silent",
       [](LegacyTrackerPeer& p) { p.timesync_fault({LegacyTimesyncFaultAction::silence, 3, 0, 0}); },
       PLATMOD_ERROR_CONNECTION_FAILED, "PLATMOD_ERROR_CONNECTION_FAILED"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    // A peer for each case, so that a fault or answer scripted for one cannot reach the next.
    const auto peer = fresh_peer();
    c.script(*peer);
    ASSERT_EQ(create(peer->url()), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(start(), c.expected);
    // A failed start must not report a device.
    EXPECT_EQ(reports_, c.expected == PLATMOD_ERROR_NO_ERROR ? 1 : 0);
    if (c.line) {
      EXPECT_TRUE(logged(c.line));
    }
    // Destroys the module while its peer still lives and frees storage_ for the next creation.
    stop();
    // stop() leaves the report count alone, so it is cleared here for the next case.
    reports_ = 0;
  }
}

TEST_F(PlatmodTest, ReconnectRereadsTheCacheAndFailsWithoutTracker) {
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  // The baseline for the faults text, which the tracker only gains after its restart below.
  EXPECT_EQ(module_->faults_present, 0);
  // Kept to show that transaction ids go on rising across a reconnection instead of starting
  // again.
  const uint32_t last_id = peer_.requests().back().transaction_id;
  // The service's stream slots go with the connection; the device engine's
  // are restarted on the new one.
  const auto any_callback = reinterpret_cast<void (*)()>(+[] {});
  // The callback only marks a slot as taken. It has the wrong signature and must not be called,
  // which holds here because no gaze is scripted and nothing pumps the module.
  module_->slots[PLATMOD_SLOT_GAZE_POINT] = {any_callback, nullptr};
  module_->slots[PLATMOD_SLOT_RAW_GAZE] = {any_callback, nullptr};
  // Matches the one device-engine gaze slot filled by hand; the reconnection must leave it at 1,
  // neither dropped nor counted twice.
  module_->gaze_start_count = 1;
  ASSERT_TRUE(peer_.restart());
  ASSERT_TRUE(peer_.set_device_value(3200, LegacyPayload().text("overheated")));
  EXPECT_EQ(platmod_reconnect(module_), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(module_->faults_present, 1);
  EXPECT_STREQ(module_->faults, "overheated");
  // Zero stands for none found; if the restarted peer saw no request, the comparison below fails.
  uint32_t first_after_restart = 0;
  for (const LegacyPeerEvent& request : peer_.requests())
    if (request.instance == 1 && first_after_restart == 0) first_after_restart = request.transaction_id;
  EXPECT_GT(first_after_restart, last_id);
  EXPECT_EQ(module_->slots[PLATMOD_SLOT_GAZE_POINT].callback, nullptr);
  EXPECT_NE(module_->slots[PLATMOD_SLOT_RAW_GAZE].callback, nullptr);
  EXPECT_EQ(module_->gaze_start_count, 1);
  EXPECT_EQ(module_->warm_up, 25);
  // An occupied slot alone does not prove the stream runs, so the restarted peer must also have
  // received the gaze subscription request.
  bool gaze_subscribed = false;
  for (const LegacyPeerEvent& request : peer_.requests())
    gaze_subscribed = gaze_subscribed || (request.instance == 1 && request.message_id == 1220);
  EXPECT_TRUE(gaze_subscribed);
  // One report from the start and one from the reconnection.
  EXPECT_EQ(reports_, 2) << "the reconnection reports what it learned";
  EXPECT_EQ(reported_handle_, 0u);
  const uint32_t* gettable = record_->property_get.values;
  EXPECT_NE(std::find(gettable, gettable + record_->property_get.count, PLATMOD_PROPERTY_FAULTS),
            gettable + record_->property_get.count)
      << "faults read at this connection are listed";

  // With no tracker to reach, the reconnection must fail and log a line under its own name.
  peer_.stop();
  EXPECT_EQ(platmod_reconnect(module_), PLATMOD_ERROR_CONNECTION_FAILED);
  EXPECT_TRUE(logged("in function \"platmod_reconnect\""));
}

TEST_F(PlatmodTest, StopLeavesNoAllocationAndNoDescriptor) {
  const size_t live = capture_.allocator.live();
  // Counted with the fixture's peer already running, so its standing descriptors are in both
  // counts.
  const int descriptors = open_descriptor_count();
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  // A frame buffer, an image collection and a custom entry still queued.
  const tracker_image_t image{1, 8, 2, 2, 4};
  const uint8_t pixels[4] = {1, 2, 3, 4};
  // Handed straight to the module's receivers. No pump runs, so the entries are still queued when
  // the module stops.
  EXPECT_EQ(kavri_platmod::receive_image_tracker(module_, &image, pixels), 1);
  const tracker_custom_data_t custom{0, 4, pixels};
  EXPECT_EQ(kavri_platmod::receive_custom_data_tracker(module_, &custom), 1);
  // Makes sure there is something to free; otherwise the equal counts below would prove little.
  EXPECT_GT(capture_.allocator.live(), live);
  // Both stops and destroys the module, so the counts that follow cover its whole life.
  stop();
  EXPECT_EQ(capture_.allocator.live(), live);
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST(PlatmodUuid, ReadsTheKernelsTextOrBuildsOneOfTheSameShape) {
  char text[128];
  EXPECT_EQ(platmod_get_uuid(text, sizeof text), 1);
  EXPECT_EQ(strlen(text), 36u);
  EXPECT_TRUE(shaped(text, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")) << text;

  // A buffer of 36 bytes is too short for the kernel's text: the fallback,
  // cut to 35 characters by the room there is.
  char fallback[36];
  // 36 bytes hold 35 characters and the terminator, so the last hex digit is lost.
  EXPECT_EQ(platmod_get_uuid(fallback, sizeof fallback), 1);
  const std::string shape(fallback);
  // Fatal checks, since the substring and the number conversion below would throw on a text that
  // is too short or not hexadecimal.
  ASSERT_EQ(shape.size(), 35u);
  ASSERT_TRUE(shaped(shape, "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxx")) << shape;
  // The fourth group starts at 19, after groups of 8, 4 and 4 digits and three dashes. A random
  // UUID has 10 as the top two bits of this group, so its first digit is 8, 9, a or b and the
  // value lies from 0x8000 to 0xbfff.
  const unsigned fourth = std::stoul(shape.substr(19, 4), nullptr, 16);
  EXPECT_GE(fourth, 0x8000u);
  EXPECT_LE(fourth, 0xbfffu);
}

}  // namespace
}  // namespace kavri_test
