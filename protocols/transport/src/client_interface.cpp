/*
 * Builds the fixed-size read on the callback read: an ExactRead carries the caller's buffer
 * through the callback, and a chunk of another size aborts.
 */
#include "protocols/transport/src/client_interface.h"

#include <cstring>

namespace KavriTransport {

namespace {

struct ExactRead {
  void* buffer;
  size_t length;
  bool copied;
};

bool copy_exact_chunk(const void* data, size_t length, void* user) {
  auto* read = static_cast<ExactRead*>(user);
  if (length != read->length) return false;
  std::memcpy(read->buffer, data, length);
  read->copied = true;
  return true;
}

}  // namespace

transport_error_t IClient::Read(void* buffer, size_t length) {
  if (!buffer) return TRANSPORT_ERROR_INVALID_PARAMETER;
  ExactRead read{buffer, length, false};
  if (const transport_error_t error = Read(copy_exact_chunk, &read)) return error;
  // A read that found nothing pending also gives no error; copied tells it from a reply.
  return read.copied ? TRANSPORT_ERROR_NO_ERROR : TRANSPORT_ERROR_INTERNAL;
}

}  // namespace KavriTransport
