// The callback registry of a stream module: per tracker one record with a
// process-wide callback id and the application's callbacks, newest first,
// each with optional reference-counted meta data that lets a stream deliver
// through a converting wrapper. A null mutex means that the caller holds its
// own lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "kavri/kavri_orv.h"
#include "kavri/kavri_orv_threads.h"
#include "research/callback_gate.h"
#include "research/subscription.h"

using stream_function_t = void (*)();  // cast to the stream's callback type by its module
using stream_release_t = void (*)(void* argument);

struct stream_meta_data_t {
  std::atomic<int32_t> references;
  stream_function_t delivered;  // called in place of the key function when set
  stream_release_t release;     // may be null
  void* release_argument;
  uint32_t stream_kind;
};

struct stream_callback_t;
struct stream_data_t;

// Where one delivering call stands in a record; the position belongs to the
// call, so two threads may iterate one record at once. The entry last handed
// out stays entered (callback_gate.h) until the next step or the end of the
// iteration, so its removal on another thread waits for the call.
struct stream_iteration_t {
  uint64_t position = 0;
  CallbackCall call;
};

// Allocates meta data with one reference for its entry-to-be; null when memory runs out.
stream_meta_data_t* stream_meta_data_create(stream_function_t delivered, stream_release_t release,
                                            void* release_argument, uint32_t stream_kind);

int stream_subscription_add(stream_data_t** head, kavri_threads_mutex_t* mutex, KavriOrvEyeTracker* tracker,
                            stream_function_t key, subscription_subscribe_t subscribe,
                            subscription_unsubscribe_t unsubscribe, subscription_release_t release,
                            void* user_data);
int stream_subscription_add_with_meta_data(stream_data_t** head, kavri_threads_mutex_t* mutex,
                                           KavriOrvEyeTracker* tracker, stream_function_t key,
                                           subscription_subscribe_t subscribe, subscription_unsubscribe_t unsubscribe,
                                           subscription_release_t release, void* user_data,
                                           stream_meta_data_t* meta);
// A record that goes (by either call) ends its stream's subscription of the
// tracker: the lean library's buffers then tell what they dropped for it.
// Removal outside any callback returns once no other thread is calling a
// removed entry; from inside a callback it returns at once (see
// callback_gate.h). A caller that passes a null mutex waits with its own lock
// held, so it must be a lock no callback or delivery step takes.
int stream_subscription_remove(stream_data_t** head, kavri_threads_mutex_t* mutex, KavriOrvEyeTracker* tracker,
                               stream_function_t key, subscription_unsubscribe_t unsubscribe);
void stream_data_remove(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id);

// Iteration: 1 with an entry handed out, 0 at the end or for an unknown id.
// The _with_meta forms hand out the meta data with one reference, given back
// with stream_unref_meta_data after the call.
int stream_get_first_callback_with_meta(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id,
                                        stream_iteration_t* iteration, stream_function_t* function,
                                        void** user_data, stream_meta_data_t** meta);
int stream_get_next_callback_with_meta(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id,
                                       stream_iteration_t* iteration, stream_function_t* function, void** user_data,
                                       stream_meta_data_t** meta);
int stream_get_first_callback(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id,
                              stream_iteration_t* iteration, stream_function_t* function, void** user_data);
int stream_get_next_callback(stream_data_t** head, kavri_threads_mutex_t* mutex, int64_t callback_id,
                             stream_iteration_t* iteration, stream_function_t* function, void** user_data);

KavriOrvEyeTracker* stream_get_callback_eyetracker(stream_data_t** head, kavri_threads_mutex_t* mutex,
                                                   int64_t callback_id);
void* stream_get_user_data(stream_data_t** head, kavri_threads_mutex_t* mutex, KavriOrvEyeTracker* tracker,
                           stream_function_t key);
int64_t stream_get_callback_id(stream_data_t** head, kavri_threads_mutex_t* mutex, KavriOrvEyeTracker* tracker);
int stream_eyetracker_has_callbacks(stream_data_t** head, kavri_threads_mutex_t* mutex, KavriOrvEyeTracker* tracker);
void stream_ref_meta_data(stream_meta_data_t* meta);
// Needs no registry mutex: the count changes atomically.
void stream_unref_meta_data(stream_meta_data_t* meta);
