// The tracker client against the legacy tracker peer, over real sockets:
// creation and negotiation, transaction ids, deadlines, what arrives while a
// request waits and on the pump path, response capture, and the log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/clients/velmo/legacy_vlp/tracker_fixture.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/descriptors.h"
#include "tests/support/golden.h"

namespace kavri_test {
namespace {

using namespace kavri_tracker;
using Clock = std::chrono::steady_clock;

// The cast truncates, so a wait of 99.9 ms reads as 99. A check that a deadline has passed can
// therefore not succeed early through rounding up.
int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// ---- Names, the failure log and the parser's hooks: no tracker needed.

TEST(TrackerErrors, NamesAndUnknownCodes) {
  // The position in this array is the numeric value of the code, so a new code has to be added at
  // its own index and the bound of the loop below raised with it.
  const char* names[] = {"TRACKER_ERROR_NO_ERROR",
                         "TRACKER_ERROR_INTERNAL",
                         "TRACKER_ERROR_NOT_SUPPORTED",
                         "TRACKER_ERROR_INVALID_PARAMETER",
                         "TRACKER_ERROR_CONNECTION_FAILED",
                         "TRACKER_ERROR_BUFFER_TOO_SMALL",
                         "TRACKER_ERROR_ALLOCATION_FAILED",
                         "TRACKER_ERROR_OPERATION_FAILED",
                         "TRACKER_ERROR_FIRMWARE_NO_RESPONSE",
                         "TRACKER_ERROR_BAD_STATE",
                         "TRACKER_ERROR_TOO_MANY_SUBSCRIBERS"};
  for (int code = 0; code <= 10; ++code)
    EXPECT_STREQ(tracker_string_from_error(static_cast<tracker_error_t>(code)), names[code]);
  // 11 is the first value past the table. Unknown codes are printed as unsigned 32-bit hex without
  // leading zeros, which is why -1 comes out as eight f digits.
  EXPECT_STREQ(tracker_string_from_error(static_cast<tracker_error_t>(11)), "Undefined tracker error (0xb).");
  EXPECT_STREQ(tracker_string_from_error(static_cast<tracker_error_t>(-1)), "Undefined tracker error (0xffffffff).");
}

TEST(TrackerErrors, FailureLogLine) {
  LogRecorder log;
  // Success writes no line but is still handed back. The function returns the code it was given in
  // both cases, so a caller can log and return in one statement.
  EXPECT_EQ(tracker_log_error(log.setup("tracker"), TRACKER_ERROR_NO_ERROR, "tracker", "connect", 12),
            TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(tracker_log_error(log.setup("tracker"), TRACKER_ERROR_FIRMWARE_NO_RESPONSE, "tracker",
                              "process_until_response", 321),
            TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
  ASSERT_EQ(log.size(), 1u);
  const LogEntry line = log.entries()[0];
  EXPECT_EQ(line.level, LOGGING_LEVEL_ERROR);
  // The text is put together from the code's name, the file with its line, the function argument
  // and the code as eight hex digits: 8 becomes 00000008.
  EXPECT_EQ(line.message, "TRACKER_ERROR_FIRMWARE_NO_RESPONSE in tracker(321), process_until_response (00000008)");
  EXPECT_EQ(line.tags, std::vector<std::string>{"tracker"});
  EXPECT_EQ(line.meta("FileName"), "tracker(321)");
  // The function argument reaches the message only. The metadata field holds "operator()" even
  // though "process_until_response" was passed.
  EXPECT_EQ(line.meta("Function"), "operator()");
}

// A zeroed tracker with only its route and allocator set: what the hooks read.
struct HookTracker {
  TrackerMemory memory;
  // Members are initialised in declaration order, so memory has to stay declared before this
  // pointer into it. No tracker_create or tracker_destroy runs on this object, so a test sets the
  // fields it needs by hand and gives back what the hooks allocate.
  tracker_t* tracker = static_cast<tracker_t*>(memory.get());
};

TEST(TrackerErrors, ParserLinesKeepTheirTextAndGoToTagVlp) {
  LogRecorder log;
  HookTracker hooks;
  hooks.tracker->logging = log.setup("tracker");
  // Each parser level is paired with the logging level expected for it. The last row passes 7, a
  // value that matches none of the three named levels, and expects it to be logged as an error
  // rather than dropped.
  const struct {
    vlp_parser_log_level_t given;
    logging_level logged;
  } cases[] = {{VLP_PARSER_LOG_ERROR, LOGGING_LEVEL_ERROR},
               {VLP_PARSER_LOG_WARNING, LOGGING_LEVEL_WARNING},
               {VLP_PARSER_LOG_TRACE, LOGGING_LEVEL_TRACE},
               {static_cast<vlp_parser_log_level_t>(7), LOGGING_LEVEL_ERROR}};
  for (const auto& c : cases) {
    // Clearing the throttles lets each case write its line. Without it the last case, which is
    // logged as an error like the first, would fall within the same second and be counted instead,
    // leaving fewer than the four lines expected.
    hooks.tracker->log_throttles = {};  // as on a fresh connection
    tracker_vlp_log(hooks.tracker, c.given, "vlp_parser.cpp(1): text");
  }
  ASSERT_EQ(log.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const LogEntry line = log.entries()[i];
    EXPECT_EQ(line.level, cases[i].logged) << i;
    EXPECT_EQ(line.message, "vlp_parser.cpp(1): text");
    EXPECT_EQ(line.tag, "tracker");
    EXPECT_EQ(line.tags, std::vector<std::string>{"vlp"});
    EXPECT_TRUE(line.metadata.empty());
  }
  // Lines a tracker makes the parser write again within the second are
  // counted, and the next line that is due says how many there were.
  for (int i = 0; i < 3; ++i) tracker_vlp_log(hooks.tracker, VLP_PARSER_LOG_ERROR, "vlp_parser.cpp(1): text");
  EXPECT_EQ(log.size(), 4u);
  // Setting the next due time to zero stands in for waiting. The following call is then due and
  // reports the three held back plus itself, hence "4 times".
  hooks.tracker->log_throttles.protocol_error.next_line_us = 0;  // the second has passed
  tracker_vlp_log(hooks.tracker, VLP_PARSER_LOG_ERROR, "vlp_parser.cpp(1): text");
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log.entries()[4].message, "vlp_parser.cpp(1): text, 4 times since the last line");
}

TEST(TrackerErrors, ParserKeepsOneReusableBlock) {
  CountingAllocator counter;
  HookTracker hooks;
  // The flag and the function table are set together so that the hooks allocate through the
  // counter, whose totals the rest of the test reads.
  hooks.tracker->custom_alloc_in_use = 1;
  hooks.tracker->alloc = {&counter, CountingAllocator::allocate, CountingAllocator::release};
  void* first = tracker_vlp_alloc(hooks.tracker, 100);
  ASSERT_NE(first, nullptr);
  // In use: a further block is an ordinary one, freed at its release.
  void* other = tracker_vlp_alloc(hooks.tracker, 50);
  tracker_vlp_free(hooks.tracker, other);
  // Two allocations so far, of 100 and 50 bytes. The release is that of the 50-byte block, which
  // was handed out while the reusable one was in use.
  EXPECT_EQ(counter.allocations(), 2u);
  EXPECT_EQ(counter.releases(), 1u);
  tracker_vlp_free(hooks.tracker, first);
  EXPECT_EQ(counter.releases(), 1u) << "the first block is parked, not freed";
  // 80 bytes fit in the parked block of 100, so the same pointer comes back and the allocation
  // count stays at 2.
  EXPECT_EQ(tracker_vlp_alloc(hooks.tracker, 80), first);
  EXPECT_EQ(counter.allocations(), 2u);
  tracker_vlp_free(hooks.tracker, first);
  // 200 bytes do not fit in the parked 100, so that block is released, the second release in all,
  // and the new one takes over as the reusable block with its size recorded.
  void* larger = tracker_vlp_alloc(hooks.tracker, 200);
  EXPECT_EQ(counter.releases(), 2u) << "the parked block is too small and goes";
  EXPECT_EQ(hooks.tracker->cached_block, larger);
  EXPECT_EQ(hooks.tracker->cached_block_size, 200u);
  tracker_vlp_free(hooks.tracker, larger);
  // Freeing the larger block parks it as well. Since no tracker_destroy runs here, the test has to
  // release it itself before the count of live blocks can reach zero.
  counter.release(&counter, hooks.tracker->parked_block);
  EXPECT_EQ(counter.live(), 0u);
}

TEST(TrackerErrors, ParseResultsMapToTrackerErrors) {
  // The index is the parse result, from 0 to 22, and the entries run two to a row: result 9 is the
  // second entry of the fifth row, NOT_SUPPORTED, and 17 is the second of the ninth, BAD_STATE.
  // Results without a closer match fall to INTERNAL.
  const tracker_error_t expected[] = {TRACKER_ERROR_NO_ERROR,          TRACKER_ERROR_INTERNAL,
                                      TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_INTERNAL,
                                      TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_INTERNAL,
                                      TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_INTERNAL,
                                      TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_NOT_SUPPORTED,
                                      TRACKER_ERROR_NOT_SUPPORTED,     TRACKER_ERROR_OPERATION_FAILED,
                                      TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_NOT_SUPPORTED,
                                      TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_NOT_SUPPORTED,
                                      TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_BAD_STATE,
                                      TRACKER_ERROR_INVALID_PARAMETER, TRACKER_ERROR_INTERNAL,
                                      TRACKER_ERROR_INTERNAL,          TRACKER_ERROR_TOO_MANY_SUBSCRIBERS,
                                      TRACKER_ERROR_INTERNAL};
  for (int result = 0; result <= 22; ++result) EXPECT_EQ(error_from_parse_result(result), expected[result]) << result;
}

// ---- The peer's packages are the protocol's own bytes.

TEST(LegacyPeerPackages, MatchTheGoldenPackages) {
  // The other tests answer the tracker with packages built by legacy_package, so their results
  // mean something only while that builder yields the same bytes as the stored packages.
  EXPECT_EQ(legacy_package(kPackageResponse, 9, kUnitInformation, 0,
                           LegacyPayload().text("SN1").text("M").text("G5").text("1.2.3")),
            golden("vlp/received/r1420_unit_information.frame"));
  EXPECT_EQ(legacy_package(kPackageResponse, 12, kConfigKeyGet, 0,
                           [] {
                             std::string value;
                             // The value repeats the digits 0 to 9 sixty times, which gives the
                             // 600 characters of the stored package.
                             for (int i = 0; i < 600; ++i) value += static_cast<char>('0' + i % 10);
                             return LegacyPayload().config_key_text("k", value);
                           }()),
            golden("vlp/received/r1310_config_key_600.frame"));
  // An error answer is a bare header.
  const std::vector<uint8_t> bad_state = legacy_package(kPackageResponse, 1, 1710, 0x20000508);
  // The header is 24 bytes, read here as six big-endian words. The first ends in the type letter
  // R, the second holds transaction id 1, the fourth message 1710 (0x06AE) and the fifth the error
  // word 0x20000508.
  const std::vector<uint8_t> header = {0, 0, 0,    'R',  0,    0, 0,    1,    0, 0, 0, 0,
                                       0, 0, 0x06, 0xAE, 0x20, 0, 0x05, 0x08, 0, 0, 0, 0};
  EXPECT_EQ(bad_state, header);
}

// ---- Creation over both kinds of URL.

class TrackerCreation : public TrackerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // The same parameter selects the listener here and the address in url(), so the two have to
    // agree on which value means TCP.
    peer_.listen_on_tcp(GetParam());
    TrackerTest::SetUp();
  }
  std::string url() const { return GetParam() ? peer_.tcp_url() : peer_.url(); }
};

// Each TEST_P of this suite runs twice, once per URL kind, and the suffix in the test name tells
// which of them failed.
INSTANTIATE_TEST_SUITE_P(Urls, TrackerCreation, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "qev_tcp" : "kavri_vlp"; });

TEST_P(TrackerCreation, ChecksItsArgumentsAndMemory) {
  tracker_config_t config = tracker_config(url());
  // One byte under the required size, to check the exact limit.
  TrackerMemory small(TRACKER_MEMORY_SIZE - 1);
  tracker_t* out = reinterpret_cast<tracker_t*>(&config);  // must stay untouched
  EXPECT_EQ(tracker_create(&out, &config, nullptr, log_.setup(), small.get(), small.size(), nullptr, nullptr),
            TRACKER_ERROR_BUFFER_TOO_SMALL);
  // The too-small buffer is reported before the output pointer is written, so it still holds the
  // marker value. By the end of the test it is null, because a later rejected call has cleared it.
  EXPECT_EQ(out, reinterpret_cast<tracker_t*>(&config));
  EXPECT_EQ(tracker_create(nullptr, &config, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(tracker_create(&out, nullptr, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(tracker_create(&out, &config, nullptr, log_.setup(), nullptr, memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_INVALID_PARAMETER);
  CountingAllocator counter;
  // An allocator needs both functions. One that can allocate but not free is refused as an invalid
  // parameter, before it is used.
  const tracker_custom_alloc_t without_free{&counter, CountingAllocator::allocate, nullptr};
  EXPECT_EQ(tracker_create(&out, &config, &without_free, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(out, nullptr);
  // Not one of the rejected calls got as far as sending a negotiation request.
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_P(TrackerCreation, ConnectsAndNegotiatesAndLeavesNothingOpen) {
  // Taken before creation, so that comparing it after tracker_destroy shows whether the tracker
  // gave back each descriptor it opened.
  const int descriptors = open_descriptor_count();
  CountingAllocator counter;
  const tracker_custom_alloc_t alloc{&counter, CountingAllocator::allocate, CountingAllocator::release};
  tracker_config_t config = tracker_config(url());
  tracker_t* tracker = nullptr;
  ASSERT_EQ(tracker_create(&tracker, &config, &alloc, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_NO_ERROR);
  // The tracker is built in place at the start of the caller's buffer, so that buffer has to
  // outlive the tracker.
  EXPECT_EQ(static_cast<void*>(tracker), memory_.get());
  uint32_t version = 0;
  EXPECT_EQ(tracker_get_protocol_version(tracker, &version), TRACKER_ERROR_NO_ERROR);
  // The high 16 bits are the major and the low 16 bits the minor version, so this is 1.8, the
  // newest of those offered.
  EXPECT_EQ(version, 0x00010008u);
  // The negotiation offered the nine versions, oldest first, under id 1.
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].transaction_id, 1u);
  EXPECT_EQ(requests[0].message_id, kNegotiation);
  EXPECT_EQ(requests[0].tcp, GetParam() ? 1u : 0u);
  // The length of 40 covers the four-byte count and nine versions of four bytes each (4 + 36). The
  // versions run from 1.0 to 1.8, each as two big-endian 16-bit halves.
  const std::vector<uint8_t> offered = {
      0x00, 0x00,                                            // payload prefix
      0x17, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x09,  // u32 array (23), length 40, count 9
      0,    1,    0,    0,    0,    1,    0,    1,    0,    1, 0, 2, 0, 1, 0, 3, 0, 1,
      0,    4,    0,    1,    0,    5,    0,    1,    0,    6, 0, 1, 0, 7, 0, 1, 0, 8};
  EXPECT_EQ(requests[0].bytes, offered);
  // A large answer goes through the allocator; all of it comes back.
  ASSERT_TRUE(peer_.set_answer(kCalibrationGet, 0, LegacyPayload().blob(std::vector<uint8_t>(20000, 7))));
  vlp_package_t response{};
  // The caller supplies a function that encodes the message. It is given the transaction id and
  // the buffer to write into, so neither is chosen by the caller, and it returns the result of the
  // encoding call.
  EXPECT_EQ(tracker_request(
                tracker, &response,
                [](int32_t tid, void* buffer, int32_t size) { return vlp_calibration_get_data(tid, buffer, size); }),
            TRACKER_ERROR_NO_ERROR);
  // Without this check the live count of zero below would also hold if the custom allocator had
  // not been used at all.
  EXPECT_GT(counter.allocations(), 0u);
  EXPECT_EQ(tracker_destroy(tracker), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(counter.live(), 0u);
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

// The tracker's own 3 s are waited out only where CI asks for it
// (KAVRI_TEST_REAL_DEADLINES=1), once; elsewhere the configured deadline is short.
TEST_P(TrackerCreation, FailuresLeaveNothingOpen) {
  const int descriptors = open_descriptor_count();
  // Real deadlines run for the local URL only, so the long wait happens once and not per
  // parameter. A configured deadline of 0 then selects the tracker's own default. This differs
  // from a 0 passed to a single request, which means waiting without a deadline.
  const bool real = std::getenv("KAVRI_TEST_REAL_DEADLINES") != nullptr && !GetParam();
  tracker_config_t config = tracker_config(url(), real ? 0 : kTestDeadlineMs);
  tracker_t* out = nullptr;
  // No answer to the negotiation: 8, not before the deadline.
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::silence, static_cast<int32_t>(kNegotiation)}));
  const auto start = Clock::now();
  EXPECT_EQ(tracker_create(&out, &config, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
  EXPECT_GE(elapsed_ms(start), real ? kRequestTimeoutUs / 1000 : kTestDeadlineMs);
  // An answer that is not one u32 value.
  ASSERT_TRUE(peer_.set_answer(kNegotiation, 0, LegacyPayload().text("1.8").u32(0x00010008)));
  EXPECT_EQ(tracker_create(&out, &config, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_INTERNAL);
  ASSERT_TRUE(peer_.set_answer(kNegotiation, 0));
  EXPECT_EQ(tracker_create(&out, &config, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_INTERNAL);
  // An error answer.
  ASSERT_TRUE(peer_.set_answer(kNegotiation, 0x20000500));
  EXPECT_EQ(tracker_create(&out, &config, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_NOT_SUPPORTED);
  // Four failed creations have used the same memory one after another, so each has to leave the
  // buffer fit for the next as well as close what it opened.
  EXPECT_EQ(open_descriptor_count(), descriptors);
  // No tracker at all.
  peer_.stop();
  // The baseline is taken again because stopping the peer can itself change the number of open
  // descriptors.
  const int without_peer = open_descriptor_count();
  EXPECT_EQ(tracker_create(&out, &config, nullptr, log_.setup(), memory_.get(), memory_.size(), nullptr, nullptr),
            TRACKER_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(open_descriptor_count(), without_peer);
}

// The parser reads an answer by its message's definition: values behind the
// one u32 of a negotiation answer are not read, and the version is kept.
TEST_F(TrackerTest, ANegotiationAnswerIsReadByItsDefinition) {
  ASSERT_TRUE(peer_.set_answer(kNegotiation, 0, LegacyPayload().u32(0x00010005).u32(7)));
  connect();
  uint32_t version = 0;
  tracker_get_protocol_version(tracker_, &version);
  EXPECT_EQ(version, 0x00010005u);
}

TEST_F(TrackerTest, AnOnConnectedErrorFailsTheCreation) {
  // The callback runs as part of creation and its result becomes the result of the creation. The
  // caller gets no tracker, and the peer sees the connection close.
  const auto refuse = [](tracker_t*, void*) { return TRACKER_ERROR_BAD_STATE; };
  EXPECT_EQ(create(peer_.url(), refuse), TRACKER_ERROR_BAD_STATE);
  EXPECT_EQ(tracker_, nullptr);
  ASSERT_TRUE(peer_.wait_for_event(LegacyPeerEventKind::disconnected));
}

TEST_F(TrackerTest, FailuresAreLoggedByTheRule) {
  peer_.stop();
  EXPECT_EQ(create(peer_.url()), TRACKER_ERROR_CONNECTION_FAILED);
  bool connect_line = false;
  for (const LogEntry& line : log_.entries()) {
    // Lines with other tags are not failure lines, so they are skipped rather than checked.
    if (line.tags != std::vector<std::string>{"tracker"}) continue;
    EXPECT_EQ(line.level, LOGGING_LEVEL_ERROR);
    EXPECT_EQ(line.meta("Function"), "operator()");
    // rfind with position 0 finds a match only at the very start, which makes it a prefix test.
    // The line number after the bracket is left open.
    EXPECT_EQ(line.meta("FileName").rfind("tracker(", 0), 0u) << line.meta("FileName");
    // The start and the end of the message are matched separately so that the source line between
    // them may change. The 00000004 is the numeric value of the connection error.
    if (line.message.rfind("TRACKER_ERROR_CONNECTION_FAILED in tracker(", 0) == 0 &&
        line.message.find("), connect (00000004)") != std::string::npos)
      connect_line = true;
  }
  EXPECT_TRUE(connect_line);
}

TEST_F(TrackerTest, ThePeerRefusesAndClosesAsAsked) {
  ASSERT_TRUE(peer_.refuse_connections(true));
  EXPECT_EQ(create(peer_.url()), TRACKER_ERROR_CONNECTION_FAILED);
  ASSERT_TRUE(peer_.refuse_connections(false));
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(1)));
  // The final 1 lets one matching request through before the fault applies, so the first call
  // below succeeds and the second finds the connection closed.
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::close, static_cast<int32_t>(kLowBlinkModeGet), 1}));
  connect();
  uint32_t mode = 0;
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_CONNECTION_FAILED) << "closed at the second";
  // A local connection names its channel in its first byte; an unknown one is closed.
  for (const uint8_t mode_byte : {uint8_t{3}, uint8_t{7}}) {
    Fd raw = raw_unix_connect("KAVRI-" + peer_.id());
    ASSERT_TRUE(raw.valid());
    ASSERT_TRUE(raw_send_all(raw.get(), &mode_byte, 1));
    if (mode_byte == 7) {
      EXPECT_TRUE(raw_wait_end_of_stream(raw.get()));
    }
  }
  // The peer notes its events independently of this thread, so the test waits for them. The flags
  // are collected with |= across all events, so the two may appear in either order.
  EXPECT_TRUE(peer_.wait_for([](const std::vector<LegacyPeerEvent>& events) {
    bool timesync = false, refused = false;
    for (const LegacyPeerEvent& event : events) {
      timesync |= event.kind == LegacyPeerEventKind::connected && event.mode == 3;
      refused |= event.kind == LegacyPeerEventKind::refused && event.mode == 7;
    }
    return timesync && refused;
  }));
}

// ---- Transaction ids and reconnection.

TEST_F(TrackerTest, IdsContinueAcrossReconnectWhichKeepsTheNewVersion) {
  connect();
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(5)));
  uint32_t mode = 0;
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(mode, 5u);
  // The new version is set before the restart, so the negotiation made by the reconnect is the one
  // that picks it up, and 1.3 replaces the version agreed at first.
  ASSERT_TRUE(peer_.set_version(0x00010003));
  ASSERT_TRUE(peer_.restart());
  EXPECT_EQ(tracker_reconnect(tracker_, nullptr, nullptr), TRACKER_ERROR_NO_ERROR);
  uint32_t version = 0;
  tracker_get_protocol_version(tracker_, &version);
  EXPECT_EQ(version, 0x00010003u);
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_NO_ERROR);
  const auto requests = peer_.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The ids run on through the reconnect: 1 and 2 go to the first peer instance, 3 and 4 to the
  // restarted one, with the second negotiation taking id 3 instead of starting again at 1.
  const uint32_t ids[] = {1, 2, 3, 4};
  const uint32_t messages[] = {kNegotiation, kLowBlinkModeGet, kNegotiation, kLowBlinkModeGet};
  const int32_t instances[] = {0, 0, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].transaction_id, ids[i]) << i;
    EXPECT_EQ(requests[i].message_id, messages[i]) << i;
    EXPECT_EQ(requests[i].instance, instances[i]) << i;
  }
}

TEST_F(TrackerTest, ALostConnectionFailsUntilReconnected) {
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(1)));
  connect();
  peer_.stop();
  uint32_t mode = 0;
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_CONNECTION_FAILED);
  // A failed reconnect leaves the tracker disconnected but still usable: later calls report the
  // same connection error until a reconnect succeeds, and no new tracker has to be created.
  EXPECT_EQ(tracker_reconnect(tracker_, nullptr, nullptr), TRACKER_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_CONNECTION_FAILED) << "disconnected";
  tracker_transports_t transports{};
  EXPECT_EQ(tracker_acquire_transports(tracker_, &transports), TRACKER_ERROR_CONNECTION_FAILED);
  ASSERT_TRUE(peer_.start());
  EXPECT_EQ(tracker_reconnect(tracker_, nullptr, nullptr), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_NO_ERROR);
}

// ---- Deadlines.

TEST_F(TrackerTest, LateAndStaleAnswersAreDroppedAndTheNextRequestSucceeds) {
  connect();
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(2)));
  // No message is named, so the fault takes the next request, whichever it is. The peer keeps the
  // answer back until release_held.
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::hold}));
  uint32_t mode = 0;
  const auto start = Clock::now();
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
  EXPECT_GE(elapsed_ms(start), kTestDeadlineMs);
  // The late answer (id 2) and an error answer for an old id arrive before
  // the next request's own.
  ASSERT_TRUE(peer_.release_held());
  ASSERT_TRUE(peer_.send_raw(legacy_package(kPackageResponse, 1, kLowBlinkModeGet, 0x20000508)));
  // Answers are matched by transaction id. The negotiation had 1 and the timed-out request 2, so
  // this one has 3 and both waiting packages are passed over. Were the id ignored, the error
  // answer could end this request with BAD_STATE.
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(mode, 2u);
}

TEST_F(TrackerTest, NoDeadlineWaitsForTheAnswerOrTheEnd) {
  connect();
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(9)));
  // The answered round has to come first, because the other one closes the connection and leaves
  // the tracker without a peer.
  for (const bool answer : {true, false}) {
    ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::hold}));
    // Counted before the thread starts, so that seeing one more request means this very request
    // has reached the peer.
    const size_t before = peer_.requests().size();
    uint32_t mode = 0;
    tracker_error_t result = TRACKER_ERROR_INTERNAL;
    // The trailing 0 asks for no deadline, so the call blocks and needs its own thread. That
    // thread writes result and mode, and this one reads them only after the join.
    std::thread requester([&] { result = low_blink_mode(tracker_, &mode, 0); });
    // Well past the configured deadline, the request still waits.
    ASSERT_TRUE(peer_.wait_for_requests(before + 1));
    // This wait is meant to time out. It lets twice the configured deadline go by and also shows
    // that the tracker did not drop the connection meanwhile.
    EXPECT_FALSE(peer_.wait_for_event(LegacyPeerEventKind::disconnected, 1, 2 * kTestDeadlineMs));
    if (answer)
      ASSERT_TRUE(peer_.release_held());
    else
      ASSERT_TRUE(peer_.close_connections());
    requester.join();
    EXPECT_EQ(result, answer ? TRACKER_ERROR_NO_ERROR : TRACKER_ERROR_CONNECTION_FAILED);
    if (answer) {
      EXPECT_EQ(mode, 9u);
    }
  }
}

// ---- What arrives while a request waits, and on the pump path.

TEST_F(TrackerTest, OtherPackagesBeforeTheAnswerLeaveItsResult) {
  connect();
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(4)));
  const LegacyFaultAction actions[] = {LegacyFaultAction::stream_first, LegacyFaultAction::malformed_first,
                                       LegacyFaultAction::other_id_first, LegacyFaultAction::joined,
                                       LegacyFaultAction::one_byte_writes};
  // All the actions run over one connection, so a package that left the byte stream out of step
  // would also make the next round fail.
  for (const LegacyFaultAction action : actions) {
    ASSERT_TRUE(peer_.add_fault({action}));
    // The stream package comes in the first round. Without a reset per round, the signal it raised
    // could still be seen in the later ones, which expect it not to be raised.
    transport_signal_reset(tracker_->data_processed_signal);
    uint32_t mode = 0;
    EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_NO_ERROR) << static_cast<int>(action);
    EXPECT_EQ(mode, 4u);
    // Data-processed is raised for the S package, and only for it.
    transport_wait_object_t* signal = transport_signal_get_wait_object(tracker_->data_processed_signal);
    int ready = -1;
    // A timeout of 0 only polls. Comparing for equality checks both directions: the signal has to
    // be raised in the stream round and must not be in the others.
    EXPECT_EQ(transport_wait(&signal, 1, 0, &ready) == TRANSPORT_ERROR_NO_ERROR,
              action == LegacyFaultAction::stream_first)
        << static_cast<int>(action);
  }
}

TEST_F(TrackerTest, ErrorAnswersMapToTheirCodes) {
  connect();
  // Each row pairs the error word of an answer with the code the caller gets. The last word is not
  // one the mapping knows and falls back to INTERNAL. An error answer ends the request but not the
  // connection, which serves all the rows.
  const struct {
    uint32_t word;
    tracker_error_t error;
  } cases[] = {{0x20000508, TRACKER_ERROR_BAD_STATE},
               {0x20000509, TRACKER_ERROR_INVALID_PARAMETER},
               {0x20000516, TRACKER_ERROR_TOO_MANY_SUBSCRIBERS},
               {0x20000502, TRACKER_ERROR_OPERATION_FAILED},
               {0x20000500, TRACKER_ERROR_NOT_SUPPORTED},
               {0x12345678, TRACKER_ERROR_INTERNAL}};
  for (const auto& c : cases) {
    ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, c.word));
    uint32_t mode = 0;
    EXPECT_EQ(low_blink_mode(tracker_, &mode), c.error) << std::hex << c.word;
  }
  // A malformed answer to the request itself is its failure, at once.
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().text("four")));
  uint32_t mode = 0;
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_INTERNAL);
}

// Waits until the main channel has something to read.
bool main_channel_readable(tracker_t* tracker) {
  transport_wait_object_t* main = transport_client_get_wait_object(tracker->main_client);
  int ready = -1;
  // False means nothing arrived in time, and the ASSERT in the caller then ends the test. Waiting
  // first keeps tracker_process_data from running before the peer's bytes have been delivered.
  return transport_wait(&main, 1, 10000000, &ready) == TRANSPORT_ERROR_NO_ERROR;
}

TEST_F(TrackerTest, PumpPathCostsOddPackagesNothingAndReportsAClosedPeer) {
  ASSERT_TRUE(peer_.set_answer(kLowBlinkModeGet, 0, LegacyPayload().u32(1)));
  connect();
  // One valid row package leads, followed by four the tracker has no use for: a malformed stream,
  // a stream with another message id, an error answer to id 77, which was not requested, and a
  // notification. They are sent as one block.
  std::vector<uint8_t> bytes = legacy_package(kPackageStream, 0, 1280, 0, LegacyPayload().row(0));
  const std::vector<uint8_t> odd[] = {malformed_package(kPackageStream, 0, 1280),
                                      legacy_package(kPackageStream, 0, 1283, 0, LegacyPayload().row(0)),
                                      legacy_package(kPackageResponse, 77, kLowBlinkModeGet, 0x20000508),
                                      legacy_package(kPackageNotification, 0, 1040)};
  for (const auto& package : odd) bytes.insert(bytes.end(), package.begin(), package.end());
  ASSERT_TRUE(peer_.send_raw(bytes));
  ASSERT_TRUE(main_channel_readable(tracker_));
  // Reset right before the call, so that a raised signal afterwards comes from the packages
  // processed here.
  transport_signal_reset(tracker_->data_processed_signal);
  EXPECT_EQ(tracker_process_data(tracker_), TRACKER_ERROR_NO_ERROR);
  transport_wait_object_t* signal = transport_signal_get_wait_object(tracker_->data_processed_signal);
  int ready = -1;
  EXPECT_EQ(transport_wait(&signal, 1, 0, &ready), TRANSPORT_ERROR_NO_ERROR);
  // The stream stayed in step: the next request is answered.
  uint32_t mode = 0;
  EXPECT_EQ(low_blink_mode(tracker_, &mode), TRACKER_ERROR_NO_ERROR);
  ASSERT_TRUE(peer_.close_connections());
  // A closed connection also makes the channel readable. Processing it then reports the lost
  // connection instead of returning as if there were no data.
  ASSERT_TRUE(main_channel_readable(tracker_));
  EXPECT_EQ(tracker_process_data(tracker_), TRACKER_ERROR_CONNECTION_FAILED);
}

// ---- Response capture.

bool inside(const tracker_t* tracker, const void* pointer, size_t size) {
  const auto* p = static_cast<const uint8_t*>(pointer);
  const auto in = [&](const uint8_t* begin, size_t n) {
    // The size is compared first because n - size is unsigned and would wrap for a range larger
    // than the area. With n = 100 and size = 40, start offsets 0 to 60 pass.
    return p >= begin && size <= n && p - begin <= static_cast<ptrdiff_t>(n - size);
  };
  return in(tracker->response_area, sizeof tracker->response_area) ||
         (tracker->blob_buffer && in(tracker->blob_buffer, tracker->blob_capacity));
}

TEST_F(TrackerTest, CapturedValuesLiveInTheTrackerAndOutlastLaterParses) {
  connect();
  // With its terminating zero the text takes 512 bytes.
  std::string value(511, 'v');
  ASSERT_TRUE(peer_.set_answer(kConfigKeyGet, 0, LegacyPayload().config_key_text("key", value)));
  vlp_package_t key{};
  ASSERT_EQ(tracker_request(
                tracker_, &key,
                [](int32_t tid, void* buffer, int32_t size) { return vlp_config_get_key(tid, "key", buffer, size); }),
            TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(key.value_count, 1);
  // Both the list of values and the data each value points to have to be copies inside the
  // tracker, so the two are checked separately.
  EXPECT_TRUE(inside(tracker_, key.values, sizeof(vlp_value_t)));
  EXPECT_TRUE(inside(tracker_, key.values[0].value.config_key, VLP_CONFIG_KEY_SIZE));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.values[0].value.config_key)), value);

  ASSERT_TRUE(peer_.set_answer(kUnitInformation, 0, LegacyPayload().text("S").text("model").text("G").text("2.0")));
  vlp_package_t info{};
  ASSERT_EQ(tracker_request(tracker_, &info,
                            [](int32_t tid, void* buffer, int32_t size) {
                              return vlp_info_get_unit_information(tid, buffer, size);
                            }),
            TRACKER_ERROR_NO_ERROR);
  // A stream package parsed afterwards reuses the parser's memory, not the copies.
  ASSERT_TRUE(peer_.send_raw(legacy_package(kPackageStream, 0, 1280, 0, LegacyPayload().row(1).column(1).s64(-1))));
  ASSERT_TRUE(main_channel_readable(tracker_));
  EXPECT_EQ(tracker_process_data(tracker_), TRACKER_ERROR_NO_ERROR);
  const char* texts[] = {"S", "model", "G", "2.0"};
  ASSERT_EQ(info.value_count, 4);
  for (int i = 0; i < 4; ++i) {
    // The range includes the terminating zero, since callers read these as C strings.
    EXPECT_TRUE(inside(tracker_, info.values[i].value.string, std::strlen(texts[i]) + 1));
    EXPECT_STREQ(info.values[i].value.string, texts[i]);
  }
}

TEST_F(TrackerTest, BlobsGoToTheAreaOrTheBlobBuffer) {
  connect();
  // The order matters: 20000 makes the buffer grow, 15000 then has to fit without shrinking it,
  // and 30000 makes it grow again.
  for (const size_t size : {size_t{3000}, size_t{20000}, size_t{15000}, size_t{30000}}) {
    std::vector<uint8_t> blob(size);
    // The bytes step by 7 modulo 256 (0, 7, 14, and at index 37 the value 3), a pattern that
    // repeats only every 256 bytes, so a copy shifted by less than that does not compare equal.
    for (size_t i = 0; i < size; ++i) blob[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(peer_.set_answer(kCalibrationGet, 0, LegacyPayload().blob(blob)));
    vlp_package_t response{};
    ASSERT_EQ(
        tracker_request(tracker_, &response,
                        [](int32_t tid, void* buffer, int32_t n) { return vlp_calibration_get_data(tid, buffer, n); }),
        TRACKER_ERROR_NO_ERROR);
    const auto& captured = response.values[0].value.blob;
    ASSERT_EQ(captured.size, size);
    EXPECT_TRUE(inside(tracker_, captured.data, size));
    EXPECT_EQ(std::vector<uint8_t>(captured.data, captured.data + size), blob);
  }
  EXPECT_EQ(tracker_->blob_capacity, 30000u) << "grown to the largest blob, never shrunk";
}

TEST_F(TrackerTest, AnAnswerTooLargeForTheCopyAreaFails) {
  connect();
  const std::string text(4000, 't');
  // Four texts of 4000 characters come to 16000 bytes before terminators. A blob of 20000 is
  // accepted because its buffer grows, but texts go to the fixed area and do not get that room.
  ASSERT_TRUE(peer_.set_answer(kUnitInformation, 0, LegacyPayload().text(text).text(text).text(text).text(text)));
  vlp_package_t info{};
  EXPECT_EQ(tracker_request(tracker_, &info,
                            [](int32_t tid, void* buffer, int32_t size) {
                              return vlp_info_get_unit_information(tid, buffer, size);
                            }),
            TRACKER_ERROR_INTERNAL);
  // The failed answer leaves the package empty, so the caller does not see a list with only some
  // of the texts.
  EXPECT_EQ(info.value_count, 0);
  EXPECT_EQ(info.values, nullptr);
}

TEST_F(TrackerTest, TheSendBufferGrowsForLargeRequestsAndNeverShrinks) {
  connect();
  // The calls below are the steps beneath tracker_request, used directly, so the test takes
  // ownership of the tracker itself and holds it to the end of the scope.
  scoped_tracker_ownership_t ownership(tracker_);
  EXPECT_EQ(ensure_send_buffer_size(tracker_, 0), TRACKER_ERROR_NO_ERROR);
  // A request for 0 bytes is met by the buffer built into the tracker, with no allocation.
  EXPECT_EQ(tracker_->send_buffer, tracker_->inline_send_buffer);
  EXPECT_EQ(ensure_send_buffer_size(tracker_, 2000), TRACKER_ERROR_NO_ERROR);
  // Growth adds 1024 bytes to the size asked for: 2000 + 1024 = 3024. The 2000 data bytes encoded
  // below therefore fit together with their header.
  EXPECT_EQ(tracker_->send_buffer_size, 3024u);
  const uint8_t* grown = tracker_->send_buffer;
  EXPECT_EQ(ensure_send_buffer_size(tracker_, 100), TRACKER_ERROR_NO_ERROR);
  // A smaller request keeps both the pointer and the size, so the buffer is not reallocated.
  EXPECT_EQ(tracker_->send_buffer, grown);
  EXPECT_EQ(tracker_->send_buffer_size, 3024u);
  const std::vector<uint8_t> data(2000, 1);
  const uint32_t length =
      vlp_calibration_set_data(static_cast<int32_t>(next_transaction_id(tracker_)), data.data(), 2000,
                               tracker_->send_buffer, static_cast<int32_t>(tracker_->send_buffer_size));
  vlp_package_t response{};
  EXPECT_EQ(send_and_retrieve_response(tracker_, tracker_->send_buffer, length, &response), TRACKER_ERROR_NO_ERROR);
  // A length of 0 means there is no package to send, and it is reported as an internal error.
  EXPECT_EQ(send_and_retrieve_response(tracker_, tracker_->send_buffer, 0, &response), TRACKER_ERROR_INTERNAL);
}

}  // namespace
}  // namespace kavri_test
