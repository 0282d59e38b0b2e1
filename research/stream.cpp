// The callback registry of a stream module.
#include "research/stream.h"

#include <new>

#include "research/eyetracker_stream_buffer.h"
#include "research/kavri_threads_lock.h"
#include "research/research_flavor.h"

struct stream_callback_t : callback_gate_t {
  stream_callback_t(stream_function_t key_function, void* data, stream_meta_data_t* meta_data);

  stream_function_t key;
  void* user_data;
  stream_meta_data_t* meta;
  uint64_t sequence = 0;  // grows from the oldest entry to the newest
  stream_callback_t* next = nullptr;
};

struct stream_data_t {
  KavriOrvEyeTracker* tracker;
  int32_t callback_id;
  stream_callback_t* entries;  // newest first
  uint64_t next_sequence;
  stream_data_t* previous;
  stream_data_t* next;
};

namespace {

// One counter for every registry: ids are never handed out twice.
std::atomic<int32_t> next_callback_id{1};

stream_data_t* find_by_tracker(stream_data_t* head, KavriOrvEyeTracker* tracker) {
  for (stream_data_t* record = head; record; record = record->next)
    if (record->tracker == tracker) return record;
  return nullptr;
}

stream_data_t* find_by_id(stream_data_t* head, int64_t callback_id) {
  for (stream_data_t* record = head; record; record = record->next)
    if (record->callback_id == callback_id) return record;
  return nullptr;
}

void unlink(stream_data_t** head, stream_data_t* record) {
  if (record->previous)
    record->previous->next = record->next;
  else
    *head = record->next;
  if (record->next) record->next->previous = record->previous;
}

void free_entry(callback_gate_t* gate) {
  auto* entry = static_cast<stream_callback_t*>(gate);
  stream_unref_meta_data(entry->meta);
  delete entry;
}

// Entries unlinked under the registry's lock, retired after it.
void retire_all(stream_callback_t* entry) {
  while (entry) {
    stream_callback_t* next = entry->next;
    callback_gate_retire(entry);
    entry = next;
  }
}

// After the registry's lock: a record gone is its stream's subscription of
// the tracker ended, however it went; the lean library's buffers tell what
// they dropped for it.
void record_ended(KavriOrvEyeTracker* tracker, int64_t callback_id) {
  if constexpr (kavri::flavor::lean) eyetracker_stream_buffer_subscription_ended(tracker, callback_id);
}

// Releases meta data that never got an entry.
void release_unused(stream_meta_data_t* meta) { stream_unref_meta_data(meta); }

// The first entry after the call's position (entries are newest first, so
// their sequence numbers fall along the list): removing the entry last
// handed out skips nothing, and an entry added meanwhile waits for the next
// delivery.
int hand_out(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id, stream_iteration_t* iteration,
             bool first, stream_function_t* function, void** user_data, stream_meta_data_t** meta) {
  if (!iteration) return 0;
  iteration->call.leave();  // before the lock: the entry may be freed here
  KavriMutexLock lock(mutex);
  const stream_data_t* record = find_by_id(*head, callback_id);
  if (!record) return 0;
  stream_callback_t* entry = record->entries;
  if (!first)
    while (entry && entry->sequence >= iteration->position) entry = entry->next;
  if (!entry) return 0;
  iteration->position = entry->sequence;
  iteration->call.enter(entry);
  if (function) *function = entry->key;
  if (user_data) *user_data = entry->user_data;
  if (entry->meta) {
    if (function) *function = entry->meta->delivered;
    if (meta) {
      stream_ref_meta_data(entry->meta);
      *meta = entry->meta;
    }
  } else if (meta) {
    *meta = nullptr;
  }
  return 1;
}

}  // namespace

stream_callback_t::stream_callback_t(stream_function_t key_function, void* data, stream_meta_data_t* meta_data)
    : callback_gate_t(free_entry), key(key_function), user_data(data), meta(meta_data) {}

stream_meta_data_t* stream_meta_data_create(stream_function_t delivered, stream_release_t release,
                                            void* release_argument, uint32_t stream_kind) {
  auto* meta = new (std::nothrow) stream_meta_data_t;
  if (!meta) return nullptr;
  meta->references.store(1);
  meta->delivered = delivered;
  meta->release = release;
  meta->release_argument = release_argument;
  meta->stream_kind = stream_kind;
  return meta;
}

int stream_subscription_add(stream_data_t** head, kavri_threads_mutex_t* mutex, KavriOrvEyeTracker* tracker,
                            stream_function_t key, subscription_subscribe_t subscribe,
                            subscription_unsubscribe_t unsubscribe, subscription_release_t release,
                            void* user_data) {
  return stream_subscription_add_with_meta_data(head, mutex, tracker, key, subscribe, unsubscribe, release, user_data,
                                                nullptr);
}

int stream_subscription_add_with_meta_data(stream_data_t** head, kavri_threads_mutex_t* mutex,
                                           KavriOrvEyeTracker* tracker, stream_function_t key,
                                           subscription_subscribe_t subscribe, subscription_unsubscribe_t unsubscribe,
                                           subscription_release_t release, void* user_data,
                                           stream_meta_data_t* meta) {
  if (!tracker || !key) {
    release_unused(meta);
    return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  }
  auto* entry = new (std::nothrow) stream_callback_t(key, user_data, meta);
  if (!entry) {
    release_unused(meta);
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  int32_t new_id = 0;
  bool added = false;
  int status = KAVRI_ORV_STATUS_OK;
  stream_callback_t* refused = nullptr;
  {
    KavriMutexLock lock(mutex);
    stream_data_t* record = find_by_tracker(*head, tracker);
    bool repeat = false;
    for (const stream_callback_t* other = record ? record->entries : nullptr; other && !repeat; other = other->next)
      repeat = other->key == key;
    if (!record) {
      record = new (std::nothrow) stream_data_t{tracker, next_callback_id.fetch_add(1), nullptr, 1, nullptr, *head};
      if (record) {
        if (*head) (*head)->previous = record;
        *head = record;
        new_id = record->callback_id;
      } else {
        status = KAVRI_ORV_STATUS_FATAL_ERROR;
      }
    }
    if (record && !repeat) {
      // The entry's reference is the one the meta data was made with.
      entry->sequence = record->next_sequence++;
      entry->next = record->entries;
      record->entries = entry;
      added = true;
    }
    // Posted under the lock, as withdrawals are: the tracker's task queue
    // takes a record's subscription and its withdrawal in the order they were
    // made here. (Posted after it, a withdrawal of the record before this one
    // could come second and take the new subscription's place.)
    if (new_id != 0) status = subscription_add(tracker, subscribe, unsubscribe, release, new_id);
    // A refused subscription leaves no record behind: its entry releases the
    // meta data below, once, and nothing would ever feed the record.
    if (new_id != 0 && status != KAVRI_ORV_STATUS_OK) {
      unlink(head, record);
      refused = record->entries;
      delete record;
    }
  }
  if (!added) {
    // A repeat changes nothing (nor does a record that could not be made):
    // the new entry and its meta data go at once, after the lock, since the
    // meta data's release function may be the application's.
    delete entry;
    release_unused(meta);
    return status;
  }
  retire_all(refused);
  return status;
}

int stream_subscription_remove(stream_data_t** head, kavri_threads_mutex_t* mutex, KavriOrvEyeTracker* tracker,
                               stream_function_t key, subscription_unsubscribe_t unsubscribe) {
  if (!tracker || !key) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  bool withdraw = false;
  int status = KAVRI_ORV_STATUS_OK;
  stream_callback_t* removed = nullptr;
  int64_t ended = 0;
  {
    KavriMutexLock lock(mutex);
    stream_data_t* record = find_by_tracker(*head, tracker);
    if (!record) {
      withdraw = true;
    } else {
      for (stream_callback_t** link = &record->entries; *link; link = &(*link)->next) {
        stream_callback_t* entry = *link;
        if (entry->key != key) continue;
        *link = entry->next;
        entry->next = nullptr;
        removed = entry;
        break;
      }
      if (!record->entries) {
        unlink(head, record);
        ended = record->callback_id;
        delete record;
        withdraw = true;
      }
    }
    // Under the lock: see stream_subscription_add_with_meta_data.
    if (withdraw) status = subscription_remove(tracker, unsubscribe);
  }
  if (ended) record_ended(tracker, ended);
  retire_all(removed);
  return status;
}

void stream_data_remove(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id) {
  stream_callback_t* removed = nullptr;
  KavriOrvEyeTracker* tracker = nullptr;
  {
    KavriMutexLock lock(mutex);
    stream_data_t* record = find_by_id(*head, callback_id);
    if (!record) return;
    unlink(head, record);
    tracker = record->tracker;
    removed = record->entries;
    delete record;
  }
  record_ended(tracker, callback_id);
  retire_all(removed);
}

int stream_get_first_callback_with_meta(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id,
                                        stream_iteration_t* iteration, stream_function_t* function,
                                        void** user_data, stream_meta_data_t** meta) {
  return hand_out(head, mutex, callback_id, iteration, true, function, user_data, meta);
}

int stream_get_next_callback_with_meta(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id,
                                       stream_iteration_t* iteration, stream_function_t* function, void** user_data,
                                       stream_meta_data_t** meta) {
  return hand_out(head, mutex, callback_id, iteration, false, function, user_data, meta);
}

int stream_get_first_callback(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id,
                              stream_iteration_t* iteration, stream_function_t* function, void** user_data) {
  return hand_out(head, mutex, callback_id, iteration, true, function, user_data, nullptr);
}

int stream_get_next_callback(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id,
                             stream_iteration_t* iteration, stream_function_t* function, void** user_data) {
  return hand_out(head, mutex, callback_id, iteration, false, function, user_data, nullptr);
}

KavriOrvEyeTracker* stream_get_callback_eyetracker(stream_data_t** head, kavri_threads_mutex_t* mutex,
                                                   int64_t callback_id) {
  KavriMutexLock lock(mutex);
  const stream_data_t* record = find_by_id(*head, callback_id);
  return record ? record->tracker : nullptr;
}

void* stream_get_user_data(stream_data_t** head, kavri_threads_mutex_t* mutex, KavriOrvEyeTracker* tracker,
                           stream_function_t key) {
  KavriMutexLock lock(mutex);
  const stream_data_t* record = find_by_tracker(*head, tracker);
  for (const stream_callback_t* entry = record ? record->entries : nullptr; entry; entry = entry->next)
    if (entry->key == key) return entry->user_data;
  return nullptr;
}

int64_t stream_get_callback_id(stream_data_t** head, kavri_threads_mutex_t* mutex, KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(mutex);
  const stream_data_t* record = find_by_tracker(*head, tracker);
  return record ? record->callback_id : -1;
}

int stream_eyetracker_has_callbacks(stream_data_t** head, kavri_threads_mutex_t* mutex, KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(mutex);
  return find_by_tracker(*head, tracker) ? 1 : 0;
}

void stream_ref_meta_data(stream_meta_data_t* meta) {
  if (meta) meta->references.fetch_add(1);
}

void stream_unref_meta_data(stream_meta_data_t* meta) {
  if (!meta || meta->references.fetch_sub(1) != 1) return;
  if (meta->release) meta->release(meta->release_argument);
  delete meta;
}
