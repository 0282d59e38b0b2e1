// Command responses as the records the internal interface's receivers get.
// A response that came in process was never decoded, so nothing in it is
// trusted: counts are clamped to the arrays and texts are bounded by their
// fields.
#pragma once

#include "clients/velmo/src/core/internal_device.h"

// Fills `out` in response order and returns the count, at most 32. Types
// keep at most 9 characters.
uint32_t diagnostic_images_from_prp(const prp_command_diagnostic_images_retrieve_response_t& response,
                                    kavri_diagnostic_image_t (&out)[KAVRI_MAX_DIAGNOSTIC_IMAGES]);

// The number of log files to hand over, at most 16.
uint32_t log_file_count(const prp_command_logs_retrieve_response_t& response);

// The record of one log file. Its name points into the entry, or into `cut`
// when the entry's name field holds no terminator (then cut to 255 characters).
kavri_log_file_t log_file_from_prp(const prp_command_log_file_t& entry, char (&cut)[PRP_TEXT_256_CAPACITY]);
