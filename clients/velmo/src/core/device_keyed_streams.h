// The keyed stream tables of a device: custom streams and algorithm-debug
// streams, each entry a stream id with its own callback. The tables are read
// and written only under the callback mutex; a subscribe or unsubscribe holds
// it for the table change alone, never during its PRP request, so delivery
// goes on while a request waits for the runtime.
#pragma once

#include "clients/velmo/src/core/internal_device.h"

typedef enum kavri_keyed_stream_kind_t {
  KAVRI_KEYED_STREAM_CUSTOM = 0,
  KAVRI_KEYED_STREAM_ALGO_DEBUG = 1,
} kavri_keyed_stream_kind_t;

// A null device gives 8 silently; a null callback 8, a thread inside a
// callback 16, an unsupported stream 3, an id already in the table 11, a
// full table 17 (all before any request). A start answered 0 or with a
// connection failure records the entry (the next reconnection starts it);
// any other answer is translated and the table stays unchanged.
kavri_error_t device_keyed_stream_subscribe(kavri_device_t* device, kavri_keyed_stream_kind_t kind,
                                            kavri_generic_callback_t callback, uint32_t stream_id, void* user_data);
// 8 silently, 16, 3, an id not in the table 12 (nothing sent). The entry is
// removed before the stop is sent and stays removed whatever its answer; a
// connection failure counts as success.
kavri_error_t device_keyed_stream_unsubscribe(kavri_device_t* device, kavri_keyed_stream_kind_t kind,
                                              uint32_t stream_id);

// Calls the callback of the entry with the package's id, under the callback
// mutex; a package whose id has no entry is dropped.
void deliver_keyed_stream(kavri_device_t* device, kavri_keyed_stream_kind_t kind, uint32_t stream_id,
                          const void* data, uint64_t size);

// Index of the entry with the id, or -1.
int32_t keyed_stream_find(const kavri_keyed_stream_table_t& table, uint32_t stream_id);
