// What every stream module shares: its registry, the callback id carried as
// the device engine's user data, delivery of one record to every callback of
// a tracker, and the report of a failed device-level call.
#pragma once

#include <cstdint>

#include "kavri/kavri.h"
#include "kavri/kavri_orv.h"
#include "research/stream.h"

struct stream_registry_t {
  stream_data_t* head = nullptr;
  kavri_threads_mutex_t* mutex = nullptr;
};

// The callback key of the full subscribe forms: the registry files the entry
// under `key` and calls `release` with the user data when the entry goes.
struct stream_callback_key_t {
  stream_function_t key;
  stream_release_t release;
};

inline void* stream_id_as_user_data(int64_t callback_id) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(callback_id));
}
inline int64_t stream_user_data_as_id(void* user_data) { return reinterpret_cast<intptr_t>(user_data); }

void stream_registry_initialize(stream_registry_t& registry);
void stream_registry_terminate(stream_registry_t& registry);

// Every callback of the id, newest first, with the record.
template <typename Record>
void stream_deliver(stream_registry_t& registry, int64_t callback_id, Record* record) {
  stream_iteration_t iteration;
  stream_function_t function = nullptr;
  void* user_data = nullptr;
  for (int more = stream_get_first_callback(&registry.head, registry.mutex, callback_id, &iteration, &function,
                                            &user_data);
       more;
       more = stream_get_next_callback(&registry.head, registry.mutex, callback_id, &iteration, &function, &user_data))
    reinterpret_cast<void (*)(Record*, void*)>(function)(record, user_data);
}

// Every callback of the id with the record `pick` gives for its meta data
// (null: the callback is passed over).
template <typename Pick>
void stream_deliver_with_meta(stream_registry_t& registry, int64_t callback_id, Pick pick) {
  stream_iteration_t iteration;
  stream_function_t function = nullptr;
  void* user_data = nullptr;
  stream_meta_data_t* meta = nullptr;
  for (int more = stream_get_first_callback_with_meta(&registry.head, registry.mutex, callback_id, &iteration,
                                                      &function, &user_data, &meta);
       more; more = stream_get_next_callback_with_meta(&registry.head, registry.mutex, callback_id, &iteration,
                                                       &function, &user_data, &meta)) {
    if (void* record = pick(meta)) reinterpret_cast<void (*)(void*, void*)>(function)(record, user_data);
    stream_unref_meta_data(meta);
  }
}

// A device-level subscribe or unsubscribe result as a research status. On
// failure the format (address, serial number, status name) is logged at
// level 0, and for a subscription (`message` set) a stream error of the
// source is reported.
int stream_device_result(KavriOrvEyeTracker* tracker, kavri_error_t result, const char* log_format, int source,
                         const char* message);
