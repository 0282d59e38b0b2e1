/*
 * Runs the client's half of three handshakes over an IClient whose connect has been started. Each
 * waits for the connection, then sends and, where a reply is due, waits and reads in a fixed
 * order; the first step that gives a nonzero code ends the chain through failed. Replies go to the
 * caller's handshake function as typed items, if there is one.
 */
#include "protocols/transport/src/client_handshakes.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "protocols/transport/src/transport_failure_log.h"

namespace kavri_transport {

namespace {

constexpr int kVlpTimeoutMs = 3000;
// Longest PRP first message: {1, mode} and the text with its terminator.
constexpr size_t kFirstMessageMax = 256;

using KavriTransport::IClient;

transport_error_t wait_connection(const client_handshake_t& run, int timeout_ms) {
  return run.client->WaitForConnection(timeout_ms, run.progress, run.progress_user);
}

transport_error_t wait_data(const client_handshake_t& run) {
  return run.client->WaitForData(run.timeout_ms, run.progress, run.progress_user);
}

transport_error_t send_word(const client_handshake_t& run, int32_t word) {
  return run.client->Send(&word, sizeof(word), run.timeout_ms);
}

// The final PRP reply {integer, text 1, text 2}, taken from one chunk.
struct context_t {
  transport_handshake_function handshake;
  void* user;
  bool complete;

  // Checks that the chunk holds the whole reply before handing it on; false aborts the read. The
  // shortest reply is 6 bytes: the integer and two empty texts. The text items point into the
  // chunk, so they are valid only during the handshake call.
  static bool handshake_receiver_callback(const void* data, size_t length, void* user) {
    auto* context = static_cast<context_t*>(user);
    // The server sends nothing behind its reply; anything that still comes
    // in this read is not the handshake's.
    if (context->complete) return true;
    if (length < sizeof(int32_t)) return false;
    const char* bytes = static_cast<const char*>(data);
    const char* end = bytes + length;
    const char* text_1 = bytes + sizeof(int32_t);
    const char* end_1 = static_cast<const char*>(std::memchr(text_1, 0, static_cast<size_t>(end - text_1)));
    // With the integer, "ab" and "c", 9 bytes in all, end_1 is at offset 6 and text_2 at 7; a
    // reply whose last byte is at offset 6 has no second text and is refused.
    if (!end_1 || end_1 + 1 >= end) return false;
    const char* text_2 = end_1 + 1;
    if (!std::memchr(text_2, 0, static_cast<size_t>(end - text_2))) return false;

    transport_handshake_data_t items[3] = {};
    items[0].kind = TRANSPORT_HANDSHAKE_INTEGER;
    std::memcpy(&items[0].value.integer, bytes, sizeof(int32_t));
    items[1].kind = TRANSPORT_HANDSHAKE_TEXT_1;
    items[1].value.text = text_1;
    items[2].kind = TRANSPORT_HANDSHAKE_TEXT_2;
    items[2].value.text = text_2;
    if (context->handshake) context->handshake(items, 3, context->user);
    context->complete = true;
    return true;
  }
};

// Folds the code of whichever step failed into one, and takes the caller's name because __func__
// would give this helper's own.
transport_error_t failed(const client_handshake_t& run, const char* function) {
  return TRANSPORT_FAILURE_IN(run.logging, TRANSPORT_ERROR_CONNECTION_FAILED, function);
}

}  // namespace

transport_error_t client_handshake_vlp(const client_handshake_t& run) {
  // A mode of 258 goes out as 2.
  const uint8_t mode = static_cast<uint8_t>(run.mode & 0xff);
  if (wait_connection(run, kVlpTimeoutMs) || run.client->Send(&mode, 1, kVlpTimeoutMs)) return failed(run, __func__);
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t client_handshake_vesp(const client_handshake_t& run) {
  const int32_t hello[2] = {run.mode, static_cast<int32_t>(getpid())};
  int32_t index = 0;
  // Read takes the index only as a chunk of exactly 4 bytes; another size ends the handshake.
  if (wait_connection(run, run.timeout_ms) || run.client->Send(hello, sizeof(hello), run.timeout_ms) ||
      wait_data(run) || run.client->Read(&index, sizeof(index)))
    return failed(run, __func__);
  if (run.handshake) {
    transport_handshake_data_t item = {};
    item.kind = TRANSPORT_HANDSHAKE_INTEGER;
    item.value.integer = index;
    run.handshake(&item, 1, run.handshake_user);
  }
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t client_handshake_prp(const client_handshake_t& run) {
  // The text of the first message is always empty here.
  const char* text = "";
  // Counts the terminator, so the whole message is 4 + 4 + 1 = 9 bytes.
  const size_t text_size = std::strlen(text) + 1;
  if (2 * sizeof(int32_t) + text_size > kFirstMessageMax)
    return TRANSPORT_FAILURE(run.logging, TRANSPORT_ERROR_INTERNAL);
  uint8_t first[kFirstMessageMax];
  const int32_t words[2] = {1, run.mode};
  std::memcpy(first, words, sizeof(words));
  std::memcpy(first + sizeof(words), text, text_size);

  if (wait_connection(run, run.timeout_ms) || run.client->Send(first, sizeof(words) + text_size, run.timeout_ms))
    return failed(run, __func__);
  int32_t accepted = 0;
  if (wait_data(run) || run.client->Read(&accepted, sizeof(accepted)) || accepted != 1) return failed(run, __func__);
  if (send_word(run, static_cast<int32_t>(getpid())) || wait_data(run)) return failed(run, __func__);
  context_t context{run.handshake, run.handshake_user, false};
  // Read also succeeds when no chunk came, so complete has to be tested too.
  if (run.client->Read(context_t::handshake_receiver_callback, &context) || !context.complete)
    return failed(run, __func__);
  return TRANSPORT_ERROR_NO_ERROR;
}

}  // namespace kavri_transport
