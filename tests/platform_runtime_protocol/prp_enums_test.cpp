// Name texts of the PRP enumerations and their fallbacks.
#include <gtest/gtest.h>

#include <string>

#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_enums.h"

namespace {

// Checks the functions that turn PRP enumeration values into texts. Most values are given as plain
// numbers, so the tests pin the numbering along with the names. A value without a name gets a
// fallback text with the value in hex, written to a buffer that the next fallback of the same
// function overwrites, so a caller who wants to keep such a text must copy it first.
TEST(PrpEnums, NamesFollowTheFixedValues) {
  EXPECT_STREQ(string_from_prp_operation_enum(PRP_OPERATION_ENUM_INVALID_OPERATION),
               "PRP_OPERATION_ENUM_INVALID_OPERATION");
  EXPECT_STREQ(string_from_prp_operation_enum(prp_operation_enum_t{11}), "PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE");
  // The count is one past the last operation, 11, and has a name of its own; the fallback begins
  // at 13.
  EXPECT_STREQ(string_from_prp_operation_enum(prp_operation_enum_t{12}), "PRP_OPERATIONCOUNT");
  EXPECT_STREQ(string_from_prp_stream_enum(prp_stream_enum_t{33}), "PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS");
  EXPECT_STREQ(string_from_prp_stream_enum(prp_stream_enum_t{35}), "PRP_STREAM_ENUM_WEARABLE_INTEROCULAR_DISTANCE");
  EXPECT_STREQ(string_from_prp_compound_stream_enum(prp_compound_stream_enum_t{3}),
               "PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER");
  EXPECT_STREQ(string_from_prp_compound_stream_enum(prp_compound_stream_enum_t{4}),
               "PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED");
  EXPECT_STREQ(string_from_prp_compound_stream_enum(prp_compound_stream_enum_t{5}), "PRP_COMPOUNDSTREAMCOUNT");
  EXPECT_STREQ(string_from_prp_property_enum(prp_property_enum_t{27}), "PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH");
  EXPECT_STREQ(string_from_prp_error_enum(prp_error_enum_t{16}), "PRP_ERROR_ENUM_TOO_MANY_SUBSCRIBERS");
  EXPECT_STREQ(string_from_prp_error_enum(prp_error_enum_t{18}), "PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER");
  // The error numbering has a gap: 16, 18 and 19 have names, while 17 gets the fallback text.
  EXPECT_STREQ(string_from_prp_error_enum(prp_error_enum_t{19}), "PRP_ERROR_ENUM_UNAUTHORIZED");
  EXPECT_STREQ(string_from_prp_error(PRP_ERROR_BUFFER_TOO_SMALL), "PRP_ERROR_BUFFER_TOO_SMALL");
}

// The same number means different things in the two libraries: stream 36 is a real stream in the
// lean one and the count in the other. This is not a template, so the compiler checks both
// branches of the if constexpr, and the values are therefore written as numbers that are valid in
// either build.
TEST(PrpEnums, CountsAndAddedKindsDependOnTheLibrary) {
  if constexpr (kavri::flavor::lean) {
    EXPECT_STREQ(string_from_prp_stream_enum(prp_stream_enum_t{36}), "PRP_STREAM_ENUM_DIGITAL_SYNC_PORT");
    EXPECT_STREQ(string_from_prp_stream_enum(prp_stream_enum_t{37}), "PRP_STREAM_ENUM_FACIAL_LANDMARKS_3D");
    EXPECT_STREQ(string_from_prp_stream_enum(prp_stream_enum_t{39}), "PRP_STREAMCOUNT");
    EXPECT_STREQ(string_from_prp_property_enum(prp_property_enum_t{30}), "PRP_PROPERTY_ENUM_ILLUMINATION_MODE");
    EXPECT_STREQ(string_from_prp_property_enum(prp_property_enum_t{31}), "PRP_PROPERTYCOUNT");
    EXPECT_STREQ(string_from_prp_property_enum(prp_property_enum_t{32}), "Undefined prp property (0x20).");
  } else {
    EXPECT_STREQ(string_from_prp_stream_enum(prp_stream_enum_t{36}), "PRP_STREAMCOUNT");
    EXPECT_STREQ(string_from_prp_stream_enum(prp_stream_enum_t{37}), "Undefined prp stream (0x25).");
    EXPECT_STREQ(string_from_prp_property_enum(prp_property_enum_t{28}), "PRP_PROPERTYCOUNT");
    EXPECT_STREQ(string_from_prp_property_enum(prp_property_enum_t{29}), "Undefined prp property (0x1d).");
  }
}

TEST(PrpEnums, ValuesOutsideATableGetTheFallbackText) {
  EXPECT_STREQ(string_from_prp_operation_enum(prp_operation_enum_t{13}), "Undefined prp operation (0xd).");
  // Compound streams share the wording of plain streams in their fallback, so the text alone does
  // not tell which enumeration the value came from.
  EXPECT_STREQ(string_from_prp_compound_stream_enum(prp_compound_stream_enum_t{6}), "Undefined prp stream (0x6).");
  EXPECT_STREQ(string_from_prp_error_enum(prp_error_enum_t{17}), "Undefined prp_enum error (0x11).");
  EXPECT_STREQ(string_from_prp_error_enum(prp_error_enum_t{20}), "Undefined prp_enum error (0x14).");
  EXPECT_STREQ(string_from_prp_error(prp_error_t{6}), "Undefined prp error (0x6).");
  // The largest value still fits the 64-byte buffer.
  EXPECT_STREQ(string_from_prp_property_enum(prp_property_enum_t{0xffffffff}),
               "Undefined prp property (0xffffffff).");
  // The buffer belongs to the function: a second fallback overwrites the first.
  const char* first = string_from_prp_stream_enum(prp_stream_enum_t{100});
  const std::string copy = first;
  // EXPECT_EQ on two const char* compares addresses, not characters, so this passes when both
  // calls return the same buffer. The text behind first is then that of 101, which is why 100
  // (0x64) is checked through the copy.
  EXPECT_EQ(string_from_prp_stream_enum(prp_stream_enum_t{101}), first);
  EXPECT_EQ(copy, "Undefined prp stream (0x64).");
}

}  // namespace
