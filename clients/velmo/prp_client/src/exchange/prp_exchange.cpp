/*
 * Encodes requests, tells what a received message is to the awaited one, and turns subscription
 * bytes into delivered packages. settle relies on classify, and runs the handler only for a
 * matched answer. Subscription bytes go from read_subscription through chunk_receiver into the
 * accumulator, where drain_frames decodes them and hands whole messages to the drain's dispatch
 * function. What the time budget leaves undelivered stays in the accumulator for drain_held_frames
 * or the next read. The stopped and broken flags of a drain are set here but never cleared, so a
 * caller starts each call with both false.
 */
#include "clients/velmo/prp_client/src/exchange/prp_exchange.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>

#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "protocols/platform_runtime_protocol/src/prp_frame.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"

namespace prp_exchange {

// ---- Requests

prp_error_enum_t encode_growing(request_buffer_t& buffer, const uint8_t* inline_data,
                                const prp_accumulator_alloc_t& allocator, const prp_message_t& request,
                                logging_setup logging, size_t* frame_size) {
  // The request is encoded anew after each growth, so nothing is copied from the old buffer: from
  // 1024 bytes, a 3000-byte frame is tried at 1024, 2048 and 4096. The size must not be 0, as
  // doubling would leave it there; after release(), use_inline has to come first.
  for (;;) {
    const prp_error_t encoded = prp_serialize(&request, buffer.size, buffer.data, frame_size, logging);
    if (encoded == PRP_ERROR_NO_ERROR) return PRP_ERROR_ENUM_NO_ERROR;
    if (encoded != PRP_ERROR_BUFFER_TOO_SMALL) return PRP_ERROR_ENUM_INTERNAL;
    const uint64_t size = buffer.size * 2;
    auto* grown = static_cast<uint8_t*>(allocator.allocate(allocator.context, size));
    if (!grown) return PRP_ERROR_ENUM_INTERNAL;
    // Released only once its successor exists, so a failed allocation leaves the buffer usable.
    // The inline bytes never came from the allocator and must not go back to it.
    if (buffer.data != inline_data) allocator.release(allocator.context, buffer.data);
    buffer = {grown, size};
  }
}

void use_inline(request_buffer_t& buffer, uint8_t* inline_data, uint64_t inline_size,
                const prp_accumulator_alloc_t& allocator) {
  release(buffer, inline_data, allocator);
  buffer = {inline_data, inline_size};
}

void release(request_buffer_t& buffer, const uint8_t* inline_data, const prp_accumulator_alloc_t& allocator) {
  // The null check makes a second release harmless, and lets use_inline start from a zeroed
  // buffer.
  if (buffer.data && buffer.data != inline_data) allocator.release(allocator.context, buffer.data);
  buffer = {nullptr, 0};
}

// ---- Connection set-up

namespace {

void log_nothing(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}

void keep_text(const char* text, char (&slot)[kHandoutUrlSize], bool* too_long) {
  if (!text) text = "";
  const size_t length = strnlen(text, sizeof slot);
  // No terminator within the 128 bytes: 127 characters still fit, 128 do not. The slot then keeps
  // its earlier content rather than a cut URL.
  if (length == sizeof slot) {
    *too_long = true;
    return;
  }
  std::memcpy(slot, text, length + 1);
}

}  // namespace

logging_setup client_route(logging_setup owner) {
  owner.tag = "prp-client";
  if (!owner.log) owner.log = log_nothing;
  return owner;
}

namespace {

bool has_local_scheme(const char* url, bool in_process_allowed) {
  for (const char* scheme : {"prp-internal://", "kavri-prp://", "prp-embedded://"}) {
    if (!in_process_allowed && std::strcmp(scheme, "prp-embedded://") == 0) continue;
    if (std::strncmp(url, scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

}  // namespace

void command_handshake(const transport_handshake_data_t* items, int count, void* user) {
  auto* handout = static_cast<handout_t*>(user);
  // Items are told apart by kind, not by position, and the last of a kind wins. One missing from
  // the reply leaves its slot untouched, so the handout must start zeroed; a missing subscription
  // URL is then empty and gets refused by handout_acceptable.
  for (int i = 0; i < count; ++i) {
    if (items[i].kind == TRANSPORT_HANDSHAKE_TEXT_1)
      keep_text(items[i].value.text, handout->subscription_url, &handout->too_long);
    if (items[i].kind == TRANSPORT_HANDSHAKE_TEXT_2)
      keep_text(items[i].value.text, handout->timesync_url, &handout->too_long);
  }
}

void subscription_handshake(const transport_handshake_data_t* items, int count, void* user) {
  // Without an integer item the caller's value stays as it was, so it needs a starting value that
  // means no id.
  for (int i = 0; i < count; ++i)
    if (items[i].kind == TRANSPORT_HANDSHAKE_INTEGER) *static_cast<int32_t*>(user) = items[i].value.integer;
}

bool handout_acceptable(const handout_t& handout, bool in_process_allowed) {
  // too_long has to be tested by itself: a time-sync URL that did not fit leaves a zeroed slot
  // empty, which would otherwise pass as a service that offers none.
  return !handout.too_long && has_local_scheme(handout.subscription_url, in_process_allowed) &&
         (!handout.timesync_url[0] || has_local_scheme(handout.timesync_url, in_process_allowed));
}

// ---- Answers

namespace {

// Serial-number order, so that the comparison survives the counter wrapping.
bool is_older(uint32_t id, uint32_t awaited) { return static_cast<int32_t>(id - awaited) < 0; }

}  // namespace

answer_t classify(uint32_t transaction_id, prp_operation_enum_t operation, uint32_t kind,
                  const prp_message_t& message) {
  // With id 2 awaited, 0xFFFFFFFF differs by -3 as a signed number and is older, sent before the
  // counter wrapped; id 3 differs by 1 and is wrong.
  if (message.transaction_id != transaction_id)
    return is_older(message.transaction_id, transaction_id) ? answer_t::older : answer_t::wrong;
  // Tested before the operation and kind below, which a refusal would fail and so be taken for a
  // wrong answer.
  if (message.operation == PRP_OPERATION_ENUM_INVALID_OPERATION) return answer_t::refused;
  // An answer carries the operation number that follows its request's, and repeats the request's
  // kind.
  if (message.operation != operation + 1 || message.response_kind != kind) return answer_t::wrong;
  return answer_t::matched;
}

prp_error_enum_t refusal_result(const prp_message_t& message) {
  return message.result ? prp_error_enum_t{message.result} : PRP_ERROR_ENUM_INTERNAL;
}

settled_t settle(const prp_message_t& request, const prp_message_t& message, answer_handler_t handler, void* user,
                 prp_error_enum_t* service_result) {
  // *service_result is written only when the outcome is answered; for the other two it keeps what
  // the caller put there.
  switch (classify(request.transaction_id, prp_operation_enum_t{request.operation}, request.kind, message)) {
    case answer_t::older: return settled_t::pass_over;
    case answer_t::refused: *service_result = refusal_result(message); return settled_t::answered;
    case answer_t::matched: *service_result = handler(&message, user); return settled_t::answered;
    case answer_t::wrong: break;
  }
  return settled_t::wrong;
}

// ---- Packages

bool dispatch(const receivers_t& receivers, const prp_message_t& message) {
  switch (message.operation) {
    case PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION: {
      if (!receivers.notification) return false;
      prp_property_notification_t notification;
      notification.property = prp_property_enum_t{message.kind};
      notification.value = message.payload.property;
      receivers.notification(&notification, receivers.notification_user);
      return true;
    }
    case PRP_OPERATION_ENUM_STREAM_PACKAGE:
      if (!receivers.stream) return false;
      // The receiver gets a pointer into the caller's message, so it has to copy what it wants to
      // keep beyond the call.
      receivers.stream(prp_stream_enum_t{message.kind}, &message.payload.stream, receivers.stream_user);
      return true;
    case PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      if (!receivers.compound) return false;
      receivers.compound(prp_compound_stream_enum_t{message.kind}, &message.payload.compound_stream,
                         receivers.compound_user);
      return true;
    default: return false;
  }
}

// ---- Clock round trips

timesync_answer_t read_timesync_answer(prp_accumulator_t& accumulator, const void* data, unsigned long length,
                                       uint32_t transaction_id, logging_setup logging) {
  prp_message_t message;
  size_t consumed = 0;
  prp_error_t decoded = prp_accumulator_add_data(&accumulator, data, length);
  if (decoded == PRP_ERROR_NO_ERROR)
    decoded = prp_deserialize(accumulator.data, accumulator.used, &message, &consumed, logging);
  // The part received so far stays in the accumulator, and the next call appends its chunk to it.
  if (decoded == PRP_ERROR_NEED_MORE_DATA) return {false, PRP_ERROR_ENUM_NO_ERROR, 0};
  if (decoded != PRP_ERROR_NO_ERROR) return {true, PRP_ERROR_ENUM_INTERNAL, 0};
  // Consumed before it is classified, so that a refused or wrong answer does not stay in front of
  // the next one.
  prp_accumulator_consume_data(&accumulator, consumed);
  switch (classify(transaction_id, PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_TIMESTAMP_GET, message)) {
    case answer_t::matched:
      if (message.result != PRP_ERROR_ENUM_NO_ERROR) return {true, prp_error_enum_t{message.result}, 0};
      return {true, PRP_ERROR_ENUM_NO_ERROR, message.payload.command_response.timestamp_get.timestamp};
    case answer_t::refused: return {true, refusal_result(message), 0};
    // Unlike in settle, a late answer is not passed over here: it ends the round trip with an
    // error.
    case answer_t::older:
    case answer_t::wrong: break;
  }
  return {true, PRP_ERROR_ENUM_INTERNAL, 0};
}

// ---- Subscription frames

int64_t now_us() {
  // A steady clock, so that setting the system time neither stretches nor cuts a budget. Deadlines
  // compared with it must be built from it too.
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// Read when the socket reports nothing pending, so that an ended connection
// still shows.
constexpr unsigned long kProbeBytes = 4096;

// The operation and kind words of a frame whose header is trusted and whose
// bytes are all there; -1 where the frame is too short to hold them.
void frame_operation_and_kind(const uint8_t* frame, uint64_t size, int64_t* operation, int64_t* kind) {
  using kavri::prp::load_word;
  *operation = *kind = -1;
  constexpr uint64_t body = PRP_FRAME_HEADER_SIZE;
  if (size < body + 12) return;
  *operation = load_word(frame + body + 8);
  // The body's first word is the distance to another word, which in turn gives the distance from
  // itself to the kind pair. With 12 in the first and 4 in the second, the pair starts at body +
  // 16 and the kind is read at body + 20, which takes a frame of at least body + 24 bytes.
  const uint64_t fixed = load_word(frame + body);
  if (body + fixed + 4 > size) return;
  const uint64_t kind_pair = body + fixed + load_word(frame + body + fixed);
  if (kind_pair + 8 <= size) *kind = load_word(frame + kind_pair + 4);
}

void log_skipped(const logging_setup& logging, const uint8_t* frame, uint64_t size) {
  int64_t operation = 0;
  int64_t kind = 0;
  frame_operation_and_kind(frame, size, &operation, &kind);
  LOG_BUILD_IN(logging, LOGGING_LEVEL_WARNING, create_tags(1, "PRP", static_cast<const char*>(nullptr)),
               "operator()", "Skipped a package that does not decode: operation %lld, kind %lld, %llu bytes (%08x)",
               static_cast<long long>(operation), static_cast<long long>(kind),
               static_cast<unsigned long long>(size), static_cast<unsigned>(PRP_ERROR_INVALID_DATA));
}

enum class drain_end { need_more, stopped, broken };

drain_end drain_frames(drain_t& drain) {
  prp_accumulator_t& accumulator = *drain.accumulator;
  // Failures are logged here, once per frame, not by the decoder.
  const logging_setup quiet{log_nothing, nullptr, drain.logging.tag, nullptr};
  for (;;) {
    prp_message_t message;
    size_t consumed = 0;
    const prp_error_t decoded = prp_deserialize(accumulator.data, accumulator.used, &message, &consumed, quiet);
    if (decoded == PRP_ERROR_NEED_MORE_DATA) return drain_end::need_more;
    if (decoded != PRP_ERROR_NO_ERROR) {
      uint64_t frame_size = 0;
      // Skipping needs both a trusted size and all the frame's bytes; only then is it known where
      // the next frame begins. Otherwise the stream counts as broken and its bytes stay in the
      // accumulator.
      if (kavri::prp::trusted_frame_header(accumulator.data, accumulator.used, &frame_size) &&
          frame_size <= accumulator.used) {
        log_skipped(drain.logging, accumulator.data, frame_size);
        // The counter is a plain integer, made atomic for this addition alone; relaxed order is
        // enough for a count that publishes no other data.
        std::atomic_ref<uint32_t>(*drain.skipped).fetch_add(1, std::memory_order_relaxed);
        prp_accumulator_consume_data(&accumulator, frame_size);
        continue;
      }
      // Once more with the route, for the decoder's own account of the bytes.
      prp_deserialize(accumulator.data, accumulator.used, &message, &consumed, drain.logging);
      drain.broken = true;
      return drain_end::broken;
    }
    // Checked before a whole frame is handed over, never after the last one:
    // a stop always leaves a frame for the next call, so the backlog it
    // reports is never empty.
    if (now_us() >= drain.deadline_us) {
      // The frame just decoded is not consumed, so the next call decodes it again and delivers it
      // then.
      drain.stopped = true;
      return drain_end::stopped;
    }
    drain.dispatch(message, drain.user);
    prp_accumulator_consume_data(&accumulator, consumed);
  }
}

// Bytes still missing from a frame already started: the rest of its header,
// or of the frame its trusted header announces.
unsigned long missing_frame_bytes(const prp_accumulator_t& accumulator) {
  if (accumulator.used == 0) return 0;
  if (accumulator.used < PRP_FRAME_HEADER_SIZE) return PRP_FRAME_HEADER_SIZE - accumulator.used;
  uint64_t frame_size = 0;
  if (!kavri::prp::trusted_frame_header(accumulator.data, accumulator.used, &frame_size)) return 0;
  // With 60 bytes held of a 100-byte frame, 40 are missing. The result is 0 when a whole frame is
  // held, as after a budget stop.
  return frame_size > accumulator.used ? static_cast<unsigned long>(frame_size - accumulator.used) : 0;
}

// One chunk: kept, then every whole frame delivered; false stops the read.
bool take_chunk(drain_t& drain, const void* data, unsigned long length) {
  // Bytes that cannot be kept leave the stream out of step for good.
  if (prp_accumulator_add_data(drain.accumulator, data, length) != PRP_ERROR_NO_ERROR) {
    drain.broken = true;
    return false;
  }
  // False for a spent budget as well as for a broken stream; read_subscription tells them apart by
  // the drain's flags.
  return drain_frames(drain) == drain_end::need_more;
}

#if KAVRI_LEAN
transport_receive_result_t chunk_receiver(const void* data, unsigned long length, int*, void* user) {
  return take_chunk(*static_cast<drain_t*>(user), data, length) ? TRANSPORT_RECEIVE_CONTINUE : TRANSPORT_RECEIVE_ABORT;
}
#else
bool chunk_receiver(const void* data, unsigned long length, void* user) {
  return take_chunk(*static_cast<drain_t*>(user), data, length);
}
#endif

}  // namespace

// A partly received frame left at the end still counts as true. False can also mean a broken
// stream, which drain.broken shows.
bool drain_held_frames(drain_t& drain) { return drain_frames(drain) == drain_end::need_more; }

transport_error_t read_subscription(transport_client_t* connection, drain_t& drain) {
  unsigned long pending = 0;
  // Asking for no more than is pending now keeps a service that goes on sending from holding the
  // call.
  transport_client_pending(connection, &pending);
  transport_error_t read =
      transport_client_receive_at_most(connection, pending ? pending : kProbeBytes, chunk_receiver, &drain);
  // A header, then the rest of its frame: two steps at most.
  for (int step = 0; step < 2 && read == TRANSPORT_ERROR_NO_ERROR && !drain.stopped; ++step) {
    // If the first read ended inside a header, step one fetches the rest of it, which makes the
    // frame's size known, and step two fetches the rest of the frame.
    const unsigned long missing = missing_frame_bytes(*drain.accumulator);
    if (missing == 0) break;
    read = transport_client_receive_at_most(connection, missing, chunk_receiver, &drain);
  }
  // A receiver that stopped for the budget ends the read as an abort.
  if (read == TRANSPORT_ERROR_OPERATION_ABORTED && drain.stopped && !drain.broken) return TRANSPORT_ERROR_NO_ERROR;
  // A broken stream keeps its abort result, so the caller does not take it for a finished read.
  return read;
}

}  // namespace prp_exchange
