// Names and messages of the results, and the translation of PRP results.
#include <cstdint>
#include <cstdio>

#include "clients/velmo/src/core/internal.h"
#include "flavor/flavor.h"

namespace {

struct error_text {
  const char* name;
  const char* message;  // null: no message of its own
};

// Indexed by value; a null name is a value without a name.
constexpr error_text error_texts[] = {
    {"KAVRI_ERROR_NO_ERROR", "No error."},
    {"KAVRI_ERROR_INTERNAL", "Internal error. Not recoverable. Please contact support."},
    {nullptr, nullptr},
    {"KAVRI_ERROR_NOT_SUPPORTED", "Attempt to use a feature which is not supported."},
    {"KAVRI_ERROR_NOT_AVAILABLE", "No device is available."},
    {"KAVRI_ERROR_CONNECTION_FAILED", "Connection to the eye tracker was lost or could not be established."},
    {"KAVRI_ERROR_TIMED_OUT", "The wait timed out after the specified time period."},
    {"KAVRI_ERROR_ALLOCATION_FAILED", "Memory could not be allocated."},
    {"KAVRI_ERROR_INVALID_PARAMETER", "API usage error: Invalid parameter."},
    {"KAVRI_ERROR_CALIBRATION_ALREADY_STARTED", "API usage error: Calibration already started."},
    {"KAVRI_ERROR_CALIBRATION_NOT_STARTED", "API usage error: Calibration not started."},
    {"KAVRI_ERROR_ALREADY_SUBSCRIBED", "API usage error: Already subscribed."},
    {"KAVRI_ERROR_NOT_SUBSCRIBED", "API usage error: Not subscribed."},
    {"KAVRI_ERROR_OPERATION_FAILED", "Operation failed."},
    {"KAVRI_ERROR_CONFLICTING_API_INSTANCES", "API usage error: Conflicting API instances."},
    {"KAVRI_ERROR_CALIBRATION_BUSY", "Another client is currently calibrating the device."},
    {"KAVRI_ERROR_CALLBACK_IN_PROGRESS", "API usage error: An API function was called from within an API callback."},
    {"KAVRI_ERROR_TOO_MANY_SUBSCRIBERS", "Too many subscribers for requested stream."},
    {"KAVRI_ERROR_CONNECTION_FAILED_DRIVER", "A connection failure occurred in the platform runtime driver."},
    {"KAVRI_ERROR_UNAUTHORIZED", "Insufficient permissions when using a restricted feature."},
    {"KAVRI_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS", "Tracker firmware upgrade is in progress."},
    // Named in the lean library only, and without a message in either.
    {kavri::flavor::lean ? "KAVRI_ERROR_INCOMPATIBLE_API_VERSION" : nullptr, nullptr},
};
constexpr uint32_t error_text_count = sizeof error_texts / sizeof error_texts[0];

const error_text* find(kavri_error_t error) {
  const auto value = static_cast<uint32_t>(error);
  return value < error_text_count ? &error_texts[value] : nullptr;
}

// Shared by all threads, as callers of the C interface expect of these texts.
char undefined_name[64];
char undefined_message[64];

}  // namespace

const char* string_from_kavri_error(kavri_error_t error) {
  const error_text* text = find(error);
  if (text && text->name) return text->name;
  snprintf(undefined_name, sizeof undefined_name, "Undefined kavri error (0x%x).", static_cast<unsigned>(error));
  return undefined_name;
}

const char* internal_error_message(kavri_error_t error) {
  const error_text* text = find(error);
  if (text && text->message) return text->message;
  snprintf(undefined_message, sizeof undefined_message, "Undefined error (0x%x). Please contact support.",
           static_cast<unsigned>(error));
  return undefined_message;
}

kavri_error_t kavri_error_from_prp_error_enum(prp_error_enum_t error) {
  // Indexed by PRP result; values past the end and 17 have no counterpart.
  static constexpr kavri_error_t table[] = {
      KAVRI_ERROR_NO_ERROR,                  // 0 no error
      KAVRI_ERROR_INTERNAL,                  // 1 internal
      KAVRI_ERROR_NOT_SUPPORTED,             // 2 not supported
      KAVRI_ERROR_CONNECTION_FAILED,         // 3 connection failed
      KAVRI_ERROR_ALREADY_SUBSCRIBED,        // 4 already subscribed
      KAVRI_ERROR_NOT_SUBSCRIBED,            // 5 not subscribed
      KAVRI_ERROR_INTERNAL,                  // 6 unknown operation
      KAVRI_ERROR_OPERATION_FAILED,          // 7 operation failed
      KAVRI_ERROR_INVALID_PARAMETER,         // 8 invalid parameter
      KAVRI_ERROR_INTERNAL,                  // 9 version mismatch
      KAVRI_ERROR_ALLOCATION_FAILED,         // 10 allocation failed
      KAVRI_ERROR_NOT_AVAILABLE,             // 11 not available
      KAVRI_ERROR_INTERNAL,                  // 12 unknown device URL
      KAVRI_ERROR_INTERNAL,                  // 13 already created
      KAVRI_ERROR_CALIBRATION_BUSY,          // 14 calibration in progress
      KAVRI_ERROR_CALIBRATION_NOT_STARTED,   // 15 calibration not started
      KAVRI_ERROR_TOO_MANY_SUBSCRIBERS,      // 16 too many subscribers
      KAVRI_ERROR_INTERNAL,                  // 17 unassigned
      KAVRI_ERROR_CONNECTION_FAILED_DRIVER,  // 18 driver connection failed
      KAVRI_ERROR_UNAUTHORIZED,              // 19 unauthorized
  };
  const auto value = static_cast<uint32_t>(error);
  return value < sizeof table / sizeof table[0] ? table[value] : KAVRI_ERROR_INTERNAL;
}
