/*
 * Follows a log call from its arguments to the entry a sink receives: log_builder and its macros
 * format the message and the source position, then pass them with the level and tags to the
 * function in a logging_setup. LogRecorder supplies such a setup and keeps the entries for
 * comparison. Without a function nothing may be formatted. The tag list and the layout of
 * logging_setup are checked separately.
 */
#include <gtest/gtest.h>

#include <string>

#include "logging/logging_route.h"
#include "tests/support/log_recorder.h"

using kavri_test::LogRecorder;

namespace {

logging_tag_list prp_tags() { return create_tags(1, "PRP", nullptr); }

TEST(LogBuilder, NullFunctionFormatsNothing) {
  logging_setup setup{nullptr, nullptr, "VEC", nullptr};
  // A bad pointer for %s would crash if the message were formatted.
  log_builder(setup, LOGGING_LEVEL_ERROR, prp_tags(), nullptr, "f.cpp", "fn", 1, "%s",
              reinterpret_cast<const char*>(1));

  // The macro must skip its arguments too when the setup has no function, which a plain function
  // call could not do; the counter would show 1 if the increment had run.
  int evaluated = 0;
  LOG_BUILD(setup, LOGGING_LEVEL_ERROR, prp_tags(), "%d", ++evaluated);
  EXPECT_EQ(evaluated, 0);
}

TEST(LogBuilder, HandsRouteTagsAndMetadataUnchanged) {
  LogRecorder recorder;
  logging_setup setup = recorder.setup("prp-client");
  logging_tag_list tags = create_tags(2, "PRP", "transport", nullptr);
  log_builder(setup, LOGGING_LEVEL_WARNING, tags, nullptr, "prp_serialize.cpp", "serialize_stream_package", 412,
              "%s (%08x)", "PRP_ERROR_INVALID_DATA", 4);

  auto entries = recorder.entries();
  ASSERT_EQ(entries.size(), 1u);
  const auto& e = entries[0];
  EXPECT_EQ(e.level, LOGGING_LEVEL_WARNING);
  EXPECT_EQ(e.tag, "prp-client");
  EXPECT_EQ(e.message, "PRP_ERROR_INVALID_DATA (00000004)");
  EXPECT_EQ(e.tags, (std::vector<std::string>{"PRP", "transport"}));
  ASSERT_EQ(e.metadata.size(), 2u);
  EXPECT_EQ(e.metadata[0], (std::pair<std::string, std::string>{"FileName", "prp_serialize.cpp(412)"}));
  EXPECT_EQ(e.metadata[1], (std::pair<std::string, std::string>{"Function", "serialize_stream_package"}));
}

TEST(LogBuilder, CutsMessageAndSourcePositionToTheirBuffers) {
  LogRecorder recorder;
  const std::string long_text(3000, 'x');
  const std::string long_file(2000, 'f');
  log_builder(recorder.setup(), LOGGING_LEVEL_ERROR, prp_tags(), nullptr, long_file.c_str(), "fn", 7, "%s",
              long_text.c_str());

  auto entries = recorder.entries();
  ASSERT_EQ(entries.size(), 1u);
  // The message limit counts characters without the terminator, while the position size below is
  // that of the whole buffer, hence its minus one. The long file name fills that buffer, so the
  // "(7)" after it is lost.
  EXPECT_EQ(entries[0].message, std::string(LOG_BUILDER_MESSAGE_MAX, 'x'));
  EXPECT_EQ(entries[0].meta("FileName"), std::string(LOG_BUILDER_POSITION_SIZE - 1, 'f'));
}

TEST(LogBuilder, MacroNamesThisFileLineAndFunction) {
  LogRecorder recorder;
  // Holds the number of the line right below, so nothing may be put between the two.
  const int line = __LINE__ + 1;
  LOG_BUILD(recorder.setup(), LOGGING_LEVEL_ERROR, prp_tags(), "%s", "boom");
  LOG_BUILD_IN(recorder.setup(), LOGGING_LEVEL_ERROR, prp_tags(), "prp_deserialize_version", "%s", "bad");

  auto entries = recorder.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].meta("FileName"), "log_builder_test.cpp(" + std::to_string(line) + ")");
  // GoogleTest turns each test into a class whose body is the method TestBody; the second macro
  // takes the name from its caller instead.
  EXPECT_EQ(entries[0].meta("Function"), "TestBody");
  EXPECT_EQ(entries[1].meta("Function"), "prp_deserialize_version");
}

TEST(CreateTags, EndsAtTheFirstNullAndKeepsAtMostFive) {
  struct Case {
    logging_tag_list list;
    std::vector<std::string> expected;
  } cases[] = {
      {create_tags(0, nullptr), {}},
      {create_tags(1, "PRP", nullptr), {"PRP"}},
      // The count does not bound the list: the null does.
      {create_tags(1, "a", "b", "c", nullptr), {"a", "b", "c"}},
      {create_tags(6, "1", "2", "3", "4", "5", "6", nullptr), {"1", "2", "3", "4", "5"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.list.count, static_cast<int32_t>(c.expected.size()));
    // Looks at every slot, not just the used ones: those past the count must be null. With six
    // tags given, the sixth is dropped and the count stays 5.
    for (int i = 0; i < LOGGING_MAX_TAGS; ++i) {
      if (i < c.list.count)
        EXPECT_EQ(c.list.tags[i], c.expected[i]);
      else
        EXPECT_EQ(c.list.tags[i], nullptr);
    }
  }
}

// Checked while compiling, so a moved or resized field stops the build and the test body has
// nothing left to run.
TEST(LoggingSetup, IsFourPointerSizedWordsInOrder) {
  static_assert(sizeof(logging_setup) == 4 * sizeof(void*));
  static_assert(offsetof(logging_setup, log) == 0);
  static_assert(offsetof(logging_setup, reserved) == sizeof(void*));
  static_assert(offsetof(logging_setup, tag) == 2 * sizeof(void*));
  static_assert(offsetof(logging_setup, context) == 3 * sizeof(void*));
}

}  // namespace
