/*
 * Checks an in-place replacement of a pattern's first occurrence in a C string. Table rows hold a
 * text, a pattern, a replacement and the expected text; a row's text is copied into a roomy
 * buffer, changed there and compared. Null arguments must leave the text as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "research/replace_first.h"

namespace {

TEST(ReplaceFirst, FirstOccurrenceOnlyAndNothingThatWouldNotFit) {
  // The length puts two rows at the limit: "ab" plus this is 252 characters, so 13 for one gives
  // 264 and is refused, while 12 gives 263 and is done.
  const std::string long_id(250, 'i');
  const struct {
    std::string text, pattern, replacement, expected;
  } cases[] = {
      {"kavri-prp://id", "kavri-prp", "qev-tcp", "qev-tcp://id"},
      {"kavri-prp://kavri-prp", "kavri-prp", "qev-tcp", "qev-tcp://kavri-prp"},
      {"qev-tcp://id", "kavri-prp", "qev-tcp", "qev-tcp://id"},
      {"x-kavri-prp://id", "kavri-prp", "qev-tcp", "x-qev-tcp://id"},
      {"", "kavri-prp", "qev-tcp", ""},
      {"abc", "", "x", "abc"},
      {"abc", "b", "", "ac"},
      // 12 + 250 = 262 characters give 260: inside the work buffer.
      {"kavri-prp://" + long_id, "kavri-prp", "qev-tcp", "qev-tcp://" + long_id},
      // A result of 264 characters or more would leave the work buffer.
      {"ab" + long_id, "a", "1234567890123", "ab" + long_id},
      {"ab" + long_id, "a", "123456789012", "123456789012b" + long_id},
      {std::string(300, 'k') + "kavri-prp", "kavri-prp", "qev-tcp", std::string(300, 'k') + "kavri-prp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern);
    std::string buffer = c.text;
    buffer.resize(400, '\0');  // room for any growth
    replace_first(buffer.data(), c.pattern.c_str(), c.replacement.c_str());
    // Reading through c_str() ends at the first zero, which keeps the padding out of the
    // comparison.
    EXPECT_EQ(std::string(buffer.c_str()), c.expected);
  }
  replace_first(nullptr, "a", "b");
  char text[] = "a";
  replace_first(text, nullptr, "b");
  replace_first(text, "a", nullptr);
  EXPECT_STREQ(text, "a");
}

}  // namespace
