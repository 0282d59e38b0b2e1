// The diagnostics archive writer over caller memory (the layout is in
// kavri/kavri_orv_diagnostics.h), and the laying out of a whole package.
// Writer functions give -1 for what does not fit and write nothing then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavri/kavri_orv_diagnostics.h"

enum { DIAGAR_VERSION = 2 };

void diagar_buffer_init(diagar_buffer_t* buffer, unsigned char* memory, size_t size);
size_t diagar_buffer_get_size(const diagar_buffer_t* buffer);
// The magic and version, with room for the seed that diagar_finalize writes.
int diagar_create_header(diagar_buffer_t* buffer);
// An entry with an empty name, size 0 and status 0.
int diagar_create_file(diagar_buffer_t* buffer, diagar_file_t* file);
// At most 254 characters: the name field always ends in a NUL.
void diagar_file_write_name(diagar_file_t* file, const char* name);
void diagar_file_write_size(diagar_file_t* file, uint32_t size);
void diagar_file_write_status(diagar_file_t* file, uint32_t status);
int diagar_file_append_data(diagar_file_t* file, const void* data, size_t length);
// Draws a seed and scrambles everything after the header.
int diagar_finalize(diagar_buffer_t* buffer);
int diagar_finalize_with_seed(diagar_buffer_t* buffer, uint32_t seed);

// What a package is built from: a device's log files and diagnostic images.
struct diagar_log_file_t {
  std::string name;
  std::vector<unsigned char> data;
};
struct diagar_image_t {
  std::string type;  // at most 15 characters
  std::vector<unsigned char> data;
};

// The archive's length, in 64 bits: 8 plus 263 and the data of each entry.
uint64_t diagar_archive_length(const std::vector<diagar_log_file_t>& logs, const std::vector<diagar_image_t>& images);
// Writes the log files, then the images named "images/<index>.<type>", into
// `memory` of diagar_archive_length bytes and scrambles it with `seed`; -1
// when it does not fit.
int diagar_write_archive(const std::vector<diagar_log_file_t>& logs, const std::vector<diagar_image_t>& images,
                         unsigned char* memory, size_t size, uint32_t seed);
