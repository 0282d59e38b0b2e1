/*
 * Checks the texts given for result codes and the translation of service errors into those codes,
 * each against a table of literal values. The functions under test are called directly with
 * numbers cast to the enum types, so no device or peer is involved. Codes with a name must give
 * fixed texts, and other numbers must give texts that contain the value in hexadecimal.
 */
#include <gtest/gtest.h>

#include <string>

#include "clients/velmo/src/core/internal.h"
#include "kavri/kavri.h"

namespace {

// The value is a plain number and not an enumerator, so a renumbered enum makes the row fail
// instead of following the change.
struct ErrorRow {
  int value;
  const char* name;
  const char* message;
};

// Written out from the table of result codes, not from the code under test.
const ErrorRow named_errors[] = {
    {0, "KAVRI_ERROR_NO_ERROR", "No error."},
    {1, "KAVRI_ERROR_INTERNAL", "Internal error. Not recoverable. Please contact support."},
    {3, "KAVRI_ERROR_NOT_SUPPORTED", "Attempt to use a feature which is not supported."},
    {4, "KAVRI_ERROR_NOT_AVAILABLE", "No device is available."},
    {5, "KAVRI_ERROR_CONNECTION_FAILED", "Connection to the eye tracker was lost or could not be established."},
    {6, "KAVRI_ERROR_TIMED_OUT", "The wait timed out after the specified time period."},
    {7, "KAVRI_ERROR_ALLOCATION_FAILED", "Memory could not be allocated."},
    {8, "KAVRI_ERROR_INVALID_PARAMETER", "API usage error: Invalid parameter."},
    {9, "KAVRI_ERROR_CALIBRATION_ALREADY_STARTED", "API usage error: Calibration already started."},
    {10, "KAVRI_ERROR_CALIBRATION_NOT_STARTED", "API usage error: Calibration not started."},
    {11, "KAVRI_ERROR_ALREADY_SUBSCRIBED", "API usage error: Already subscribed."},
    {12, "KAVRI_ERROR_NOT_SUBSCRIBED", "API usage error: Not subscribed."},
    {13, "KAVRI_ERROR_OPERATION_FAILED", "Operation failed."},
    {14, "KAVRI_ERROR_CONFLICTING_API_INSTANCES", "API usage error: Conflicting API instances."},
    {15, "KAVRI_ERROR_CALIBRATION_BUSY", "Another client is currently calibrating the device."},
    {16, "KAVRI_ERROR_CALLBACK_IN_PROGRESS", "API usage error: An API function was called from within an API callback."},
    {17, "KAVRI_ERROR_TOO_MANY_SUBSCRIBERS", "Too many subscribers for requested stream."},
    {18, "KAVRI_ERROR_CONNECTION_FAILED_DRIVER", "A connection failure occurred in the platform runtime driver."},
    {19, "KAVRI_ERROR_UNAUTHORIZED", "Insufficient permissions when using a restricted feature."},
    {20, "KAVRI_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS", "Tracker firmware upgrade is in progress."},
};

// The cast lets the tests pass numbers that have no enumerator, such as 2 or 22.
kavri_error_t as_error(int value) { return static_cast<kavri_error_t>(value); }

TEST(ErrorTexts, EveryNamedResultHasItsNameAndMessage) {
  for (const ErrorRow& row : named_errors) {
    SCOPED_TRACE(row.value);
    EXPECT_STREQ(string_from_kavri_error(as_error(row.value)), row.name);
    EXPECT_STREQ(kavri_error_message(as_error(row.value)), row.message);
  }
}

TEST(ErrorTexts, IncompatibleApiVersionIsNamedInTheLeanLibraryOnlyAndHasNoMessage) {
#if KAVRI_LEAN
  // The enumerator is used only in this branch; elsewhere the bare number 21 (0x15) is treated as
  // unknown. The message lookup does not know 21 in either build, so the last check stands outside
  // the condition.
  EXPECT_EQ(KAVRI_ERROR_INCOMPATIBLE_API_VERSION, 21);
  EXPECT_STREQ(string_from_kavri_error(as_error(21)), "KAVRI_ERROR_INCOMPATIBLE_API_VERSION");
#else
  EXPECT_STREQ(string_from_kavri_error(as_error(21)), "Undefined kavri error (0x15).");
#endif
  EXPECT_STREQ(kavri_error_message(as_error(21)), "Undefined error (0x15). Please contact support.");
}

// 2 is the gap between the named codes 1 and 3, 22 lies just past 21, and -1 shows that a negative
// value is printed as 32 unsigned bits, without a sign.
TEST(ErrorTexts, UnknownValuesGetFormattedTexts) {
  const struct {
    int value;
    const char* name;
    const char* message;
  } rows[] = {
      {2, "Undefined kavri error (0x2).", "Undefined error (0x2). Please contact support."},
      {22, "Undefined kavri error (0x16).", "Undefined error (0x16). Please contact support."},
      {-1, "Undefined kavri error (0xffffffff).", "Undefined error (0xffffffff). Please contact support."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_STREQ(string_from_kavri_error(as_error(row.value)), row.name);
    EXPECT_STREQ(kavri_error_message(as_error(row.value)), row.message);
  }
}

// The two numberings differ, so a cast cannot replace the lookup: 7 becomes 13, while 13 becomes
// 1. Some values, such as 8, 18 and 19, happen to stay the same. Numbers past the end of the
// table, up to 0xFFFFFFFF, also give 1.
TEST(PrpTranslation, FollowsTheTableAndGivesInternalForTheRest) {
  const struct {
    uint32_t prp;
    int kavri;
  } rows[] = {
      {0, 0},   {1, 1},   {2, 3},   {3, 5},   {4, 11},  {5, 12},  {6, 1},   {7, 13},
      {8, 8},   {9, 1},   {10, 7},  {11, 4},  {12, 1},  {13, 1},  {14, 15}, {15, 10},
      {16, 17}, {17, 1},  {18, 18}, {19, 19}, {20, 1},  {21, 1},  {0xFFFFFFFFu, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prp);
    EXPECT_EQ(kavri_error_from_prp_error_enum(static_cast<prp_error_enum_t>(row.prp)), row.kavri);
  }
}

}  // namespace
