// Arbitrary bytes through the frame accumulator and the decoder, as a
// connection's receive side meets them: nothing may crash, read outside the
// bytes or write outside the message, and a frame decodes the same way
// however the bytes were cut.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocols/platform_runtime_protocol/src/prp_accumulator.h"
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"

namespace {

// A real route, so that the decoder runs its logging paths too.
void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}

void* allocate(void*, size_t size) { return std::malloc(size); }

// Encodes a decoded message again: the encoder reads every block and text the
// decoder pointed at, so one that points outside the frame is caught here.
// What encodes must decode again.
void encode_again(const prp_message_t& message, const logging_setup& setup) {
  static uint8_t buffer[1 << 20];
  size_t size = 0;
  if (prp_serialize(&message, sizeof buffer, buffer, &size, setup) != PRP_ERROR_NO_ERROR) return;
  static prp_message_t again;
  size_t consumed = 0;
  if (prp_deserialize(buffer, size, &again, &consumed, setup) != PRP_ERROR_NO_ERROR || consumed != size) std::abort();
}
void release(void*, void* block) { std::free(block); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const logging_setup setup{discard, nullptr, "PRP", nullptr};
  static prp_message_t whole;
  static prp_message_t piecewise;

  // The bytes as one block.
  size_t consumed = 0;
  const prp_error_t direct = prp_deserialize(data, size, &whole, &consumed, setup);
  if (direct == PRP_ERROR_NO_ERROR && (consumed == 0 || consumed > size)) std::abort();
  if (direct != PRP_ERROR_NO_ERROR && consumed != 0) std::abort();
  if (direct == PRP_ERROR_NO_ERROR) encode_again(whole, setup);

  // The same bytes through an accumulator, in chunks whose size the first byte
  // picks; the first frame must decode as it did from the block.
  if (size == 0) return 0;
  const size_t chunk = data[0] % 61 + 1;
  prp_accumulator_t accumulator;
  if (prp_accumulator_init(&accumulator, {nullptr, allocate, release}) != PRP_ERROR_NO_ERROR) std::abort();
  bool first = true;
  bool broken = false;
  for (size_t at = 0; at < size && !broken; at += chunk) {
    const size_t count = size - at < chunk ? size - at : chunk;
    if (prp_accumulator_add_data(&accumulator, data + at, count) != PRP_ERROR_NO_ERROR) break;
    for (;;) {
      size_t used = 0;
      const prp_error_t result = prp_deserialize(accumulator.data, accumulator.used, &piecewise, &used, setup);
      if (result == PRP_ERROR_NEED_MORE_DATA) break;
      if (first && result != direct) std::abort();
      if (first && result == PRP_ERROR_NO_ERROR && used != consumed) std::abort();
      first = false;
      if (result != PRP_ERROR_NO_ERROR) {  // the connection would be dropped
        broken = true;
        break;
      }
      if (prp_accumulator_consume_data(&accumulator, used) != PRP_ERROR_NO_ERROR) std::abort();
    }
  }
  prp_accumulator_term(&accumulator);
  return 0;
}
