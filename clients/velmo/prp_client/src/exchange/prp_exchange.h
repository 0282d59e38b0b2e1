// What both libraries' PRP clients do alike on their connections: encoding a
// request into a buffer that grows, telling what a received message is to
// the awaited request, decoding a clock round trip's answer, and the bounded
// subscription read that skips a well-framed package the decoder refuses.
// Built once per library (the message record differs); no state of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging/logging_route.h"
#include "protocols/platform_runtime_protocol/src/prp_accumulator.h"
#include "protocols/platform_runtime_protocol/src/prp_message.h"
#include "clients/velmo/prp_client/src/prp_client_types.h"
#include "protocols/transport/src/transport.h"
#include "sif/sif_posix.h"

namespace prp_exchange {

// Holds a client mutex for a scope; a mutex that was never made is skipped.
class MutexGuard {
 public:
  explicit MutexGuard(sif_mutex* mutex) : mutex_(mutex) {
    if (mutex_) sif_mutex_lock(mutex_);
  }
  ~MutexGuard() {
    if (mutex_) sif_mutex_unlock(mutex_);
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  sif_mutex* mutex_;
};

// ---- Connection set-up

// A client's own route: the owner's with the tag "prp-client", and a function
// that drops every line where the owner has none (the codec refuses a route
// without a function, and a client that logs nothing still has to decode).
logging_setup client_route(logging_setup owner);

// Room for a URL a service hands out in its handshake, terminator included.
inline constexpr size_t kHandoutUrlSize = 128;

// The command connection's handshake reply: the subscription URL (text 1)
// and the time-sync URL (text 2), each within its 128-byte slot.
struct handout_t {
  char subscription_url[kHandoutUrlSize];
  char timesync_url[kHandoutUrlSize];
  bool too_long;
};
// Handshake functions: the command connection's fills a handout_t; the
// subscription connection's stores its integer item (the client id) in an int32_t.
void command_handshake(const transport_handshake_data_t* items, int count, void* handout);
void subscription_handshake(const transport_handshake_data_t* items, int count, void* client_id);
// True when both handed-out URLs fit and name local sockets the transport
// serves for them ("prp-internal://", "kavri-prp://", and where the client
// takes in-process connections "prp-embedded://"); the time-sync URL may be empty.
bool handout_acceptable(const handout_t& handout, bool in_process_allowed);

// ---- Requests

// How long a request waits for its answer: the configured milliseconds, or
// the library's 30 s for 0 (tests shorten it so that a silent service costs
// them little time).
inline constexpr uint64_t kDefaultResponseTimeoutUs = 30000000;
inline uint64_t response_timeout_us(uint32_t configured_ms) {
  return configured_ms ? uint64_t{configured_ms} * 1000 : kDefaultResponseTimeoutUs;
}

// The request buffer: an inline one until a request does not fit, then one
// from the allocator, doubled as often as needed, that stays for later
// requests.
struct request_buffer_t {
  uint8_t* data;
  uint64_t size;
};

// Encodes the request as one frame: 0, or 1 when it cannot be encoded or the
// buffer cannot grow (the buffer in use then stays).
prp_error_enum_t encode_growing(request_buffer_t& buffer, const uint8_t* inline_data,
                                const prp_accumulator_alloc_t& allocator, const prp_message_t& request,
                                logging_setup logging, size_t* frame_size);
// Back to the inline buffer, releasing a grown one.
void use_inline(request_buffer_t& buffer, uint8_t* inline_data, uint64_t inline_size,
                const prp_accumulator_alloc_t& allocator);
// Releases a grown buffer and forgets both.
void release(request_buffer_t& buffer, const uint8_t* inline_data, const prp_accumulator_alloc_t& allocator);

// ---- Answers

enum class answer_t {
  older,    // a late answer to an earlier request: passed over
  matched,  // the awaited id, operation and kind
  refused,  // operation 0 with the awaited id: its first word is the result
  wrong,    // a newer id, or the awaited id with another operation or kind
};
answer_t classify(uint32_t transaction_id, prp_operation_enum_t operation, uint32_t kind,
                  const prp_message_t& message);
// A refusal's result: its first word, or 1 when that claims success (a
// refusal carries no answer).
prp_error_enum_t refusal_result(const prp_message_t& message);

// What a wait makes of one received message: a late answer to pass over,
// the answer (with *service_result the handler's result or a refusal's first
// word), or a wrong answer.
enum class settled_t { pass_over, answered, wrong };
typedef prp_error_enum_t (*answer_handler_t)(const prp_message_t* response, void* user);
settled_t settle(const prp_message_t& request, const prp_message_t& message, answer_handler_t handler, void* user,
                 prp_error_enum_t* service_result);

// ---- Packages

// Where packages go: the receivers of a client's configuration.
struct receivers_t {
  prp_client_stream_receiver_t stream;
  void* stream_user;
  prp_client_compound_stream_receiver_t compound;
  void* compound_user;
  prp_client_notification_receiver_t notification;
  void* notification_user;
};
// Hands one message to the receiver of its operation; other operations, and
// packages without a receiver, are dropped (false).
bool dispatch(const receivers_t& receivers, const prp_message_t& message);

// ---- Clock round trips

struct timesync_answer_t {
  bool answered;            // false: the frame is not complete yet
  prp_error_enum_t result;  // 0: device_time_us holds the device's clock
  int64_t device_time_us;
};
// Adds the chunk to the time-sync accumulator and decodes one frame, the
// answer to request `transaction_id` (command 22). An answer is consumed from
// the accumulator; undecodable bytes stay.
timesync_answer_t read_timesync_answer(prp_accumulator_t& accumulator, const void* data, unsigned long length,
                                       uint32_t transaction_id, logging_setup logging);

// ---- Subscription frames

int64_t now_us();

struct drain_t {
  prp_accumulator_t* accumulator;
  logging_setup logging;       // the client's route: the skip line and the decoder's account
  uint32_t* skipped;           // packages skipped, counted atomically
  int64_t deadline_us;         // the call's delivery budget ends here
  void (*dispatch)(const prp_message_t& message, void* user);
  void* user;
  bool stopped;  // the budget ran out with a whole frame left: it stays for the next call
  bool broken;   // bytes that are no trusted frame header, or no room for a chunk
};

// Reads what the subscription connection held when the call began, plus
// what completes a frame already started, and delivers every whole frame
// until the budget is spent. A frame with a trusted header that the decoder
// refuses is skipped with one line and counted. The transport's result, with
// the budget's stop as 0; `drain.broken` tells a stream out of step.
transport_error_t read_subscription(transport_client_t* connection, drain_t& drain);
// Delivers the frames an earlier call left in the accumulator: true when
// all went before the budget ran out.
bool drain_held_frames(drain_t& drain);

}  // namespace prp_exchange
