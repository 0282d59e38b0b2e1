/*
 * Builds the client configuration the tracker tests connect with, and makes one bare low-blink
 * request whose answer is checked for shape before its value is read.
 */
#include "tests/clients/velmo/legacy_vlp/tracker_fixture.h"

#include <cstring>

namespace kavri_test {

tracker_config_t tracker_config(const std::string& url, uint32_t deadline_ms) {
  tracker_config_t config{};
  // One byte short of the array: the zeroed config keeps the url terminated even when it is cut.
  std::strncpy(config.url, url.c_str(), sizeof config.url - 1);
  config.response_timeout_ms = deadline_ms;
  return config;
}

tracker_error_t low_blink_mode(tracker_t* tracker, uint32_t* mode, int64_t timeout_us) {
  vlp_package_t response{};
  const tracker_error_t result = tracker_request(
      tracker, &response,
      [](int32_t tid, void* buffer, int32_t size) { return vlp_lowblinkmode_get(tid, buffer, size); }, timeout_us);
  if (result) return result;
  const vlp_value_type_t expected[] = {VLP_VALUE_TYPE_U32};
  if (const tracker_error_t shape = kavri_tracker::validate_package(tracker, &response, expected, 1)) return shape;
  *mode = response.values[0].value.u32;
  return TRACKER_ERROR_NO_ERROR;
}

}  // namespace kavri_test
