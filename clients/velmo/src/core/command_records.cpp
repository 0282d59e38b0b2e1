/*
 * Response entries become receiver records that borrow payload pointers instead of copying the
 * bytes, so the response must outlive every record made from it.
 */
#include "clients/velmo/src/core/command_records.h"

#include <cstring>

uint32_t diagnostic_images_from_prp(const prp_command_diagnostic_images_retrieve_response_t& response,
                                    kavri_diagnostic_image_t (&out)[KAVRI_MAX_DIAGNOSTIC_IMAGES]) {
  const uint32_t count = response.count < KAVRI_MAX_DIAGNOSTIC_IMAGES ? response.count : KAVRI_MAX_DIAGNOSTIC_IMAGES;
  for (uint32_t i = 0; i < count; ++i) {
    const prp_command_diagnostic_image_t& entry = response.images[i];
    kavri_diagnostic_image_t& image = out[i];
    // Size first here, data first in the response.
    image.size = entry.data.length;
    image.data = entry.data.data;
    // The bound leaves room for the terminator: with a 10-byte type, a 12-character name gives
    // length 9 and the zero lands at index 9.
    const size_t length = strnlen(entry.name, sizeof image.type - 1);
    std::memcpy(image.type, entry.name, length);
    image.type[length] = '\0';
  }
  return count;
}

uint32_t log_file_count(const prp_command_logs_retrieve_response_t& response) {
  // A claimed count of 20 yields 16.
  return response.count < KAVRI_MAX_LOG_FILES ? response.count : KAVRI_MAX_LOG_FILES;
}

kavri_log_file_t log_file_from_prp(const prp_command_log_file_t& entry, char (&cut)[PRP_TEXT_256_CAPACITY]) {
  const char* name = entry.name;
  // The search stops at the field's end, where strlen could run on.
  if (!std::memchr(entry.name, '\0', sizeof entry.name)) {
    std::memcpy(cut, entry.name, sizeof cut - 1);
    cut[sizeof cut - 1] = '\0';
    // The record now borrows the caller's buffer, so reusing it for another entry changes this
    // name.
    name = cut;
  }
  return kavri_log_file_t{name, entry.data.data, entry.data.length};
}
