// The diagnostics archive writer.
#include "research/diag_archive.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "research/crypt_file.h"
#include "research/prng_crypt.h"

namespace {

// Lays out an archive in caller memory: an 8-byte header, then entries of a 263-byte entry header
// and their data. The functions share one cursor in the buffer, and a file handle points back to
// its entry header, so name, size and status can be filled in at any time before finalizing.
// Finalizing comes last, because it scrambles everything written after the archive header.
constexpr size_t kNameOffset = 0;
constexpr size_t kSizeOffset = DIAGAR_NAME_SIZE;
constexpr size_t kStatusOffset = DIAGAR_NAME_SIZE + 4;
constexpr size_t kSeedOffset = 4;

// Most significant byte first, whatever the machine's order: 0x01020304 is stored as 01 02 03 04.
// Writing single bytes also suits the entry fields, which start at the odd offsets 255 and 259.
void put_u32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// The caller must have checked count against remaining, which is unsigned and would wrap to a huge
// value.
void advance(diagar_buffer_t* buffer, size_t count) {
  buffer->position += count;
  buffer->remaining -= count;
}

}  // namespace

void diagar_buffer_init(diagar_buffer_t* buffer, unsigned char* memory, size_t size) {
  buffer->start = memory;
  buffer->position = memory;
  buffer->remaining = size;
}

size_t diagar_buffer_get_size(const diagar_buffer_t* buffer) {
  return static_cast<size_t>(buffer->position - buffer->start);
}

int diagar_create_header(diagar_buffer_t* buffer) {
  if (buffer->remaining < DIAGAR_HEADER_SIZE) return -1;
  crypt_file_write_header(buffer->position, CRYPT_FILE_KIND_ARCHIVE, DIAGAR_VERSION);
  std::memset(buffer->position + kSeedOffset, 0, DIAGAR_HEADER_SIZE - kSeedOffset);
  advance(buffer, DIAGAR_HEADER_SIZE);
  return 0;
}

int diagar_create_file(diagar_buffer_t* buffer, diagar_file_t* file) {
  if (buffer->remaining < DIAGAR_ENTRY_HEADER_SIZE) return -1;
  *file = {buffer->position, buffer->position + DIAGAR_ENTRY_HEADER_SIZE, 0, buffer};
  std::memset(buffer->position, 0, DIAGAR_ENTRY_HEADER_SIZE);
  advance(buffer, DIAGAR_ENTRY_HEADER_SIZE);
  return 0;
}

void diagar_file_write_name(diagar_file_t* file, const char* name) {
  unsigned char* field = file->entry_start + kNameOffset;
  std::memset(field, 0, DIAGAR_NAME_SIZE);
  if (name) std::memcpy(field, name, strnlen(name, DIAGAR_NAME_SIZE - 1));
}

void diagar_file_write_size(diagar_file_t* file, uint32_t size) { put_u32(file->entry_start + kSizeOffset, size); }

void diagar_file_write_status(diagar_file_t* file, uint32_t status) {
  put_u32(file->entry_start + kStatusOffset, status);
}

int diagar_file_append_data(diagar_file_t* file, const void* data, size_t length) {
  diagar_buffer_t* buffer = file->buffer;
  if (buffer->remaining < length) return -1;
  // An empty vector may give a null data pointer, which memcpy must not receive even for length 0.
  if (length) std::memcpy(buffer->position, data, length);
  advance(buffer, length);
  file->bytes_written += length;
  return 0;
}

KAVRI_EXPORT int diagar_file_append_fmt(diagar_file_t* file, const char* format, ...) KAVRI_NOEXCEPT {
  if (!file || !file->buffer || !format) return -1;
  diagar_buffer_t* buffer = file->buffer;
  // Room for at least one character and the terminator.
  if (buffer->remaining < 2) return -1;
  va_list arguments;
  va_start(arguments, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int wanted = std::vsnprintf(reinterpret_cast<char*>(buffer->position), buffer->remaining, format, arguments);
#pragma GCC diagnostic pop
  va_end(arguments);
  if (wanted < 0) return -1;
  // A cut text keeps its terminator inside the space, which the next append
  // overwrites.
  const size_t written = std::min(static_cast<size_t>(wanted), buffer->remaining - 1);
  // With 10 bytes remaining and a 25-character text, 9 characters stay and the cursor moves by 9.
  // The call still returns 0, and the next formatted append fails with 1 byte left.
  advance(buffer, written);
  file->bytes_written += written;
  return 0;
}

KAVRI_EXPORT size_t diagar_file_get_bytes_written(const diagar_file_t* file) KAVRI_NOEXCEPT {
  return file ? file->bytes_written : 0;
}

// Rewinds the cursor to the entry's start, so it must be given the newest entry: an earlier one
// would take all later entries with it. An entry with 100 data bytes gives back 363.
KAVRI_EXPORT void diagar_remove_last_file(diagar_file_t* file) KAVRI_NOEXCEPT {
  if (!file || !file->buffer || !file->entry_start) return;
  diagar_buffer_t* buffer = file->buffer;
  buffer->remaining += static_cast<size_t>(buffer->position - file->entry_start);
  buffer->position = file->entry_start;
  file->bytes_written = 0;
}

int diagar_finalize_with_seed(diagar_buffer_t* buffer, uint32_t seed) {
  const size_t size = diagar_buffer_get_size(buffer);
  if (size < DIAGAR_HEADER_SIZE) return -1;
  // The seed goes into the header, which stays unscrambled, so that a reader can get it before
  // undoing the rest.
  put_u32(buffer->start + kSeedOffset, seed);
  prng_crypt_apply(seed, buffer->start + DIAGAR_HEADER_SIZE, size - DIAGAR_HEADER_SIZE);
  return 0;
}

int diagar_finalize(diagar_buffer_t* buffer) { return diagar_finalize_with_seed(buffer, prng_crypt_draw_seed()); }

uint64_t diagar_archive_length(const std::vector<diagar_log_file_t>& logs, const std::vector<diagar_image_t>& images) {
  uint64_t total = DIAGAR_HEADER_SIZE;
  // Widening to 64 bits keeps the sum from wrapping where size_t is 32 bits. A 100-byte log and a
  // 50-byte image give 8 + 363 + 313 = 684.
  for (const diagar_log_file_t& log : logs) total += DIAGAR_ENTRY_HEADER_SIZE + uint64_t{log.data.size()};
  for (const diagar_image_t& image : images) total += DIAGAR_ENTRY_HEADER_SIZE + uint64_t{image.data.size()};
  return total;
}

namespace {

int write_entry(diagar_buffer_t* buffer, const char* name, const std::vector<unsigned char>& data) {
  diagar_file_t file;
  // The size field holds 32 bits, so larger data is refused before an entry is started.
  if (data.size() > UINT32_MAX || diagar_create_file(buffer, &file) != 0) return -1;
  diagar_file_write_name(&file, name);
  diagar_file_write_size(&file, static_cast<uint32_t>(data.size()));
  diagar_file_write_status(&file, 0);
  return diagar_file_append_data(&file, data.data(), data.size());
}

}  // namespace

int diagar_write_archive(const std::vector<diagar_log_file_t>& logs, const std::vector<diagar_image_t>& images,
                         unsigned char* memory, size_t size, uint32_t seed) {
  diagar_buffer_t buffer;
  diagar_buffer_init(&buffer, memory, size);
  if (diagar_create_header(&buffer) != 0) return -1;
  for (const diagar_log_file_t& log : logs)
    if (write_entry(&buffer, log.name.c_str(), log.data) != 0) return -1;
  for (size_t index = 0; index < images.size(); ++index) {
    char name[DIAGAR_NAME_SIZE];
    // The index counts images only, so the first one of type "png" becomes "images/0.png" however
    // many logs precede it.
    std::snprintf(name, sizeof name, "images/%zu.%s", index, images[index].type.c_str());
    if (write_entry(&buffer, name, images[index].data) != 0) return -1;
  }
  return diagar_finalize_with_seed(&buffer, seed);
}
