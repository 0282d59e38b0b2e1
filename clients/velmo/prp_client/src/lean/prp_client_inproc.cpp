// The in-process client's life: set-up over a runtime, the connection with
// its device-connect exchange, reconnection, release, and the runtime's
// callbacks, which may run on any of the runtime's threads.
#include "clients/velmo/prp_client/src/lean/prp_client_inproc.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "clients/velmo/prp_client/src/exchange/prp_exchange.h"
#include "protocols/platform_runtime_protocol/src/prp_allocator.h"

namespace prp_client {

namespace {

// The runtime's notice that it dropped the client: operation 12, fourth word 0.
constexpr uint32_t kDropNoticeOperation = 12;
// Ten seconds, in microseconds.
constexpr long long kResponseTimeoutUs = 10000000;

}  // namespace

// The payload's buffers go first, since they are found through the message. `free` pairs with the
// `malloc` in `owning_copy`.
void prp_message_unique_ptr::prp_message_deleter::operator()(prp_message_t* message) const noexcept {
  if (!message) return;
  prp_payload_deallocator(message);
  std::free(message);
}

// Makes a copy that outlives the callback, as the message belongs to the runtime. The result is
// empty when memory runs out or the payload cannot be copied, and what was allocated by then is
// released.
prp_message_unique_ptr owning_copy(const prp_message_t& source) {
  auto* copy = static_cast<prp_message_t*>(std::malloc(sizeof(prp_message_t)));
  if (!copy) return {};
  // Brings over the header and the source's payload description, from which the allocator can tell
  // what buffers the copy needs.
  std::memcpy(static_cast<void*>(copy), &source, sizeof *copy);
  // A copy whose allocation failed refers to nothing of the source, so the
  // owner's release cannot touch the runtime's buffers.
  prp_message_unique_ptr owned(copy);
  if (!prp_payload_allocator(copy) || !prp_copy_payload(copy, &source)) return {};
  return owned;
}

// Silent without a log function. `line` is the caller's, so the entry points at the failing step;
// a result of 2 prints as its name and (00000002).
void PrpClientInproc::log_result(prp_error_enum_t result, int line) const {
  if (!logging_.log) return;
  log_builder(logging_, LOGGING_LEVEL_ERROR, create_tags(1, "PRP", static_cast<const char*>(nullptr)), nullptr,
              "PrpClientInproc", "operator()", line, "%s (%08x)", string_from_prp_error_enum(result),
              static_cast<unsigned>(result));
}

long long PrpClientInproc::response_timeout_us() const {
  // Tests shorten the wait through the configuration.
  return config_.response_timeout_ms ? config_.response_timeout_ms * 1000LL : kResponseTimeoutUs;
}

// The order matters: `destroy` ends the runtime's callbacks, so none can add a package once the
// queue is emptied and its array freed.
PrpClientInproc::~PrpClientInproc() {
  destroy();
  clear_queue();
  delete[] queue_;
}

// Prepares the queue and the signal but creates no runtime client; `connect` does that. Call it
// once per object. After a failure the destructor cleans up what exists. The allocator argument is
// not used.
int PrpClientInproc::initialize(const prp_client_config_t* config, logging_setup logging, prp_accumulator_alloc_t,
                                kavri::hox::IRuntime* runtime) {
  logging_ = logging;
  if (!runtime || !config) {
    log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  runtime_ = runtime;
  config_ = *config;
  // Forces a terminator, so a URL that fills the whole field still ends inside it.
  config_.url[sizeof config_.url - 1] = 0;
  if (!runtime_->is_valid()) {
    log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  command_counter_ = timesync_counter_ = 0;
  queue_ = new (std::nothrow) prp_message_unique_ptr[kQueueCapacity];
  if (!queue_ || transport_signal_create(&signal_, signal_storage_, sizeof signal_storage_, logging_) !=
                     TRANSPORT_ERROR_NO_ERROR) {
    // Keeps `destroy` from ending a signal that was not created.
    signal_ = nullptr;
    log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return PRP_ERROR_ENUM_INTERNAL;
  }
  return PRP_ERROR_ENUM_NO_ERROR;
}

// Creates the runtime client, sends the device-connect request and blocks until its answer or the
// timeout. `initialize` must have succeeded, because subscription callbacks may use the queue and
// the signal as soon as the runtime client exists.
int PrpClientInproc::connect(prp_message_t* request, connect_receiver_t receiver, void* user) {
  stored_.connect_receiver = receiver;
  stored_.user_data = user;
  if (runtime_->create_prp_client(&config_, this, command_response_callback, subscription_callback,
                                  timesync_response_callback, &handle_) != 0) {
    handle_ = 0;
    log_result(PRP_ERROR_ENUM_CONNECTION_FAILED, __LINE__);
    return PRP_ERROR_ENUM_CONNECTION_FAILED;
  }
  request->handed_over = 1;
  // Counts up before use, so the first request of a connection has id 1.
  request->transaction_id = ++command_counter_;
  // Armed before sending: the answer can arrive on another thread before the send returns, and an
  // unarmed slot would drop it.
  arm(command_slot_, request->transaction_id);
  if (runtime_->send_prp_message(handle_, request) != 0) {
    // Nobody will wait for this id any more, so the slot is closed before the runtime client goes.
    disarm(command_slot_);
    runtime_->destroy_prp_client(handle_);
    handle_ = 0;
    log_result(PRP_ERROR_ENUM_CONNECTION_FAILED, __LINE__);
    return PRP_ERROR_ENUM_CONNECTION_FAILED;
  }
  prp_message_unique_ptr response;
  if (!wait(command_slot_, &response)) {
    // The runtime client stays: the caller's teardown or reconnection ends it.
    log_result(PRP_ERROR_ENUM_CONNECTION_FAILED, __LINE__);
    return PRP_ERROR_ENUM_CONNECTION_FAILED;
  }
  // Stays in force for an answer that is older or of the wrong kind; a match or a refusal replaces
  // it.
  prp_error_enum_t result = PRP_ERROR_ENUM_INTERNAL;
  switch (prp_exchange::classify(request->transaction_id, PRP_OPERATION_ENUM_COMMAND_REQUEST,
                                 PRP_COMMAND_ENUM_DEVICE_CONNECT, *response)) {
    case prp_exchange::answer_t::matched:
      result = prp_error_enum_t{response->result};
      // The receiver sees the answer whatever its result.
      if (receiver) receiver(&response->payload.command_response.device_connect, user);
      break;
    case prp_exchange::answer_t::refused: result = prp_exchange::refusal_result(*response); break;
    case prp_exchange::answer_t::older:
    case prp_exchange::answer_t::wrong: break;
  }
  // Frees the answer that the receiver was shown, so no pointer into it may be kept.
  response.reset();
  stored_.result = result;
  if (result == PRP_ERROR_ENUM_NO_ERROR) {
    connected_.store(true);
    return PRP_ERROR_ENUM_NO_ERROR;
  }
  log_result(result, __LINE__);
  return result;
}

void PrpClientInproc::destroy_client() {
  // In this order, one after the other.
  std::lock_guard timesync_lock(timesync_mutex_);
  // Code that needs more than one of these mutexes must take them in the same order, or two
  // threads could block each other.
  std::lock_guard command_lock(command_mutex_);
  std::lock_guard frame_lock(frame_mutex_);
  // A zero handle means there is no runtime client, which also covers a failed `initialize` with a
  // null runtime. A failure is logged and the handle is forgotten all the same.
  if (handle_ && runtime_->destroy_prp_client(handle_) != 0) log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
  handle_ = 0;
  connected_.store(false);
  // The next connection counts from 1 again. That works because callbacks of the old one have
  // ended and cannot bring an answer with a reused id.
  command_counter_ = timesync_counter_ = 0;
}

void PrpClientInproc::clear_queue() {
  std::lock_guard lock(queue_mutex_);
  // There is no array when `initialize` failed early.
  if (!queue_) return;
  for (int i = 0; i < kQueueCapacity; ++i) queue_[i].reset();
  queue_head_ = queue_count_ = 0;
}

int PrpClientInproc::reconnect(prp_message_t* request, connect_receiver_t receiver, void* user) {
  // Has to come before the clearing, or a late callback could refill the queue with old packages.
  destroy_client();
  // Packages of the old connection are not delivered after the new one's.
  clear_queue();
  return connect(request, receiver, user);
}

// May run twice, as the destructor calls it again: the handle and the signal are cleared the first
// time. The runtime client ends first, so no callback raises a signal that is gone.
void PrpClientInproc::destroy() {
  destroy_client();
  std::lock_guard lock(queue_mutex_);
  if (signal_ && transport_signal_destroy(signal_) != TRANSPORT_ERROR_NO_ERROR)
    log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
  signal_ = nullptr;
}

// ---- The runtime's callbacks: nothing throws out of them.

void PrpClientInproc::command_response_callback(prp_message_t* message, void* user) noexcept {
  // `user` is the `this` pointer that `connect` gave the runtime.
  auto* self = static_cast<PrpClientInproc*>(user);
  if (!self || !message) return;
  if (message->operation == kDropNoticeOperation && message->response_kind == 0) {
    // Only marks the connection as lost. The handle stays until teardown or reconnection, and a
    // waiting request is not woken by this.
    self->connected_.store(false);
    return;
  }
  prp_message_unique_ptr copy = owning_copy(*message);
  if (!copy) {
    self->log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return;
  }
  // Only the awaited request's answer is taken; a late, repeated or stray
  // one is freed here.
  self->offer(self->command_slot_, copy->transaction_id, std::move(copy));
}

void PrpClientInproc::timesync_response_callback(prp_message_t* message, void* user) noexcept {
  auto* self = static_cast<PrpClientInproc*>(user);
  if (!self || !message) return;
  if (message->operation != PRP_OPERATION_ENUM_COMMAND_RESPONSE) {
    self->log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return;
  }
  // Three plain values are all that is taken, so a clock answer needs no heap copy and cannot fail
  // for lack of memory.
  const timesync_answer_t answer{message->result, message->response_kind,
                                 message->payload.command_response.timestamp_get.timestamp};
  self->offer(self->timesync_slot_, message->transaction_id, timesync_answer_t{answer});
}

void PrpClientInproc::subscription_callback(prp_message_t* message, void* user) noexcept {
  auto* self = static_cast<PrpClientInproc*>(user);
  if (!self || !message) return;
  // Copied before the lock is taken, so the queue is not held up by the allocation.
  prp_message_unique_ptr copy = owning_copy(*message);
  if (!copy) {
    self->log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
    return;
  }
  std::lock_guard lock(self->queue_mutex_);
  // A full queue drops the newest package (freed after the lock).
  if (!self->queue_ || self->queue_count_ == kQueueCapacity) return;
  // The first free place of the ring: with the head on the last slot and one package queued, the
  // sum equals kQueueCapacity and wraps to slot 0.
  self->queue_[(self->queue_head_ + self->queue_count_) % kQueueCapacity] = std::move(copy);
  ++self->queue_count_;
  // Raised under the lock that `destroy` also takes before ending the signal. If raising fails,
  // the package stays queued.
  if (transport_signal_raise(self->signal_) != TRANSPORT_ERROR_NO_ERROR)
    self->log_result(PRP_ERROR_ENUM_INTERNAL, __LINE__);
}

// The factory checks and clears exactly this many bytes, so a class that outgrows them needs a
// larger constant.
static_assert(sizeof(PrpClientInproc) <= PRP_CLIENT_INPROC_SIZE, "the in-process client fits its 856 bytes");

}  // namespace prp_client
