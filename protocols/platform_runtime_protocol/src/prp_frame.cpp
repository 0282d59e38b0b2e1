// Reading the frame header.
#include "protocols/platform_runtime_protocol/src/prp_frame.h"

namespace kavri::prp {

bool trusted_frame_header(const uint8_t* data, size_t size, uint64_t* frame_size) {
  // The size test comes first, so that no word is loaded from a range shorter than the header.
  if (size < PRP_FRAME_HEADER_SIZE || load_word(data) != PRP_FRAME_MAGIC) return false;
  const uint32_t body_length = load_word(data + 4);
  if (load_word(data + 8) != (body_length ^ PRP_FRAME_MAGIC)) return false;
  // The sum is made in 64 bits: a body length of 0xFFFFFFFF would wrap to 11 in 32 bits and pass
  // the limit below.
  const uint64_t total = uint64_t{body_length} + PRP_FRAME_HEADER_SIZE;
  if (total > PRP_FRAME_MAX_SIZE) return false;
  *frame_size = total;
  return true;
}

}  // namespace kavri::prp

prp_error_t prp_peek_message_size(const void* data, size_t size, size_t* frame_size) {
  // Pointers are tested before the size, so a null pointer gives 3 even with too few bytes.
  if (!data || !frame_size) return PRP_ERROR_INVALID_PARAMETER;
  // 13, not 12: the peek wants at least one body byte behind the header.
  if (size < PRP_FRAME_HEADER_SIZE + 1) return PRP_ERROR_NEED_MORE_DATA;
  *frame_size = size_t{kavri::prp::load_word(static_cast<const uint8_t*>(data) + 4)} + PRP_FRAME_HEADER_SIZE;
  return PRP_ERROR_NO_ERROR;
}
