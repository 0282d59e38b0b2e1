#include "clients/velmo/src/core/internal_logging.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "clients/velmo/src/core/repeated_lines.h"
#include "sif/sif_posix.h"

namespace {

constexpr const char* level_words[] = {"ERROR", "WARN-", "INFO-", "DEBUG", "TRACE"};
constexpr size_t tag_width = 10;
// Texts up to this many characters are formatted on the stack.
constexpr size_t short_text_size = 256;

const char* text_or_empty(const char* text) { return text ? text : ""; }

// The sink's block behind the quoted message: at most `room` characters, of
// which the opening brace is the first. Each text is appended only when the
// checks of its caller leave room for it.
class block_writer {
 public:
  block_writer(char* out, size_t room) : out_(out), room_(room) {}

  void put(const char* text, size_t length) {
    std::memcpy(out_ + used_, text, length);
    used_ += length;
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void put_quoted(const char* text) {
    put("\"", 1);
    put(text);
    put("\"", 1);
  }

  size_t used() const { return used_; }
  size_t left() const { return room_ - used_; }

 private:
  char* out_;
  size_t room_;
  size_t used_ = 0;
};

void write_metadata(block_writer& block, const logging_metadata& metadata) {
  const int32_t count = std::clamp<int32_t>(metadata.count, 0, LOGGING_MAX_METADATA);
  for (int32_t i = 0; i < count; ++i) {
    const logging_metadata_entry& entry = metadata.entries[i];
    if (entry.key && entry.value) {
      const size_t key_length = std::strlen(entry.key);
      const size_t value_length = std::strlen(entry.value);
      if (block.left() >= key_length + value_length + 3) {
        block.put(entry.key, key_length);
        block.put(":", 1);
        block.put_quoted(entry.value);
      }
    }
    // Every entry leaves its comma, written or not.
    if (block.left() > 0) block.put(",", 1);
  }
}

void write_tags(block_writer& block, const logging_tag_list& tags) {
  if (tags.count < 1 || tags.count > LOGGING_MAX_TAGS) return;
  size_t needed = std::strlen(text_or_empty(tags.tags[0])) + 9;  // Tags:["a"]
  for (int32_t i = 1; i < tags.count; ++i) needed += std::strlen(text_or_empty(tags.tags[i])) + 3;  // ,"b"
  if (needed >= block.left()) return;
  block.put("Tags:[", 6);
  block.put_quoted(text_or_empty(tags.tags[0]));
  for (int32_t i = 1; i < tags.count; ++i) {
    block.put(",", 1);
    block.put_quoted(text_or_empty(tags.tags[i]));
  }
  block.put("]", 1);
}

void deliver(const kavri_api_t* api, kavri_log_level_t level, const char* text) {
  // In a pump pass, a failure that repeats at every pass while a device is
  // away goes out once a second at most, with how often it was held back.
  if (level <= KAVRI_LOG_LEVEL_WARNING && repeated_lines_counted()) {
    uint64_t repeats = 0;
    if (!repeated_line_admit(text, sif_get_timestamp_us(nullptr), &repeats)) return;
    if (repeats > 0) {
      char counted[KAVRI_SINK_LINE_MAX + 64];
      snprintf(counted, sizeof counted, "%s (%llu more since the last line)", text,
               static_cast<unsigned long long>(repeats));
      api->log.log_func(api->log.log_context, level, counted);
      return;
    }
  }
  api->log.log_func(api->log.log_context, level, text);
}

}  // namespace

void internal_log(logging_level level, void* context, const char* tag, const char* message,
                  logging_tag_list tags, const logging_metadata* metadata) {
  const auto* api = static_cast<const kavri_api_t*>(context);
  const auto level_index = static_cast<uint32_t>(level);
  if (!api || level_index >= std::size(level_words)) return;

  char tag_field[tag_width + 1];
  std::memset(tag_field, '-', tag_width);
  tag_field[tag_width] = '\0';
  if (tag) std::memcpy(tag_field, tag, strnlen(tag, tag_width));

  char line[KAVRI_SINK_LINE_MAX + 1];
  const int header = snprintf(line, sizeof line, "%s [%s] \"%s\" ", level_words[level_index], tag_field,
                              text_or_empty(message));
  if (header <= 0) return;
  const size_t header_length = std::min<size_t>(header, KAVRI_SINK_LINE_MAX);
  const size_t room = KAVRI_SINK_LINE_MAX - header_length;

  if (room > 2) {
    block_writer block(line + header_length, room);
    block.put("{", 1);
    if (metadata) write_metadata(block, *metadata);
    write_tags(block, tags);
    // Closed only behind content; a line without any ends in a lone brace.
    if (block.used() > 1 && block.left() > 1) block.put("}", 1);
    line[header_length + block.used()] = '\0';
  }
  deliver(api, static_cast<kavri_log_level_t>(level), line);
}

void internal_logf(const kavri_api_t* api, kavri_log_level_t level, const char* format, ...) {
  if (!api) return;
  format = text_or_empty(format);
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);

  if (length >= static_cast<int>(short_text_size) - 1) {
    const size_t size = static_cast<size_t>(length) + 1;
    if (auto* block = static_cast<char*>(internal_api_alloc(api, size))) {
      vsnprintf(block, size, format, args);
      va_end(args);
      deliver(api, level, block);
      internal_api_free(api, block);
      return;
    }
  }
  // Short texts, and long ones whose block could not be had, cut to 255.
  char text[short_text_size];
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);
  deliver(api, level, text);
}

void internal_api_log(const kavri_api_t* api, kavri_log_level_t level, const char* text) {
  if (!api) return;
  deliver(api, level, text_or_empty(text));
}
