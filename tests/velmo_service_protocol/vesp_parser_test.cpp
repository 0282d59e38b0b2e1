// The parser: hand-written frames (tests/golden/vesp/) decode to the
// expected records, bad frames are refused and drop what is buffered, bytes
// in chunks of any size reassemble, and lists live only for their handler.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocols/velmo_service_protocol/src/vesp_context.h"
#include "tests/support/golden.h"
#include "tests/velmo_service_protocol/vesp_decoded.h"
#include "tests/velmo_service_protocol/vesp_fixture.h"

namespace {

using kavri_test::Decoded;
using kavri_test::DecodedSink;
using kavri_test::FrameSink;
using kavri_test::golden;

// Takes the bare case name, so the table of cases below can use one string both to find the file
// and to label a failure.
std::vector<uint8_t> vesp_golden(const std::string& name) { return golden("vesp/" + name + ".frame"); }

// Tests share context_, log_, counter_ and sink_ from the base fixture; only the decoding side is
// added here.
class VespParser : public kavri_test::VespContext {
 protected:
  // Feeds the shared context_, so bytes an earlier call left buffered come before these. Tests
  // that split a frame over several calls depend on that.
  vesp_error_t parse(const std::vector<uint8_t>& bytes) {
    return vesp_parse_message(context_, bytes.data(), bytes.size(), &DecodedSink::handle, &decoded_);
  }
  // Keeps the texts and drops the metadata, so that one comparison with a vector checks the number
  // and order of the entries too.
  std::vector<std::string> messages_logged() const {
    std::vector<std::string> texts;
    for (const auto& entry : log_.entries()) texts.push_back(entry.message);
    return texts;
  }
  // Records pile up over successive parse calls; a test that wants to count afresh clears messages
  // first.
  DecodedSink decoded_;
};

// The full logged texts, name and number together, so a change in the log format shows up here as
// well.
const std::string kNeedMore = "VESP_ERROR_NEED_MORE_DATA (00000001)";
const std::string kInvalid = "VESP_ERROR_INVALID_DATA (00000003)";

TEST_F(VespParser, HandWrittenFramesDecode) {
  const std::vector<std::pair<std::string, std::function<void(const vesp_message_t&)>>> cases = {
      {"no_operation",
       [](const vesp_message_t& m) {
         EXPECT_EQ(m.id, 42u);
         EXPECT_EQ(m.type, VESP_MESSAGE_NO_OPERATION);
       }},
      {"tag_70_unknown", [](const vesp_message_t& m) { EXPECT_EQ(m.type, VESP_MESSAGE_NO_OPERATION); }},
      {"tag_52_invalid_operation_table", [](const vesp_message_t& m) { EXPECT_EQ(m.type, VESP_MESSAGE_NO_OPERATION); }},
      {"tag_46_head_pose_v2_start_response",
       [](const vesp_message_t& m) {
         EXPECT_EQ(m.type, VESP_MESSAGE_RESPONSE_HEADPOSE_START);
         EXPECT_EQ(m.payload.error.error, 3u);
       }},
      {"tag_49_head_pose_v2_subscription",
       [](const vesp_message_t& m) {
         ASSERT_EQ(m.type, VESP_MESSAGE_SUBSCRIPTION_HEADPOSE);
         const auto& h = m.payload.headpose;
         // Bits in both 32-bit halves: a decoder that cut the value to 32 bits would give 2, one
         // that swapped the halves 0x200000001.
         EXPECT_EQ(h.timestamp, 0x100000002ull);
         EXPECT_EQ(h.position[0], 1.0f);
         EXPECT_EQ(h.position[1], 0.0f);
         EXPECT_EQ(h.position_validity, 1u);
         // The pattern 1, 0, 1 shows up flags that are shifted by one place or all copied from the
         // first.
         EXPECT_EQ(h.rotation_validity[0], 1u);
         EXPECT_EQ(h.rotation_validity[1], 0u);
         EXPECT_EQ(h.rotation_validity[2], 1u);
       }},
      {"tag_5_without_table",
       [](const vesp_message_t& m) {
         EXPECT_EQ(m.id, 9u);
         EXPECT_EQ(m.type, VESP_MESSAGE_RESPONSE_HEADPOSE_START);
         EXPECT_EQ(m.payload.error.error, 0u);
       }},
      {"response_initialize_flags_4_5_6_14",
       [](const vesp_message_t& m) {
         ASSERT_EQ(m.type, VESP_MESSAGE_RESPONSE_INITIALIZE);
         vesp_feature_flags_t expected{};
         expected.head_pose = 1;
         // Compares the whole struct, so a flag other than head_pose that comes out set fails too,
         // without being named here.
         EXPECT_EQ(std::memcmp(&m.payload.response_initialize.flags, &expected, sizeof expected), 0);
       }},
      {"command_stream_start_without_stream",
       [](const vesp_message_t& m) {
         ASSERT_EQ(m.type, VESP_MESSAGE_COMMAND_REQUEST);
         EXPECT_EQ(m.payload.command.command, 1u);
         // A start command without a stream decodes as stream 1, while the stream 9 of the next
         // case gives 0: a missing value and an unknown one are kept apart.
         EXPECT_EQ(m.payload.command.stream, 1u);
       }},
      {"command_stream_start_stream_9",
       [](const vesp_message_t& m) {
         EXPECT_EQ(m.payload.command.command, 1u);
         EXPECT_EQ(m.payload.command.stream, 0u);
       }},
      {"stream_package_headpose",
       [](const vesp_message_t& m) {
         // The frame is not refused: the parse still succeeds and the handler is called once, with
         // a record that says the operation is invalid.
         EXPECT_EQ(m.type, VESP_MESSAGE_INVALID_OPERATION);
         EXPECT_EQ(m.payload.error.error, 0u);
         EXPECT_EQ(m.payload.stream_package.kind, 0u);
       }},
      {"notify_stream_status_empty",
       [](const vesp_message_t& m) {
         ASSERT_EQ(m.type, VESP_MESSAGE_REQUEST_NOTIFY_STREAM_STATUS);
         EXPECT_EQ(m.payload.stream_status.started_count, 0u);
         EXPECT_EQ(m.payload.stream_status.stopped_count, 0u);
       }},
      {"list_devices_without_display",
       [](const vesp_message_t& m) {
         ASSERT_EQ(m.type, VESP_MESSAGE_RESPONSE_LIST_DEVICES);
         // The error stands beside the list and does not replace it: the response carries code 2
         // and its one device.
         EXPECT_EQ(m.payload.list_devices.error, 2u);
         ASSERT_EQ(m.payload.list_devices.count, 1u);
         const vesp_device_info_t& d = m.payload.list_devices.devices[0];
         EXPECT_STREQ(d.text_1, "test");
         EXPECT_STREQ(d.text_2, "");
         EXPECT_EQ(d.kind, 3u);
         EXPECT_EQ(d.readiness, 7u);
         vesp_device_info_t::display_t empty{};
         EXPECT_EQ(std::memcmp(&d.display, &empty, sizeof empty), 0);
       }},
      {"list_devices_above_cap",
       [](const vesp_message_t& m) {
         // A longer list is cut at the cap, not refused. This has to be an ASSERT, since the count
         // bounds the loop that reads the array.
         ASSERT_EQ(m.payload.list_devices.count, vesp_max_list_entries);
         for (uint32_t i = 0; i < m.payload.list_devices.count; ++i)
           EXPECT_EQ(m.payload.list_devices.devices[i].kind, 1u);
       }},
  };
  for (const auto& [name, check] : cases) {
    SCOPED_TRACE(name);
    // Checked inside the handler, where the lists still live.
    struct Checker {
      // A pointer is enough, as the cases outlive the parse call. The parser takes a plain
      // function and a user pointer, so a capturing lambda could not be handed over directly.
      const std::function<void(const vesp_message_t&)>* check;
      // The checks run only inside the handler; without this count a frame that was never
      // delivered would pass.
      int calls = 0;
      static void handle(const vesp_message_t* m, void* user) {
        auto* self = static_cast<Checker*>(user);
        // Counted before the check runs. An ASSERT that fails in the check leaves only that
        // lambda, so the count below still holds.
        ++self->calls;
        (*self->check)(*m);
      }
    } checker{&check};
    const auto frame = vesp_golden(name);
    // Zero bytes would come back as VESP_ERROR_INVALID_PARAMETER, which says nothing about the
    // frame, so an empty file stops the test here.
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(vesp_parse_message(context_, frame.data(), frame.size(), &Checker::handle, &checker),
              VESP_ERROR_NO_ERROR);
    EXPECT_EQ(checker.calls, 1);
  }
  // Unknown tags, an unknown stream and a list above the cap are tolerated silently; none of them
  // leaves a log entry.
  EXPECT_EQ(log_.size(), 0u);
  EXPECT_EQ(counter_.live(), 2u);  // the context's two buffers: every list was freed
}

TEST_F(VespParser, BadFramesAreRefusedAndDropEverythingBuffered) {
  const auto good = vesp_golden("tag_70_unknown");
  auto wrong_check = good;
  // The header is 12 bytes: magic in 0 to 3, length in 4 to 7, check word in 8 to 11. Flipping one
  // bit of byte 8 spoils the check word alone.
  wrong_check[8] ^= 1;
  auto wrong_magic = good;
  // The magic starts with a lower-case 0x76, so only the case of one letter differs.
  wrong_magic[0] = 'V';
  // A length above 16 MiB, with a matching check word.
  std::vector<uint8_t> too_long = {0x76, 0x65, 0x73, 0x70, 0x01, 0x00, 0x00, 0x01, 0x77, 0x65, 0x73, 0x71, 0};
  // Takes its first argument by value, so wrong_check itself is not extended.
  auto append = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The length in too_long is 0x01000001, or 16,777,217, one more than 16 MiB. Its check word fits
  // that length, so the cap is what must refuse it.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"wrong check word, a valid frame behind it", append(wrong_check, good)},
      {"wrong magic", wrong_magic},
      {"length above the cap", too_long},
      {"offset out of range", vesp_golden("bad_offset_out_of_range")},
      {"misaligned table", vesp_golden("bad_misaligned_table")},
      {"string without its terminator", vesp_golden("bad_string_without_terminator")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // The good frame at the end of the previous round was delivered, so both records have to be
    // emptied before this one counts.
    log_.clear();
    decoded_.messages.clear();
    EXPECT_EQ(parse(bytes), VESP_ERROR_INVALID_DATA);
    // In the first case a valid frame follows the bad one. It must not be delivered either: the
    // parser drops the buffer and does not search it for the next magic.
    EXPECT_TRUE(decoded_.messages.empty());
    EXPECT_EQ(messages_logged(), (std::vector<std::string>{kInvalid}));
    EXPECT_EQ(context_->input_fill, 0u);
    // The next frame starts clean.
    EXPECT_EQ(parse(good), VESP_ERROR_NO_ERROR);
    EXPECT_EQ(decoded_.messages.size(), 1u);
  }
}

TEST_F(VespParser, ReassemblesFramesFedAByteAtATime) {
  const auto frame = vesp_golden("tag_46_head_pose_v2_start_response");
  for (size_t i = 0; i < frame.size(); ++i) {
    // The braces make a vector of one byte; the context joins the pieces between calls.
    const vesp_error_t result = parse({frame[i]});
    if (i + 1 < frame.size()) {
      EXPECT_EQ(result, VESP_ERROR_NEED_MORE_DATA) << i;
      // Logged only once more than the header is buffered.
      EXPECT_EQ(log_.size(), i < 12 ? 0u : i - 11) << i;
    } else {
      EXPECT_EQ(result, VESP_ERROR_NO_ERROR);
    }
  }
  ASSERT_EQ(decoded_.messages.size(), 1u);
  EXPECT_EQ(decoded_.messages[0].message.payload.error.error, 3u);
  for (const std::string& logged : messages_logged()) EXPECT_EQ(logged, kNeedMore);
}

TEST_F(VespParser, DeliversFramesOfOneChunkInOrderAndKeepsARest) {
  const auto first = vesp_golden("no_operation");
  const auto second = vesp_golden("tag_5_without_table");
  std::vector<uint8_t> two = first;
  two.insert(two.end(), second.begin(), second.end());
  // Success means that nothing is left over; a remainder would change the result, as the second
  // half of this test shows.
  EXPECT_EQ(parse(two), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(decoded_.messages.size(), 2u);
  EXPECT_EQ(decoded_.messages[0].message.id, 42u);
  EXPECT_EQ(decoded_.messages[1].message.id, 9u);

  decoded_.messages.clear();
  std::vector<uint8_t> two_and_some = two;
  two_and_some.insert(two_and_some.end(), first.begin(), first.begin() + 5);
  // The result speaks of the five bytes left, not of the two frames before them, which were
  // delivered in the same call. A caller must not read it as "nothing arrived".
  EXPECT_EQ(parse(two_and_some), VESP_ERROR_NEED_MORE_DATA);
  EXPECT_EQ(decoded_.messages.size(), 2u);
  EXPECT_EQ(context_->input_fill, 5u);
  EXPECT_EQ(log_.size(), 0u);  // five bytes: not even a header
  // The rest of the third frame. messages was not cleared since the last parse, so the count goes
  // from 2 to 3.
  EXPECT_EQ(parse({first.begin() + 5, first.end()}), VESP_ERROR_NO_ERROR);
  EXPECT_EQ(decoded_.messages.size(), 3u);
}

TEST_F(VespParser, RefusesBadArguments) {
  const uint8_t byte = 0;
  EXPECT_EQ(vesp_parse_message(nullptr, &byte, 1, &DecodedSink::handle, &decoded_), VESP_ERROR_INVALID_PARAMETER);
  // Without a context there is no log to write to, so this refusal is silent and the three entries
  // below belong to the three calls that follow.
  EXPECT_EQ(log_.size(), 0u);
  EXPECT_EQ(vesp_parse_message(context_, nullptr, 1, &DecodedSink::handle, &decoded_), VESP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vesp_parse_message(context_, &byte, 0, &DecodedSink::handle, &decoded_), VESP_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vesp_parse_message(context_, &byte, 1, nullptr, &decoded_), VESP_ERROR_INVALID_PARAMETER);
  const auto entries = log_.entries();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.message, "VESP_ERROR_INVALID_PARAMETER (00000002)");
    EXPECT_EQ(entry.meta("Function"), "vesp_parse_message");
  }
  // The arguments are refused before a byte is buffered, so the next parse is not disturbed.
  EXPECT_EQ(context_->input_fill, 0u);
}

TEST_F(VespParser, ListsLiveOnlyForTheirHandlerAndOthersAllocateNothing) {
  // Lets the sink note the live allocations while its handler runs, the only time the lists exist.
  decoded_.counter = &counter_;
  const size_t buffers = counter_.live();
  ASSERT_EQ(parse(vesp_golden("tag_49_head_pose_v2_subscription")), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(parse(vesp_golden("no_operation")), VESP_ERROR_NO_ERROR);
  // allocations() is a running total and buffers a live count; they can be compared because the
  // context has released nothing so far.
  EXPECT_EQ(counter_.allocations(), buffers);  // nothing for frames without lists
  ASSERT_EQ(parse(vesp_golden("notify_stream_status_empty")), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(parse(vesp_golden("list_devices_without_display")), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(decoded_.messages.size(), 4u);
  EXPECT_EQ(decoded_.messages[0].live_in_handler, buffers);
  // With the context's two buffers that makes 4 live allocations here, 3 for the single device
  // list, and 2 again once the handlers have returned.
  EXPECT_EQ(decoded_.messages[2].live_in_handler, buffers + 2);  // two empty lists, still allocated
  EXPECT_EQ(decoded_.messages[3].live_in_handler, buffers + 1);
  EXPECT_EQ(counter_.live(), buffers);
}

TEST_F(VespParser, GrowsItsInputBufferForALargeFrame) {
  vesp_device_info_t devices[40] = {};
  // The rest of each array is zero from the initialiser, which ends the text. Forty texts of 200
  // bytes are 8,000 bytes before any other field, and the assertion below confirms the frame
  // passes 8,192.
  for (auto& d : devices) std::memset(d.text_1, 'd', 200);
  ASSERT_EQ(vesp_response_list_devices(context_, 3, 0, devices, 40, &FrameSink::receive, &sink_), 0);
  const auto& frame = sink_.frames.at(0);
  ASSERT_GT(frame.size(), 8192u);
  // In two chunks, the first below the buffer's first size.
  ASSERT_EQ(parse({frame.begin(), frame.begin() + 4000}), VESP_ERROR_NEED_MORE_DATA);
  // The second chunk forces the growth while 4,000 bytes are already buffered, and they must
  // survive the move.
  ASSERT_EQ(parse({frame.begin() + 4000, frame.end()}), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(decoded_.messages.size(), 1u);
  EXPECT_EQ(decoded_.messages[0].devices.size(), 40u);
  // The last device is the one to look at, since its text arrived with the second chunk.
  EXPECT_EQ(std::string(decoded_.messages[0].devices[39].text_1), std::string(200, 'd'));
  EXPECT_GE(context_->input_capacity, frame.size());
}

TEST_F(VespParser, RunningOutOfMemoryRefusesAndDropsTheBuffer) {
  // The input buffer cannot grow.
  const std::vector<uint8_t> big(5000, 0);
  // The argument is the number of allocations that still succeed: 0 makes the very next one fail,
  // and -1 further down ends the failing.
  counter_.fail_after(0);
  EXPECT_EQ(parse(big), VESP_ERROR_INVALID_DATA);
  EXPECT_EQ(context_->input_fill, 0u);
  // A list cannot be had: nothing delivered, the bytes dropped.
  counter_.fail_after(0);
  // This frame holds one device, so its list needs memory. The refusal comes before the handler is
  // called.
  EXPECT_EQ(parse(vesp_golden("list_devices_without_display")), VESP_ERROR_INVALID_DATA);
  EXPECT_TRUE(decoded_.messages.empty());
  EXPECT_EQ(context_->input_fill, 0u);
  // An empty list whose allocation gives nothing is no failure.
  EXPECT_EQ(parse(vesp_golden("notify_stream_status_empty")), VESP_ERROR_NO_ERROR);
  ASSERT_EQ(decoded_.messages.size(), 1u);
  // The allocator is still failing here, so the parser has to tell an empty list from one it could
  // not get, by the count and not by the pointer alone.
  EXPECT_EQ(decoded_.messages[0].message.payload.stream_status.started_count, 0u);
  counter_.fail_after(-1);
  // One entry for each of the two refusals; the empty list adds none.
  EXPECT_EQ(messages_logged(), (std::vector<std::string>{kInvalid, kInvalid}));
}

}  // namespace
