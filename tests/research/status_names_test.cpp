/*
 * Runs tables of inputs and expected answers through the functions that name codes, the ones that
 * translate one code range into another, the tracker argument check and the stream error index.
 * Each loop uses EXPECT macros, so a wrong row is reported with its input and the remaining rows
 * still run. The translation test also captures standard output, because an unknown input gives
 * both a fallback value and a printed line. The tests share no changing state and need no device,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "research/kavri_orv_internal.h"

namespace {

// Needs the macro to be defined with a value: an undefined one stops the build here, where an #if
// would quietly read it as 0. It decides one expectation, the index for source 1 with status 203.
constexpr bool lean = KAVRI_LEAN != 0;

// One row for the status, image type and validity tables alike. The code is signed so that rows
// below zero can be listed.
struct Name {
  int code;
  const char* name;
};

// Codes and names are spelled out as literals instead of taken from the enum, so renumbering or
// renaming a status fails here. The last rows probe both sides of each block: 18 and 199 bound the
// gap between the first two, 219 and 399 the next.
TEST(StatusNames, EveryCodeHasItsName) {
  static const Name names[] = {
      {0, "KAVRI_ORV_STATUS_OK"},
      {1, "KAVRI_ORV_STATUS_FATAL_ERROR"},
      {2, "KAVRI_ORV_STATUS_INITIALIZE_FAILED"},
      {3, "KAVRI_ORV_STATUS_TERMINATE_FAILED"},
      {4, "KAVRI_ORV_STATUS_LOCALBROWSER_CREATE_FAILED"},
      {5, "KAVRI_ORV_STATUS_LOCALBROWSER_POLL_FAILED"},
      {6, "KAVRI_ORV_STATUS_ZEROCONFBROWSER_CREATE_FAILED"},
      {7, "KAVRI_ORV_STATUS_ZEROCONFBROWSER_POLL_FAILED"},
      {8, "KAVRI_ORV_STATUS_FILEBROWSER_CREATE_FAILED"},
      {9, "KAVRI_ORV_STATUS_FILEBROWSER_POLL_FAILED"},
      {10, "KAVRI_ORV_STATUS_INVALID_PARAMETER"},
      {11, "KAVRI_ORV_STATUS_INVALID_OPERATION"},
      {12, "KAVRI_ORV_STATUS_UNINITIALIZED"},
      {13, "KAVRI_ORV_STATUS_OUT_OF_BOUNDS"},
      {14, "KAVRI_ORV_STATUS_DISPLAY_AREA_NOT_VALID"},
      {15, "KAVRI_ORV_STATUS_BUFFER_TOO_SMALL"},
      {16, "KAVRI_ORV_STATUS_NOT_INITIALIZED"},
      {17, "KAVRI_ORV_STATUS_ALREADY_INITIALIZED"},
      {200, "KAVRI_ORV_STATUS_VE_INTERNAL"},
      {202, "KAVRI_ORV_STATUS_VE_NOT_SUPPORTED"},
      {203, "KAVRI_ORV_STATUS_VE_NOT_AVAILABLE"},
      {204, "KAVRI_ORV_STATUS_VE_CONNECTION_FAILED"},
      {205, "KAVRI_ORV_STATUS_VE_TIMED_OUT"},
      {206, "KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED"},
      {207, "KAVRI_ORV_STATUS_VE_ALREADY_INITIALIZED"},
      {208, "KAVRI_ORV_STATUS_VE_NOT_INITIALIZED"},
      {209, "KAVRI_ORV_STATUS_VE_INVALID_PARAMETER"},
      {210, "KAVRI_ORV_STATUS_VE_CALIBRATION_ALREADY_STARTED"},
      {211, "KAVRI_ORV_STATUS_VE_CALIBRATION_NOT_STARTED"},
      {212, "KAVRI_ORV_STATUS_VE_ALREADY_SUBSCRIBED"},
      {213, "KAVRI_ORV_STATUS_VE_NOT_SUBSCRIBED"},
      {214, "KAVRI_ORV_STATUS_VE_OPERATION_FAILED"},
      {215, "KAVRI_ORV_STATUS_VE_CONFLICTING_API_INSTANCES"},
      {216, "KAVRI_ORV_STATUS_VE_CALIBRATION_BUSY"},
      {217, "KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS"},
      {218, "KAVRI_ORV_STATUS_VE_TOO_MANY_SUBSCRIBERS"},
      {400, "KAVRI_ORV_STATUS_FWUPGRADE_INTERNAL"},
      {401, "KAVRI_ORV_STATUS_FWUPGRADE_NOT_SUPPORTED"},
      {402, "KAVRI_ORV_STATUS_FWUPGRADE_UNKNOWN_FIRMWARE_VERSION"},
      {403, "KAVRI_ORV_STATUS_FWUPGRADE_CONNECTION_FAILED"},
      {404, "KAVRI_ORV_STATUS_FWUPGRADE_INVALID_PARAMETER"},
      {405, "KAVRI_ORV_STATUS_FWUPGRADE_PACKAGE_DEVICE_MISMATCH"},
      {406, "KAVRI_ORV_STATUS_FWUPGRADE_PARSE_RESPONSE"},
      {407, "KAVRI_ORV_STATUS_FWUPGRADE_OPERATION_FAILED"},
      {408, "KAVRI_ORV_STATUS_FWUPGRADE_ALLOCATION_FAILED"},
      {409, "KAVRI_ORV_STATUS_FWUPGRADE_FIRMWARE_NO_RESPONSE"},
      {410, "KAVRI_ORV_STATUS_FWUPGRADE_DOWNGRADE_NOT_SUPPORTED"},
      // Outside the three blocks, and the gap at 201.
      {-1, "KAVRI_ORV_STATUS_UNKNOWN"},
      {18, "KAVRI_ORV_STATUS_UNKNOWN"},
      {199, "KAVRI_ORV_STATUS_UNKNOWN"},
      {201, "KAVRI_ORV_STATUS_UNKNOWN"},
      {219, "KAVRI_ORV_STATUS_UNKNOWN"},
      {399, "KAVRI_ORV_STATUS_UNKNOWN"},
      {411, "KAVRI_ORV_STATUS_UNKNOWN"},
  };
  // Compares characters, not addresses, and a null result counts as a failure instead of crashing
  // the test.
  for (const Name& n : names) EXPECT_STREQ(convert_status_to_string(n.code), n.name) << n.code;
  // Each block start is also the first code of its block: 200 is VE_INTERNAL and 400 is
  // FWUPGRADE_INTERNAL.
  EXPECT_EQ(KAVRI_ORV_STATUS_VE_START, 200);
  EXPECT_EQ(KAVRI_ORV_STATUS_FWUPGRADE_START, 400);
}

// In both tables the last code of the range has the same name as codes outside it: image type 3
// reads like -1 and 4, validity 2 like -2 and 3.
TEST(StatusNames, EyeImageTypesAndValidities) {
  static const Name types[] = {{0, "KAVRI_ORV_EYE_IMAGE_TYPE_FULL"},      {1, "KAVRI_ORV_EYE_IMAGE_TYPE_CROPPED"},
                               {2, "KAVRI_ORV_EYE_IMAGE_TYPE_MULTI_ROI"}, {3, "KAVRI_ORV_EYE_IMAGE_TYPE_UNKNOWN"},
                               {-1, "KAVRI_ORV_EYE_IMAGE_TYPE_UNKNOWN"},  {4, "KAVRI_ORV_EYE_IMAGE_TYPE_UNKNOWN"}};
  for (const Name& n : types) EXPECT_STREQ(convert_eye_image_type_to_string(n.code), n.name) << n.code;
  // This range begins at -1, which is a proper value here but an unknown one for the image types
  // above.
  static const Name validities[] = {{-1, "KAVRI_ORV_CALIBRATION_EYE_VALIDITY_INVALID_AND_NOT_USED"},
                                    {0, "KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_BUT_NOT_USED"},
                                    {1, "KAVRI_ORV_CALIBRATION_EYE_VALIDITY_VALID_AND_USED"},
                                    {2, "KAVRI_ORV_CALIBRATION_EYE_VALIDITY_UNKNOWN"},
                                    {3, "KAVRI_ORV_CALIBRATION_EYE_VALIDITY_UNKNOWN"},
                                    {-2, "KAVRI_ORV_CALIBRATION_EYE_VALIDITY_UNKNOWN"}};
  for (const Name& n : validities) EXPECT_STREQ(convert_calibration_eye_validity_to_string(n.code), n.name) << n.code;
}

struct Conversion {
  // A plain function pointer, so a converter must take and return int exactly; one with another
  // parameter type needs an adapter.
  int (*convert)(int);
  int input;
  int expected;
  const char* printed;  // what goes to standard output
};

// Adapts the unsigned parameter to the table's signature. A negative input would wrap, -1 becoming
// 4294967295.
int eye_image_type(int type) { return convert_ve_eye_image_type(static_cast<uint32_t>(type)); }

// The VE mapping is no fixed offset: 7 gives 206 but 8 gives 209, 18 shares 204 with 5, and 20
// crosses into the firmware block as 409. An unknown input can give the same result as a known
// one, as 19 and 1 both give 200, so the printed line is what tells them apart. Validities shift
// down by one: 0 becomes -1.
TEST(Conversions, MapTheTablesAndPrintUnknownInputs) {
  static const Conversion cases[] = {
      {convert_ve_error_code, 0, 0, ""},
      {convert_ve_error_code, 1, 200, ""},
      {convert_ve_error_code, 3, 202, ""},
      {convert_ve_error_code, 4, 203, ""},
      {convert_ve_error_code, 5, 204, ""},
      {convert_ve_error_code, 6, 205, ""},
      {convert_ve_error_code, 7, 206, ""},
      {convert_ve_error_code, 8, 209, ""},
      {convert_ve_error_code, 9, 210, ""},
      {convert_ve_error_code, 10, 211, ""},
      {convert_ve_error_code, 11, 212, ""},
      {convert_ve_error_code, 12, 213, ""},
      {convert_ve_error_code, 13, 214, ""},
      {convert_ve_error_code, 14, 215, ""},
      {convert_ve_error_code, 15, 216, ""},
      {convert_ve_error_code, 16, 217, ""},
      {convert_ve_error_code, 17, 218, ""},
      {convert_ve_error_code, 18, 204, ""},
      {convert_ve_error_code, 20, 409, ""},
      {convert_ve_error_code, 19, 200, "unknown code in convert_ve_error_code: 19"},
      {convert_ve_error_code, 2, 200, "unknown code in convert_ve_error_code: 2"},
      {convert_ve_error_code, 21, 200, "unknown code in convert_ve_error_code: 21"},
      {convert_ve_error_code, -1, 200, "unknown code in convert_ve_error_code: -1"},
      {convert_fwupgrade_error_code, 0, 0, ""},
      {convert_fwupgrade_error_code, 1, 400, ""},
      {convert_fwupgrade_error_code, 11, 410, ""},
      {convert_fwupgrade_error_code, 12, 400, "unknown code in convert_fwupgrade_error_code: 12"},
      {eye_image_type, 0, 0, ""},
      {eye_image_type, 1, 1, ""},
      {eye_image_type, 2, 2, ""},
      {eye_image_type, 3, 3, "unknown code in convert_ve_eye_image_type: 3"},
      {convert_ve_calibration_eye_validity, 0, -1, ""},
      {convert_ve_calibration_eye_validity, 1, 0, ""},
      {convert_ve_calibration_eye_validity, 2, 1, ""},
      {convert_ve_calibration_eye_validity, 3, 2, "unknown code in convert_ve_calibration_eye_validity: 3"},
      {convert_orv_state_to_ve_state, 0, 4, ""},
      {convert_orv_state_to_ve_state, 1, 5, ""},
      {convert_orv_state_to_ve_state, 2, -1, "unknown code in convert_orv_state_to_ve_state: 2"},
  };
  for (const Conversion& c : cases) {
    // Googletest allows one stdout capture at a time, so each round must end its own before the
    // next begins. The call is made in between and its result kept, so that a failure message
    // about the result is printed after the capture and not swallowed by it.
    testing::internal::CaptureStdout();
    const int result = c.convert(c.input);
    // The whole captured text must match, so an extra line or a trailing newline fails too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.input;
    EXPECT_EQ(result, c.expected) << c.printed << " " << c.input;
  }
}

// The trackers the check takes are the cache's (see the tracker test); a
// pointer that names none is refused without being read.
TEST(CheckEyetracker, NamesEveryNullPointerAndAHandleThatIsNoTracker) {
  // Made from a number, with no object behind it; a check that read through it would most likely
  // crash.
  auto* no_tracker = reinterpret_cast<KavriOrvEyeTracker*>(0x1000);
  int out = 0;
  // The second argument states how many pointers follow it, and 10 is
  // KAVRI_ORV_STATUS_INVALID_PARAMETER.
  EXPECT_EQ(check_eyetracker(no_tracker, 0), 10);
  EXPECT_EQ(check_eyetracker(no_tracker, 2, &out, &out), 10);
  EXPECT_EQ(check_eyetracker(nullptr, 0), 10);
  EXPECT_EQ(check_eyetracker(nullptr, 2, &out, &out), 10);
  EXPECT_EQ(check_eyetracker(no_tracker, 2, &out, static_cast<int*>(nullptr)), 10);
  EXPECT_EQ(check_eyetracker(no_tracker, 1, static_cast<void*>(nullptr)), 10);
}

// Error index of a stream error by source and status, per library.
TEST(StreamErrorIndex, FollowsTheStatus) {
  // The same status can give different indexes: 204 is 5 for source 0 but 0 for source 1. Source 0
  // gives 5 for both statuses tried, and only the row with 203 depends on the library built.
  struct Case {
    int source, status, error;
  } cases[] = {{0, 204, 5}, {0, 0, 5}, {1, 204, 0}, {2, 202, 2}, {3, 218, 3}, {1, 203, lean ? 6 : 4},
               {1, 214, 4}, {1, 0, 4}};
  for (const Case& c : cases) EXPECT_EQ(stream_error_index(c.source, c.status), c.error) << c.source << " " << c.status;
}

}  // namespace
