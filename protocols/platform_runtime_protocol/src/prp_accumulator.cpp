// The frame accumulator.
#include "protocols/platform_runtime_protocol/src/prp_accumulator.h"

#include <algorithm>
#include <cstring>

#include "protocols/platform_runtime_protocol/src/prp_frame.h"

namespace {

// Largest capacity the 32-bit power-of-two rounding can give.
constexpr uint64_t max_capacity = uint64_t{1} << 31;

// Copies the highest set bit of value - 1 into every lower bit, then adds one: 4097 becomes 4096,
// then 8191, and 8192 is returned. The decrement keeps an exact power as it is. A value of 0 would
// come back as 0, but grow runs only when more than the present capacity is needed.
uint32_t next_power_of_two(uint32_t value) {
  --value;
  value |= value >> 1;
  value |= value >> 2;
  value |= value >> 4;
  value |= value >> 8;
  value |= value >> 16;
  return value + 1;
}

// Bytes the buffer must hold once `count` more arrive. The size announced by
// the held header counts only when that header is a trustworthy frame header:
// other bytes (a corrupt stream, in-process message records) size the buffer
// by what is actually there.
uint64_t needed_capacity(const prp_accumulator_t& accumulator, size_t count) {
  uint64_t needed = accumulator.used + count;
  uint64_t frame_size = 0;
  if (accumulator.used > PRP_FRAME_HEADER_SIZE &&
      kavri::prp::trusted_frame_header(accumulator.data, accumulator.used, &frame_size))
    needed = std::max(needed, frame_size);
  // With 4000 bytes held, 200 arriving and a header announcing 10000, the result is 10000, which
  // grow rounds to 16384 in one step instead of stopping at 8192 first.
  return needed;
}

prp_error_t grow(prp_accumulator_t& accumulator, size_t count) {
  const uint64_t needed = needed_capacity(accumulator, count);
  // Has to precede the cast: anything above 2^31 would round to 0 or lose its upper bits.
  if (needed > max_capacity) return PRP_ERROR_INTERNAL;
  const uint64_t capacity = next_power_of_two(static_cast<uint32_t>(needed));
  // The old buffer stays in place until the new one exists, so a failure here changes nothing.
  auto* data = static_cast<uint8_t*>(accumulator.allocate(accumulator.context, capacity));
  if (!data) return PRP_ERROR_INTERNAL;
  if (accumulator.used) std::memcpy(data, accumulator.data, accumulator.used);
  // The inline buffer is part of the accumulator and did not come from allocate.
  if (accumulator.data != accumulator.inline_buffer) accumulator.release(accumulator.context, accumulator.data);
  accumulator.data = data;
  accumulator.capacity = capacity;
  return PRP_ERROR_NO_ERROR;
}

}  // namespace

prp_error_t prp_accumulator_init(prp_accumulator_t* accumulator, prp_accumulator_alloc_t allocator) {
  if (!accumulator || !allocator.allocate || !allocator.release) return PRP_ERROR_INVALID_PARAMETER;
  // Points into the struct itself, so a plain copy of the accumulator would still refer to the
  // original's inline buffer.
  accumulator->data = accumulator->inline_buffer;
  accumulator->capacity = PRP_ACCUMULATOR_INLINE_SIZE;
  accumulator->used = 0;
  accumulator->context = allocator.context;
  accumulator->allocate = allocator.allocate;
  accumulator->release = allocator.release;
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prp_accumulator_add_data(prp_accumulator_t* accumulator, const void* bytes, size_t count) {
  if (!accumulator || !bytes || count == 0) return PRP_ERROR_INVALID_PARAMETER;
  if (accumulator->capacity == 0) return PRP_ERROR_INTERNAL;
  // Bounds count before the sum below, which therefore cannot wrap.
  if (count > max_capacity) return PRP_ERROR_INTERNAL;
  if (accumulator->used + count > accumulator->capacity) {
    const prp_error_t grown = grow(*accumulator, count);
    if (grown != PRP_ERROR_NO_ERROR) return grown;
  }
  // The bytes must not lie in the accumulator's own buffer, which grow may just have released.
  std::memcpy(accumulator->data + accumulator->used, bytes, count);
  accumulator->used += count;
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prp_accumulator_consume_data(prp_accumulator_t* accumulator, size_t count) {
  if (!accumulator || count > accumulator->used) return PRP_ERROR_INVALID_PARAMETER;
  if (count == 0) return PRP_ERROR_NO_ERROR;
  accumulator->used -= count;
  // Source and target can overlap, hence memmove. Dropping 30 of 100 bytes moves the 70 that used
  // now counts.
  if (accumulator->used) std::memmove(accumulator->data, accumulator->data + count, accumulator->used);
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prp_accumulator_clear(prp_accumulator_t* accumulator) {
  if (!accumulator) return PRP_ERROR_INVALID_PARAMETER;
  accumulator->used = 0;
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prp_accumulator_term(prp_accumulator_t* accumulator) {
  if (!accumulator || !accumulator->data) return PRP_ERROR_INVALID_PARAMETER;
  if (accumulator->data != accumulator->inline_buffer) accumulator->release(accumulator->context, accumulator->data);
  // Zero capacity makes a later add_data fail, and null data makes a second term return an error
  // instead of releasing twice.
  std::memset(accumulator, 0, sizeof *accumulator);
  return PRP_ERROR_NO_ERROR;
}
