/*
 * Hands out a logging route whose context is the recorder itself. The static callback copies each
 * message into an entry of its own and appends it under the mutex, so threads may log while a test
 * reads.
 */
#include "tests/support/log_recorder.h"

namespace kavri_test {

std::string LogEntry::meta(const std::string& key) const {
  for (const auto& [k, v] : metadata)
    if (k == key) return v;
  return "";
}

// The route keeps a bare pointer to this recorder, which must outlive whatever logs through it.
logging_setup LogRecorder::setup(const char* tag) { return logging_setup{&LogRecorder::record, nullptr, tag, this}; }

std::vector<LogEntry> LogRecorder::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

size_t LogRecorder::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void LogRecorder::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void LogRecorder::record(logging_level level, void* context, const char* tag, const char* message,
                         logging_tag_list tags, const logging_metadata* metadata) {
  // Null texts become "", since a std::string cannot be built from a null pointer.
  LogEntry entry{level, tag ? tag : "", message ? message : "", {}, {}};
  for (int i = 0; i < tags.count && i < LOGGING_MAX_TAGS; ++i) entry.tags.emplace_back(tags.tags[i] ? tags.tags[i] : "");
  if (metadata)
    for (int i = 0; i < metadata->count && i < LOGGING_MAX_METADATA; ++i)
      entry.metadata.emplace_back(metadata->entries[i].key, metadata->entries[i].value);
  auto* self = static_cast<LogRecorder*>(context);
  std::lock_guard lock(self->mutex_);
  self->entries_.push_back(std::move(entry));
}

}  // namespace kavri_test
