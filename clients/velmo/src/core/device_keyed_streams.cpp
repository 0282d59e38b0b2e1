/*
 * Subscribes callbacks to single ids within the custom and algorithm-debug streams and hands each
 * arriving package to the callback of its id. The two kinds share all code and differ in a row of
 * kKeyed, which selects the table, the support check and the start and stop requests. Subscribe
 * and unsubscribe run through table_operation, which holds the API mutex for the whole change; the
 * callback mutex is taken inside it, in that order, just around table accesses. Delivery takes the
 * callback mutex alone.
 */
#include "clients/velmo/src/core/device_keyed_streams.h"

#include "clients/velmo/src/core/device_lock.h"
#include "clients/velmo/src/core/device_operations.h"
#include "clients/velmo/src/core/device_support.h"

namespace {

// What distinguishes one kind from the other; the member pointer picks the kind's table out of the
// callbacks of whichever device is passed.
struct KeyedStream {
  kavri_internal_stream_t stream;
  kavri_keyed_stream_table_t kavri_device_callbacks_t::*table;
  prp_error_enum_t (*start)(prp_client_t* client, uint32_t stream_id);
  prp_error_enum_t (*stop)(prp_client_t* client, uint32_t stream_id);
};

// Indexed directly by kavri_keyed_stream_kind_t, so the rows must stay in the order of that enum:
// custom at 0, algorithm debug at 1.
constexpr KeyedStream kKeyed[] = {
    {KAVRI_INTERNAL_STREAM_CUSTOM, &kavri_device_callbacks_t::custom_streams, prp_client_custom_stream_start,
     prp_client_custom_stream_stop},
    {KAVRI_INTERNAL_STREAM_ALGORITHM_DEBUG, &kavri_device_callbacks_t::algo_debug_streams,
     prp_client_algo_debug_stream_start, prp_client_algo_debug_stream_stop},
};

kavri_keyed_stream_table_t& table_of(kavri_device_t* device, const KeyedStream& keyed) {
  return device->callbacks.*keyed.table;
}

// The failure line names the operation and the line where it arose; inside
// an operation, REFUSE names its `function`.
kavri_error_t refuse(const kavri_device_t* device, kavri_error_t error, const char* function, int line) {
  INTERNAL_LOG_FAILURE_AT(device->api, string_from_kavri_error(error), error, function, line);
  return error;
}
#define REFUSE(error) refuse(device, (error), function, __LINE__)

}  // namespace

// Entries lie packed from index 0, so the search ends at count; the capacity test also keeps it
// inside the array. The callback mutex must be held by the caller.
int32_t keyed_stream_find(const kavri_keyed_stream_table_t& table, uint32_t stream_id) {
  for (int32_t i = 0; i < table.count && i < KAVRI_DEVICE_KEYED_STREAM_CAPACITY; ++i)
    if (table.entries[i].stream_id == stream_id) return i;
  return -1;
}

namespace {

// The checks and the API mutex both operations share, then `change` with the
// table. The callback flag is tested first: a receiver of a command runs with
// the API mutex held, a keyed callback with the callback mutex held.
template <typename Change>
kavri_error_t table_operation(kavri_device_t* device, kavri_keyed_stream_kind_t kind, const char* function,
                              Change&& change) {
  if (is_callback_in_progress(device->api)) return refuse(device, KAVRI_ERROR_CALLBACK_IN_PROGRESS, function, __LINE__);
  const KeyedStream& keyed = kKeyed[kind];
  // Stays locked until `change` returns, its PRP request included, so that two operations on a
  // device cannot interleave.
  DeviceLock api_lock(device->api_mutex);
  if (!supports_internal_stream(device, keyed.stream))
    return refuse(device, KAVRI_ERROR_NOT_SUPPORTED, function, __LINE__);
  return change(keyed, table_of(device, keyed));
}

}  // namespace

kavri_error_t device_keyed_stream_subscribe(kavri_device_t* device, kavri_keyed_stream_kind_t kind,
                                            kavri_generic_callback_t callback, uint32_t stream_id,
                                            void* user_data) {
  // Taken outside the lambda, where __func__ would name the lambda's call operator instead of this
  // operation.
  const char* const function = __func__;
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!callback) return REFUSE(KAVRI_ERROR_INVALID_PARAMETER);
  return table_operation(device, kind, function, [&](const KeyedStream& keyed, kavri_keyed_stream_table_t& table) {
    {
      DeviceLock callback_lock(device->callback_mutex);
      // Tested before the capacity, so an id already present in a full table is reported as
      // already subscribed rather than as too many subscribers.
      if (keyed_stream_find(table, stream_id) >= 0) return REFUSE(KAVRI_ERROR_ALREADY_SUBSCRIBED);
      if (table.count >= KAVRI_DEVICE_KEYED_STREAM_CAPACITY) return REFUSE(KAVRI_ERROR_TOO_MANY_SUBSCRIBERS);
    }
    // Only this thread changes the table while the API mutex is held, so the
    // checks above still hold after the request.
    const prp_error_enum_t result = keyed.start(device->client, stream_id);
    // Nothing has been written to the table yet, so a refusal here has nothing to undo.
    if (result != PRP_ERROR_ENUM_NO_ERROR && result != PRP_ERROR_ENUM_CONNECTION_FAILED)
      return REFUSE(kavri_error_from_prp_error_enum(result));
    // The entry appears after the start was answered; a package with this id that arrives in
    // between finds no entry and is dropped.
    DeviceLock callback_lock(device->callback_mutex);
    table.entries[table.count++] = kavri_keyed_stream_entry_t{stream_id, callback, user_data};
    return KAVRI_ERROR_NO_ERROR;
  });
}

kavri_error_t device_keyed_stream_unsubscribe(kavri_device_t* device, kavri_keyed_stream_kind_t kind,
                                              uint32_t stream_id) {
  const char* const function = __func__;
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  return table_operation(device, kind, function, [&](const KeyedStream& keyed, kavri_keyed_stream_table_t& table) {
    {
      DeviceLock callback_lock(device->callback_mutex);
      const int32_t index = keyed_stream_find(table, stream_id);
      if (index < 0) return REFUSE(KAVRI_ERROR_NOT_SUBSCRIBED);
      // Fills the gap with the last entry to keep the table packed. With three entries and index
      // 0, entry 2 is copied to 0, then slot 2 is cleared and count becomes 2. The order of
      // entries is not kept.
      table.entries[index] = table.entries[table.count - 1];
      table.entries[--table.count] = kavri_keyed_stream_entry_t{};
    }
    // The entry stays removed whatever the answer.
    const prp_error_enum_t result = keyed.stop(device->client, stream_id);
    if (result == PRP_ERROR_ENUM_NO_ERROR || result == PRP_ERROR_ENUM_CONNECTION_FAILED) return KAVRI_ERROR_NO_ERROR;
    return REFUSE(kavri_error_from_prp_error_enum(result));
  });
}

// The lookup and the call happen under one hold of the callback mutex. An unsubscribe on another
// thread therefore waits for a running callback, and once it has removed the entry the callback is
// not called again.
void deliver_keyed_stream(kavri_device_t* device, kavri_keyed_stream_kind_t kind, uint32_t stream_id,
                          const void* data, uint64_t size) {
  // Lives on this stack frame and points to the package's data without copying it, so a callback
  // has to copy what it wants to keep.
  const kavri_custom_stream_data_t record{stream_id, data, size};
  DeviceLock lock(device->callback_mutex);
  const kavri_keyed_stream_table_t& table = table_of(device, kKeyed[kind]);
  const int32_t index = keyed_stream_find(table, stream_id);
  if (index < 0) return;
  const kavri_keyed_stream_entry_t& entry = table.entries[index];
  // Callbacks are stored under a generic type and must be called as what they really are: for both
  // kinds, subscribers have to pass a kavri_custom_stream_callback_t.
  reinterpret_cast<kavri_custom_stream_callback_t>(entry.function)(&record, entry.user_data);
}
