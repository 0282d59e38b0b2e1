// The tracker client's object: creation, connection with protocol
// negotiation, reconnection, destruction, and the hand-off of its one mutex
// between the pump side and the threads that make requests.
#include "clients/velmo/src/core/legacy_vlp/tracker.h"

#include <cstring>
#include <initializer_list>

namespace kavri_tracker {

namespace {

// Offered at negotiation, oldest first; the tracker answers the one it speaks.
constexpr uint32_t kOfferedVersions[] = {0x00010000, 0x00010001, 0x00010002, 0x00010003, 0x00010004,
                                         0x00010005, 0x00010006, 0x00010007, 0x00010008};
// In microseconds, so 100 ms. It is passed only when the main client is created; the negotiation
// that follows runs under the request engine's deadline.
constexpr unsigned long kConnectTimeoutUs = 100000;

tracker_error_t fail(const tracker_t* tracker, tracker_error_t error, const char* function) {
  return TRACKER_FAIL(tracker->logging, error, function);
}

// Builds the request in the send buffer and sends it through the same engine as later requests,
// then expects exactly one u32 back. A transport failure keeps its own code, while an answer of
// the wrong shape becomes an internal error.
tracker_error_t negotiate(tracker_t* tracker) {
  const uint32_t length =
      vlp_upgrade_channel_protocol(static_cast<int32_t>(next_transaction_id(tracker)), kOfferedVersions,
                                   sizeof kOfferedVersions / sizeof kOfferedVersions[0], tracker->send_buffer,
                                   static_cast<int32_t>(tracker->send_buffer_size));
  vlp_package_t response{};
  if (const tracker_error_t result = send_and_retrieve_response(tracker, tracker->send_buffer, length, &response))
    return fail(tracker, result, "connect");
  const vlp_value_type_t expected[] = {VLP_VALUE_TYPE_U32};
  if (validate_package(tracker, &response, expected, 1) != TRACKER_ERROR_NO_ERROR)
    return fail(tracker, TRACKER_ERROR_INTERNAL, "connect");
  // Stored only after validation, so a failed exchange leaves the previous version in place. The
  // store is atomic because tracker_get_protocol_version reads it without the mutex.
  __atomic_store_n(&tracker->protocol_version, response.values[0].value.u32, __ATOMIC_RELAXED);
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t create_parser(tracker_t* tracker) {
  if (vlp_parser_create(&tracker->parser, tracker->parser_memory, sizeof tracker->parser_memory, tracker_vlp_log,
                        tracker, tracker_vlp_alloc, tracker_vlp_free, tracker) != 0) {
    // Null keeps connected() false and stops disconnect from destroying a parser that was not
    // made.
    tracker->parser = nullptr;
    return TRACKER_ERROR_INTERNAL;
  }
  return TRACKER_ERROR_NO_ERROR;
}

// Parser and connection, with the mutex held.
tracker_error_t open(tracker_t* tracker, tracker_on_connected_t on_connected, void* user_data) {
  // The parser comes first because the negotiation inside connect already has an answer to parse.
  // When it cannot be made, a disconnect failure is only logged and the caller gets the internal
  // error.
  if (create_parser(tracker) != TRACKER_ERROR_NO_ERROR) {
    fail(tracker, disconnect(tracker), "connect");
    return fail(tracker, TRACKER_ERROR_INTERNAL, "connect");
  }
  return connect(tracker, on_connected, user_data);
}

// Makes what outlives a single connection. It stops at the first failure and undoes nothing:
// tracker_create then calls tracker_destroy, which skips whatever is still null. Failures go to
// the logging parameter because tracker->logging is not set yet.
tracker_error_t create_resources(tracker_t* tracker, logging_setup logging) {
  tracker->sif = sif_context_create(1, 1, 0, tracker->sif_storage, sizeof tracker->sif_storage);
  if (!tracker->sif) return TRACKER_FAIL(logging, TRACKER_ERROR_INTERNAL, "tracker_create");
  if (pthread_key_create(&tracker->on_connected_thread_key, nullptr) != 0)
    return TRACKER_FAIL(logging, TRACKER_ERROR_INTERNAL, "tracker_create");
  // A separate flag is needed because pthread keys have no reserved invalid value; 0 can be a real
  // key.
  tracker->key_created = 1;
  tracker->mutex = sif_mutex_create(tracker->sif);
  if (!tracker->mutex) return TRACKER_FAIL(logging, TRACKER_ERROR_INTERNAL, "tracker_create");
  // The position here also picks the storage slot: 0 for data-processed, 1 for wanted, 2 for
  // released.
  transport_signal_t** signals[] = {&tracker->data_processed_signal, &tracker->wanted_signal,
                                    &tracker->released_signal};
  for (size_t i = 0; i < 3; ++i) {
    if (transport_signal_create(signals[i], tracker->signal_storage[i], sizeof tracker->signal_storage[i], logging) !=
        TRANSPORT_ERROR_NO_ERROR) {
      *signals[i] = nullptr;
      return TRACKER_FAIL(logging, TRACKER_ERROR_INTERNAL, "tracker_create");
    }
  }
  return TRACKER_ERROR_NO_ERROR;
}

}  // namespace

bool connected(const tracker_t* tracker) { return tracker->main_client && tracker->parser; }

// The flag is tested first, since reading a key that was not created is undefined.
bool on_connected_thread(const tracker_t* tracker) {
  return tracker->key_created && pthread_getspecific(tracker->on_connected_thread_key) != nullptr;
}

// Creates the main client, negotiates, then runs the optional callback while the caller still
// holds the mutex. A failed negotiation or callback tears the connection down again before the
// error is returned.
tracker_error_t connect(tracker_t* tracker, tracker_on_connected_t on_connected, void* user_data) {
  // A new connection: what the last one repeated is its own.
  tracker->log_throttles = {};
  if (transport_client_create(&tracker->main_client, tracker->config.url, TRANSPORT_MODE_LEGACY_MAIN, kConnectTimeoutUs,
                              nullptr, nullptr, nullptr, nullptr, tracker->main_client_storage,
                              sizeof tracker->main_client_storage, tracker->logging) != TRANSPORT_ERROR_NO_ERROR) {
    // A failed handshake still hands back a client to release.
    disconnect(tracker);
    return fail(tracker, TRACKER_ERROR_CONNECTION_FAILED, "connect");
  }
  if (const tracker_error_t result = negotiate(tracker)) {
    disconnect(tracker);
    return result;
  }
  if (!on_connected) return TRACKER_ERROR_NO_ERROR;
  // Only its address matters: a non-null value to store under the key.
  static int marker;
  if (pthread_setspecific(tracker->on_connected_thread_key, &marker) != 0)
    return fail(tracker, TRACKER_ERROR_INTERNAL, "connect");
  // Requests made inside the callback see the marker and skip locking the mutex, which this
  // thread's call chain already holds.
  const tracker_error_t result = on_connected(tracker, user_data);
  // Cleared before the result is looked at, so a failing callback does not leave the thread marked
  // as owner and skipping the lock later.
  const bool cleared = pthread_setspecific(tracker->on_connected_thread_key, nullptr) == 0;
  if (result != TRACKER_ERROR_NO_ERROR) {
    disconnect(tracker);
    return fail(tracker, result, "connect");
  }
  if (!cleared) {
    disconnect(tracker);
    return fail(tracker, TRACKER_ERROR_INTERNAL, "connect");
  }
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t disconnect_timesync(tracker_t* tracker) {
  tracker_error_t result = TRACKER_ERROR_NO_ERROR;
  if (tracker->timesync_client && transport_client_destroy(tracker->timesync_client) != TRANSPORT_ERROR_NO_ERROR)
    result = fail(tracker, TRACKER_ERROR_CONNECTION_FAILED, "disconnect_timesync");
  // Cleared even when the destroy failed, so a later disconnect does not destroy the same client
  // twice.
  tracker->timesync_client = nullptr;
  return result;
}

// Tries every step whatever fails and returns the first failure: if the main client gives error 4
// and the parser then fails too, the result is 4. Pointers are nulled on the way, so calling it
// again does nothing.
tracker_error_t disconnect(tracker_t* tracker) {
  tracker_error_t first = disconnect_timesync(tracker);
  if (tracker->main_client) {
    if (transport_client_destroy(tracker->main_client) != TRANSPORT_ERROR_NO_ERROR && !first)
      first = fail(tracker, TRACKER_ERROR_CONNECTION_FAILED, "disconnect");
    tracker->main_client = nullptr;
  }
  if (tracker->parser) {
    if (vlp_parser_destroy(tracker->parser) != 0 && !first) first = fail(tracker, TRACKER_ERROR_INTERNAL, "disconnect");
    tracker->parser = nullptr;
  }
  return first;
}

}  // namespace kavri_tracker

using namespace kavri_tracker;

tracker_error_t tracker_create(tracker_t** out, const tracker_config_t* config, const tracker_custom_alloc_t* alloc,
                               logging_setup logging, void* memory, size_t size, tracker_on_connected_t on_connected,
                               void* on_connected_user_data) {
  if (!out || !config || !memory) return TRACKER_FAIL(logging, TRACKER_ERROR_INVALID_PARAMETER, "tracker_create");
  // A size of 35919 is refused here, and *out is still untouched; from the next statement on, any
  // failure leaves it null.
  if (size < TRACKER_MEMORY_SIZE) return TRACKER_FAIL(logging, TRACKER_ERROR_BUFFER_TOO_SMALL, "tracker_create");
  *out = nullptr;
  // The zeroes are what let tracker_destroy run on a half-built tracker: null pointers and a clear
  // key flag mark what does not exist.
  std::memset(memory, 0, TRACKER_MEMORY_SIZE);
  auto* tracker = static_cast<tracker_t*>(memory);
  tracker_error_t result = create_resources(tracker, logging);
  if (!result) {
    tracker->send_buffer = tracker->inline_send_buffer;
    tracker->send_buffer_size = sizeof tracker->inline_send_buffer;
    tracker->config = *config;
    // Guarantees termination: a url that fills all 256 bytes loses its last character.
    tracker->config.url[TRACKER_URL_SIZE - 1] = 0;
    // An allocator must bring both functions. It is checked before being stored, so a refused one
    // is not in use when tracker_destroy releases blocks.
    if (alloc && (!alloc->allocate || !alloc->free)) {
      result = TRACKER_FAIL(logging, TRACKER_ERROR_INVALID_PARAMETER, "tracker_create");
    } else if (alloc) {
      tracker->alloc = *alloc;
      tracker->custom_alloc_in_use = 1;
    }
  }
  if (!result) {
    tracker->logging = logging;
    tracker->logging.tag = "tracker";
    // connect requires the mutex, and the on-connected callback relies on it being held.
    sif_mutex_lock(tracker->mutex);
    result = TRACKER_FAIL(tracker->logging, open(tracker, on_connected, on_connected_user_data), "tracker_create");
    sif_mutex_unlock(tracker->mutex);
  }
  if (result) {
    tracker_destroy(tracker);
    return TRACKER_FAIL(logging, result, "tracker_create");
  }
  *out = tracker;
  return TRACKER_ERROR_NO_ERROR;
}

// Also the cleanup path of a failed tracker_create, hence the null checks. The memory itself stays
// the caller's.
tracker_error_t tracker_destroy(tracker_t* tracker) {
  if (!tracker) return TRACKER_ERROR_INTERNAL;
  // Raised before locking, so that a pump side holding the mutex wakes and can let go of it.
  if (tracker->wanted_signal) transport_signal_raise(tracker->wanted_signal);
  if (tracker->mutex) sif_mutex_lock(tracker->mutex);
  disconnect(tracker);
  if (tracker->mutex) sif_mutex_unlock(tracker->mutex);
  // Released after disconnect, because the parser that uses this block is destroyed there.
  release(tracker, tracker->parked_block);
  tracker->parked_block = tracker->cached_block = nullptr;
  release(tracker, tracker->blob_buffer);
  tracker->blob_buffer = nullptr;
  // The mutex was created from the sif context, so it goes before the context.
  if (tracker->mutex) sif_mutex_destroy(tracker->mutex);
  tracker->mutex = nullptr;
  if (tracker->sif) sif_context_destroy(tracker->sif);
  tracker->sif = nullptr;
  // The inline buffer lies inside the tracker's own memory and must not reach the allocator; only
  // a replacement buffer is released.
  if (tracker->send_buffer && tracker->send_buffer != tracker->inline_send_buffer)
    release(tracker, tracker->send_buffer);
  tracker->send_buffer = nullptr;
  if (tracker->key_created) pthread_key_delete(tracker->on_connected_thread_key);
  tracker->key_created = 0;
  for (transport_signal_t** signal :
       {&tracker->data_processed_signal, &tracker->wanted_signal, &tracker->released_signal}) {
    if (*signal) transport_signal_destroy(*signal);
    *signal = nullptr;
  }
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_reconnect(tracker_t* tracker, tracker_on_connected_t on_connected, void* user_data) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  sif_mutex_lock(tracker->mutex);
  // A failed disconnect is logged but does not stop the new attempt, since the old pointers are
  // cleared anyway.
  TRACKER_FAIL(tracker->logging, disconnect(tracker), "tracker_reconnect");
  const tracker_error_t result =
      TRACKER_FAIL(tracker->logging, open(tracker, on_connected, user_data), "tracker_reconnect");
  sif_mutex_unlock(tracker->mutex);
  return result;
}

// Takes no mutex, so it does not wait for a running request. Disconnecting does not clear the
// value, so after a failed reconnect it can still be the earlier connection's version.
tracker_error_t tracker_get_protocol_version(tracker_t* tracker, uint32_t* version) {
  if (!tracker || !version)
    return TRACKER_FAIL(tracker ? tracker->logging : logging_setup{}, TRACKER_ERROR_INTERNAL,
                        "tracker_get_protocol_version");
  *version = __atomic_load_n(&tracker->protocol_version, __ATOMIC_RELAXED);
  return TRACKER_ERROR_NO_ERROR;
}

scoped_tracker_ownership_t::scoped_tracker_ownership_t(tracker_t* tracker) : tracker_(tracker), lock_{nullptr, false} {
  // Lowers what an earlier owner left raised, so that a pump side waiting for release does not
  // wake on it.
  transport_signal_reset(tracker->released_signal);
  // Counted before the signal is raised, so a leaving thread that resets the signal afterwards can
  // see this one and raise it again.
  __atomic_add_fetch(&tracker->wanting, 1, __ATOMIC_SEQ_CST);
  transport_signal_raise(tracker->wanted_signal);
  if (!on_connected_thread(tracker) && tracker->mutex) {
    lock_.mutex = tracker->mutex;
    // A failed lock is remembered, so the destructor does not unlock a mutex this scope does not
    // hold.
    lock_.locked = sif_mutex_lock(lock_.mutex) == 0;
  }
}

scoped_tracker_ownership_t::~scoped_tracker_ownership_t() {
  // A thread that came in meanwhile raised the signal before or after the
  // reset: raised again for it when it is still counted.
  if (__atomic_sub_fetch(&tracker_->wanting, 1, __ATOMIC_SEQ_CST) == 0) {
    // For example, A leaves and the count drops from 1 to 0, B enters, making it 1, and raises the
    // signal, then A's reset erases that. The second read finds 1 and raises it again.
    transport_signal_reset(tracker_->wanted_signal);
    if (__atomic_load_n(&tracker_->wanting, __ATOMIC_SEQ_CST) > 0) transport_signal_raise(tracker_->wanted_signal);
  }
  // Unlocked before the released signal goes up, so a pump side woken by it does not find the
  // mutex still held by this scope.
  if (lock_.locked) sif_mutex_unlock(lock_.mutex);
  lock_ = {nullptr, false};
  transport_signal_raise(tracker_->released_signal);
}

namespace {

uintptr_t transports_holder(const tracker_t* tracker) {
  return __atomic_load_n(&tracker->transports_holder, __ATOMIC_RELAXED);
}

}  // namespace

// Does not block. Success alone does not mean the lock was taken: the caller must look at
// lock_obtained. On an error return nothing is held and nothing needs releasing.
tracker_error_t tracker_acquire_transports(tracker_t* tracker, tracker_transports_t* transports) {
  if (!tracker || !transports) return TRACKER_ERROR_INVALID_PARAMETER;
  // Refuses a second acquire while a pump thread, this one included, still holds the transports.
  if (transports_holder(tracker) != 0) return TRACKER_ERROR_OPERATION_FAILED;
  if (on_connected_thread(tracker) || !tracker->mutex) {
    if (!connected(tracker)) return TRACKER_ERROR_CONNECTION_FAILED;
    // No holder token is stored on this path, so the matching release leaves the mutex alone.
    transports->lock_obtained = 1;
  } else if (sif_mutex_try_lock(tracker->mutex) == 1) {
    if (!connected(tracker)) {
      sif_mutex_unlock(tracker->mutex);
      return TRACKER_ERROR_CONNECTION_FAILED;
    }
    __atomic_store_n(&tracker->transports_holder, sif_thread_token(), __ATOMIC_RELAXED);
    transports->lock_obtained = 1;
  } else {
    transports->lock_obtained = 0;
  }
  // The main channel only to a pump side that may use it: while an API
  // thread owns the tracker the pump waits on the signals, and the channel
  // pointer is the owner's to change.
  transports->main_channel =
      transports->lock_obtained ? transport_client_get_wait_object(tracker->main_client) : nullptr;
  transports->wanted = transport_signal_get_wait_object(tracker->wanted_signal);
  transports->released = transport_signal_get_wait_object(tracker->released_signal);
  transports->data_processed = transport_signal_get_wait_object(tracker->data_processed_signal);
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_release_transports(tracker_t* tracker) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  // Only the holding thread stores its own token, so seeing it means holding
  // the mutex.
  if (transports_holder(tracker) != sif_thread_token()) return TRACKER_ERROR_NO_ERROR;
  // Cleared while the mutex is still held. After the unlock, another pump thread could store its
  // token and have it overwritten with 0, and its own release would then not unlock.
  __atomic_store_n(&tracker->transports_holder, uintptr_t{0}, __ATOMIC_RELAXED);
  sif_mutex_unlock(tracker->mutex);
  return TRACKER_ERROR_NO_ERROR;
}
