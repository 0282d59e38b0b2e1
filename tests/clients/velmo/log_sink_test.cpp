/*
 * Checks the exact text that internal_log delivers for a context: a level word, a ten-character
 * tag field, the quoted message and a braced block of metadata and tags. Tests log into a capture
 * whose api pointer serves as the context, read the delivered lines back and clear them before the
 * next call. Further tests follow a line from LOG_BUILD to the sink, push lines against the length
 * limit, and check the engine's own loggers and the discovery log, whose text arrives without that
 * frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/velmo/src/core/internal_logging.h"
#include "logging/logging_route.h"
#include "tests/clients/velmo/api_log_capture.h"
#if !KAVRI_LEAN
#include "clients/velmo/src/core/discovery_log.h"
#endif

using kavri_test::ApiLogCapture;

namespace {

const logging_tag_list no_tags{};

// Copies the entries in order with count as the write index. Null keys and values keep their
// place, which the comma test relies on. The list must not be longer than entries has room for.
logging_metadata make_metadata(std::vector<logging_metadata_entry> entries) {
  logging_metadata metadata{};
  for (const auto& entry : entries) metadata.entries[metadata.count++] = entry;
  return metadata;
}

class LogSink : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without a context.
  void SetUp() override { ASSERT_NE(capture.api, nullptr); }

  // The one line the last call delivered; "" and a failure when it was not one.
  std::string only_line() {
    // The lines are held in a local copy, so the capture can be cleared before they are checked
    // and the next call in the same test starts from none.
    auto lines = capture.lines();
    capture.clear();
    EXPECT_EQ(lines.size(), 1u);
    return lines.size() == 1 ? lines[0].text : "";
  }

  ApiLogCapture capture;
};

// The tag field is ten characters wide: "VEC" is filled up with seven dashes, "transport-layer" is
// cut to "transport-", and an empty or null tag gives ten dashes. Level words are five wide, hence
// "WARN-" and "INFO-". With neither metadata nor tags the block is a lone opening brace.
TEST_F(LogSink, LevelWordsAndTagField) {
  const struct {
    logging_level level;
    const char* tag;
    const char* line;
  } rows[] = {
      {LOGGING_LEVEL_ERROR, "VEC", "ERROR [VEC-------] \"m\" {"},
      {LOGGING_LEVEL_WARNING, "prp-client", "WARN- [prp-client] \"m\" {"},
      {LOGGING_LEVEL_INFO, "transport-layer", "INFO- [transport-] \"m\" {"},
      {LOGGING_LEVEL_DEBUG, "", "DEBUG [----------] \"m\" {"},
      {LOGGING_LEVEL_TRACE, nullptr, "TRACE [----------] \"m\" {"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    internal_log(row.level, capture.api, row.tag, "m", no_tags, nullptr);
    auto lines = capture.lines();
    capture.clear();
    ASSERT_EQ(lines.size(), 1u);
    // The cast holds both level enumerations to the same numeric values.
    EXPECT_EQ(lines[0].level, static_cast<kavri_log_level_t>(row.level));
    EXPECT_EQ(lines[0].text, row.line);
  }
}

TEST_F(LogSink, UnknownLevelOrNoContextLogsNothing) {
  internal_log(static_cast<logging_level>(5), capture.api, "VEC", "m", no_tags, nullptr);
  internal_log(static_cast<logging_level>(-1), capture.api, "VEC", "m", no_tags, nullptr);
  internal_log(LOGGING_LEVEL_ERROR, nullptr, "VEC", "m", no_tags, nullptr);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LogSink, SingleTagBlock) {
  internal_log(LOGGING_LEVEL_DEBUG, capture.api, "prp-client", "abc", create_tags(1, "PRP", nullptr), nullptr);
  EXPECT_EQ(only_line(), "DEBUG [prp-client] \"abc\" {Tags:[\"PRP\"]}");
}

// A null key or a null value drops the entry's text but keeps its comma. So a:"1" is followed by
// three commas, its own and those of the two incomplete entries, and b's comma also separates it
// from Tags. An empty tag is still written as "".
TEST_F(LogSink, MetadataEntriesEachLeaveACommaAndTagsFollow) {
  const logging_metadata metadata =
      make_metadata({{"a", "1"}, {nullptr, "x"}, {"k", nullptr}, {"b", "two words"}});
  internal_log(LOGGING_LEVEL_INFO, capture.api, "VEC", "m", create_tags(3, "x", "yy", "", nullptr), &metadata);
  EXPECT_EQ(only_line(), "INFO- [VEC-------] \"m\" {a:\"1\",,,b:\"two words\",Tags:[\"x\",\"yy\",\"\"]}");

  // A count of 6 leaves out the Tags part as a whole; the metadata, its last comma and the closing
  // brace stay.
  logging_tag_list too_many = create_tags(5, "1", "2", "3", "4", "5", nullptr);
  too_many.count = 6;
  internal_log(LOGGING_LEVEL_INFO, capture.api, "VEC", "m", too_many, &metadata);
  EXPECT_EQ(only_line(), "INFO- [VEC-------] \"m\" {a:\"1\",,,b:\"two words\",}");
}

// What lower layers send through log_builder arrives with source position,
// function and tags in the block.
TEST_F(LogSink, LowerLayerFailureLine) {
  const logging_setup setup{internal_log, nullptr, "prp-client", capture.api};
  // The expected text contains the line number of the LOG_BUILD call, so that call has to stay
  // directly below this statement.
  const int line = __LINE__ + 1;
  LOG_BUILD(setup, LOGGING_LEVEL_ERROR, create_tags(1, "PRP", nullptr), "%s (%08x)", "PRP_ERROR_INVALID_DATA", 4);
  EXPECT_EQ(only_line(), "ERROR [prp-client] \"PRP_ERROR_INVALID_DATA (00000004)\" {FileName:\"log_sink_test.cpp(" +
                             std::to_string(line) +
                             ")\",Function:\"TestBody\",Tags:[\"PRP\"]}");

  // The setup that lower layers get must name this same sink and carry the API as context;
  // otherwise their lines would not take the path checked above.
  const logging_setup engine = internal_logging_setup(capture.api);
  EXPECT_EQ(engine.log, internal_log);
  EXPECT_EQ(engine.reserved, nullptr);
  EXPECT_STREQ(engine.tag, "VEC");
  EXPECT_EQ(engine.context, capture.api);
}

// A header of 22 characters plus the message leaves `room` of the 4,066
// characters for the block; what does not fit is dropped entry by entry.
TEST_F(LogSink, BlockNearTheLengthLimit) {
  const logging_metadata one_entry = make_metadata({{"k", "v"}});  // k:"v" is 5 characters
  const logging_tag_list prp = create_tags(1, "PRP", nullptr);     // Tags:["PRP"] is 12
  // The closing brace and the tags need one character to spare. With the entry, seven characters
  // are used, yet the brace appears at room 9 and not at 8; "{" and Tags make 13, yet Tags appears
  // from 14. At room 3 the entry is dropped but its comma still fits.
  const struct {
    size_t room;
    const logging_metadata* metadata;
    logging_tag_list tags;
    const char* block;
  } rows[] = {
      {2, &one_entry, prp, ""},
      {3, &one_entry, prp, "{,"},
      {6, &one_entry, no_tags, "{k:\"v\""},
      {7, &one_entry, no_tags, "{k:\"v\","},
      {8, &one_entry, no_tags, "{k:\"v\","},
      {9, &one_entry, no_tags, "{k:\"v\",}"},
      {13, nullptr, prp, "{"},
      {14, nullptr, prp, "{Tags:[\"PRP\"]"},
      {15, nullptr, prp, "{Tags:[\"PRP\"]}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.room);
    // The 22 are the level word, two spaces, the 12-character bracketed tag and both quotes, plus
    // the space after the closing quote. Room 9 gives 4,066 - 22 - 9 = 4,035 characters of
    // message.
    const std::string message(KAVRI_SINK_LINE_MAX - 22 - row.room, 'x');
    internal_log(LOGGING_LEVEL_TRACE, capture.api, "VEC", message.c_str(), row.tags, row.metadata);
    const std::string line = only_line();
    EXPECT_EQ(line, "TRACE [VEC-------] \"" + message + "\" " + row.block);
    EXPECT_LE(line.size(), size_t{KAVRI_SINK_LINE_MAX});
  }
}

TEST_F(LogSink, OverlongMessageIsCutToTheLineLimit) {
  // The part before the message takes 20 characters, so 4,046 of the 5,000 remain, and neither the
  // closing quote nor the block is reached.
  const std::string message(5000, 'm');
  const logging_metadata metadata = make_metadata({{"k", "v"}});
  internal_log(LOGGING_LEVEL_ERROR, capture.api, "VEC", message.c_str(), create_tags(1, "PRP", nullptr), &metadata);
  const std::string line = only_line();
  ASSERT_EQ(line.size(), size_t{KAVRI_SINK_LINE_MAX});
  EXPECT_EQ(line, ("ERROR [VEC-------] \"" + message).substr(0, KAVRI_SINK_LINE_MAX));
}

// The engine's own lines bypass the sink: no level word, tag or block.
TEST_F(LogSink, EngineFailureLineArrivesAsFormatted) {
  // As above, the macro has to stay on the very next line for the number to match.
  const int line = __LINE__ + 1;
  INTERNAL_LOG_KAVRI_ERROR(capture.api, KAVRI_ERROR_NOT_SUBSCRIBED);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, KAVRI_LOG_LEVEL_ERROR);
  EXPECT_EQ(lines[0].text, "log_sink_test.cpp(" + std::to_string(line) +
                               "): error \"KAVRI_ERROR_NOT_SUBSCRIBED\" (0000000c) in function \"TestBody\"");

  capture.clear();
  // The text counts as finished: the %s must come out unchanged, which shows that it is not used
  // as a format again.
  internal_api_log(capture.api, KAVRI_LOG_LEVEL_WARNING, "finished \"text\" %s");
  lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, KAVRI_LOG_LEVEL_WARNING);
  EXPECT_EQ(lines[0].text, "finished \"text\" %s");
}

// Texts of 255 characters and more take one block from the allocator; when
// it cannot be had they are cut to 255 on the stack.
TEST_F(LogSink, FormattedTextLengths) {
  const struct {
    size_t length;
    bool allocator_fails;
    size_t delivered;
    size_t allocations;
  } rows[] = {
      {254, false, 254, 0},
      {255, false, 255, 1},
      {300, false, 300, 1},
      {300, true, 255, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.length << (row.allocator_fails ? " failing" : ""));
    // Allocations are compared as a difference, because the context's own block and the earlier
    // rows are already in the total.
    const size_t before = capture.allocator.allocations();
    capture.allocator.fail_after(row.allocator_fails ? 0 : -1);
    const std::string text(row.length, 't');
    internal_logf(capture.api, KAVRI_LOG_LEVEL_INFO, "%s", text.c_str());
    // Switched off right after the one call under test, so that the failure cannot reach anything
    // else.
    capture.allocator.fail_after(-1);
    EXPECT_EQ(only_line(), text.substr(0, row.delivered));
    EXPECT_EQ(capture.allocator.allocations() - before, row.allocations);
    EXPECT_EQ(capture.allocator.live(), 1u);  // the context's own block
  }
  internal_logf(nullptr, KAVRI_LOG_LEVEL_INFO, "%s", "nowhere");
  EXPECT_TRUE(capture.lines().empty());
}

#if !KAVRI_LEAN
// Levels 0 to 3 become debug and 4 becomes trace; the values on either side, -1 and 5, are
// reported as errors instead of being lost.
TEST_F(LogSink, DiscoveryLevelsMapToDebugTraceOrError) {
  const struct {
    int discovery_level;
    kavri_log_level_t level;
  } rows[] = {{0, KAVRI_LOG_LEVEL_DEBUG}, {1, KAVRI_LOG_LEVEL_DEBUG}, {2, KAVRI_LOG_LEVEL_DEBUG},
              {3, KAVRI_LOG_LEVEL_DEBUG}, {4, KAVRI_LOG_LEVEL_TRACE}, {5, KAVRI_LOG_LEVEL_ERROR},
              {-1, KAVRI_LOG_LEVEL_ERROR}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.discovery_level);
    discovery_log(capture.api, static_cast<discovery_log_level_t>(row.discovery_level), "found");
    auto lines = capture.lines();
    capture.clear();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, row.level);
    EXPECT_EQ(lines[0].text, "found");
  }
}
#endif

}  // namespace
