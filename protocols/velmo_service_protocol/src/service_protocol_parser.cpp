// The vesp parser: the input buffer, the frame loop, verification.
#include "protocols/velmo_service_protocol/src/service_protocol_parser.h"

#include <cstring>

#include "protocols/velmo_service_protocol/src/vesp_context.h"
#include "protocols/velmo_service_protocol/src/vesp_decode.h"

namespace {

// Longest payload a frame may announce; a longer one is a bad frame.
constexpr uint64_t max_payload = uint64_t{16} << 20;

// Bytes 76 65 73 70 (hex) read as 0x70736576 on a host of either byte order. The cast keeps a top
// byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Makes room for `size` more bytes; false when memory runs out.
bool reserve(vesp_context_t& context, size_t size) {
  // Keeping fill plus size within SIZE_MAX / 2 also means the doubling below cannot wrap, since it
  // runs only while the capacity is smaller than that sum.
  if (size > SIZE_MAX / 2 - context.input_fill) return false;
  const size_t needed = context.input_fill + size;
  if (needed <= context.input_capacity) return true;
  // With 1000 of 1024 bytes filled, 100 more give 2048, while 5000 more give exactly 6000.
  const size_t capacity = std::max(2 * context.input_capacity, needed);
  auto* grown = static_cast<uint8_t*>(context.allocator.allocate(context.allocator.user_data, capacity));
  if (!grown) return false;
  if (context.input_fill) std::memcpy(grown, context.input, context.input_fill);
  context.allocator.release(context.allocator.user_data, context.input);
  context.input = grown;
  context.input_capacity = capacity;
  return true;
}

// Every buffered byte dropped: what follows a bad frame cannot be trusted to
// start a frame.
vesp_error_t drop_everything(vesp_context_t& context) {
  std::memset(context.input, 0, context.input_capacity);
  context.input_fill = 0;
  LOG_BUILD_IN(context.log, LOGGING_LEVEL_ERROR, create_tags(1, "VESP", nullptr), "vesp_parse_message", "%s (%08x)",
               string_from_vesp_error(VESP_ERROR_INVALID_DATA), VESP_ERROR_INVALID_DATA);
  return VESP_ERROR_INVALID_DATA;
}

}  // namespace

vesp_error_t vesp_parse_message(vesp_context_t* context, const void* data, size_t size,
                                vesp_message_handler_t handler, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  if (!data || size == 0 || !handler) {
    LOG_BUILD(context->log, LOGGING_LEVEL_ERROR, create_tags(1, "VESP", nullptr), "%s (%08x)",
              string_from_vesp_error(VESP_ERROR_INVALID_PARAMETER), VESP_ERROR_INVALID_PARAMETER);
    return VESP_ERROR_INVALID_PARAMETER;
  }
  vesp_flatcc_set_custom_alloc_tls(&context->allocator);
  // The new bytes would be missing from the stream, so the older ones go too.
  if (!reserve(*context, size)) return drop_everything(*context);
  std::memcpy(context->input + context->input_fill, data, size);
  context->input_fill += size;

  vesp_error_t result = VESP_ERROR_NEED_MORE_DATA;
  // A bare 12-byte header waits as well; 1 to 12 leftover bytes end the loop with result 1,
  // unlogged.
  while (context->input_fill > vesp_frame_header_size) {
    const uint8_t* frame = context->input;
    const uint32_t length = le32(frame + 4);
    // For length 16 the third word must be 0x70736566. Testing before the size check rejects a bad
    // header without waiting for its payload.
    if (le32(frame) != vesp_frame_magic || le32(frame + 8) != (length ^ vesp_frame_magic) || length > max_payload)
      return drop_everything(*context);
    const uint64_t frame_size = uint64_t{length} + vesp_frame_header_size;
    if (context->input_fill < frame_size) {
      LOG_BUILD(context->log, LOGGING_LEVEL_ERROR, create_tags(1, "VESP", nullptr), "%s (%08x)",
                string_from_vesp_error(VESP_ERROR_NEED_MORE_DATA), VESP_ERROR_NEED_MORE_DATA);
      return VESP_ERROR_NEED_MORE_DATA;
    }
    const uint8_t* payload = frame + vesp_frame_header_size;
    flatbuffers::Verifier verifier(payload, length);
    // Must precede GetRoot, which follows offsets in the payload unchecked.
    if (!verifier.VerifyBuffer<flatbuf::message>(nullptr)) return drop_everything(*context);
    {
      vesp_message_t message{};
      vesp_profile_t own_profile{};
      kavri::vesp::FrameLists lists(context->allocator);
      if (!kavri::vesp::decode_message(*flatbuffers::GetRoot<flatbuf::message>(payload), message, lists, own_profile))
        return drop_everything(*context);
      // The message points into the input buffer, so the handler must not parse on this context:
      // growth would release that buffer.
      handler(&message, user_data);
    }  // the frame's lists are freed here
    // Reduced first, because the move needs the count of bytes after this frame; the ranges may
    // overlap, hence memmove.
    context->input_fill -= frame_size;
    std::memmove(context->input, context->input + frame_size, context->input_fill);
    if (context->input_fill == 0) result = VESP_ERROR_NO_ERROR;
  }
  return result;
}
