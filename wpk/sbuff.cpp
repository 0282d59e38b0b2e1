/*
 * Moves integers, fixed-point reals and raw bytes in and out of a bounded buffer, most significant
 * byte first. Writing turns space into available bytes and reading uses those up, so a buffer can
 * be filled and then read without being set up again. Both positions only move forward, and used
 * space is not reclaimed until the buffer is initialised anew. Each operation checks its bound
 * before touching memory or counters, which is how a failure leaves the buffer unchanged.
 */
#include "wpk/sbuff.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

template <class T>
int write_be(sbuff_t* buffer, T value) {
  using U = std::make_unsigned_t<T>;
  // Testing the whole width first means a value is never half written.
  if (buffer->space < sizeof(T)) return -1;
  const U bits = static_cast<U>(value);
  uint8_t* out = buffer->data + buffer->write_position;
  // For a 32-bit value the shifts are 24, 16, 8 and 0, so 0x01020304 is stored as 1, 2, 3, 4
  // whatever the host's byte order.
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(bits >> (8 * (sizeof(T) - 1 - i)));
  buffer->write_position += sizeof(T);
  buffer->space -= sizeof(T);
  buffer->available += sizeof(T);
  return 0;
}

template <class T>
int read_be(sbuff_t* buffer, T* value) {
  using U = std::make_unsigned_t<T>;
  if (buffer->available < sizeof(T)) return -1;
  const uint8_t* in = buffer->data + buffer->read_position;
  U bits = 0;
  // Each step moves the earlier bytes up by eight bits. The unsigned type keeps those shifts clear
  // of the sign bit.
  for (size_t i = 0; i < sizeof(T); ++i) bits = static_cast<U>((bits << 8) | in[i]);
  *value = static_cast<T>(bits);
  buffer->read_position += sizeof(T);
  buffer->available -= sizeof(T);
  return 0;
}

// Truncates toward zero; ends of the range for values beyond it, 0 for NaN.
template <class I, class F>
I saturating_truncate(F product) {
  // NaN compares false with both limits and would otherwise reach the cast.
  if (std::isnan(product)) return 0;
  // 2^(bits-1) is exact in F; anything at or above it does not fit.
  const F limit = std::ldexp(F{1}, std::numeric_limits<I>::digits);
  if (product >= limit) return std::numeric_limits<I>::max();
  // The lower end itself fits, so only values below it are clamped; the upper test needs >=
  // because 2^31 (or 2^63) does not fit.
  if (product < -limit) return std::numeric_limits<I>::min();
  return static_cast<I>(product);
}

// Each step is the exact inverse of its scale, 2^-16 and 2^-42, so multiplying by it when reading
// equals dividing by the scale.
constexpr float kFixed16Scale = 65536.0f;
constexpr float kFixed16Step = 1.52587890625e-05f;
constexpr double kFixed42Scale = 4398046511104.0;
constexpr double kFixed42Step = 2.2737367544323206e-13;

}  // namespace

int sbuff_init_wr(sbuff_t* buffer, void* data, uint32_t size) {
  *buffer = {size, size, 0, 0, 0, static_cast<uint8_t*>(data)};
  return 0;
}

// There is no space, so a buffer set up for reading refuses any write of one byte or more.
int sbuff_init_rd(sbuff_t* buffer, void* data, uint32_t size) {
  *buffer = {size, 0, size, 0, 0, static_cast<uint8_t*>(data)};
  return 0;
}

int sbuff_write_data(sbuff_t* buffer, const void* source, uint32_t n) {
  if (buffer->space < n) return -1;
  // With n of 0 the pointers may be null, which memcpy does not permit.
  if (n) std::memcpy(buffer->data + buffer->write_position, source, n);
  buffer->write_position += n;
  buffer->space -= n;
  buffer->available += n;
  return 0;
}

// A short read is not an error here; the caller has to compare the stored count with n.
int sbuff_read_data(sbuff_t* buffer, void* destination, uint32_t* count, uint32_t n) {
  const uint32_t taken = n < buffer->available ? n : buffer->available;
  if (taken) std::memcpy(destination, buffer->data + buffer->read_position, taken);
  buffer->read_position += taken;
  buffer->available -= taken;
  *count = taken;
  return 0;
}

int sbuff_skip(sbuff_t* buffer, uint32_t n) {
  // The check also stops a huge length taken from the wire from wrapping the unsigned counters.
  if (buffer->available < n) return -1;
  buffer->read_position += n;
  buffer->available -= n;
  return 0;
}

int sbuff_write_u8(sbuff_t* buffer, uint8_t value) { return write_be(buffer, value); }
int sbuff_write_s32(sbuff_t* buffer, int32_t value) { return write_be(buffer, value); }
int sbuff_write_u32(sbuff_t* buffer, uint32_t value) { return write_be(buffer, value); }
int sbuff_write_s64(sbuff_t* buffer, int64_t value) { return write_be(buffer, value); }
int sbuff_write_u64(sbuff_t* buffer, uint64_t value) { return write_be(buffer, value); }
int sbuff_read_u8(sbuff_t* buffer, uint8_t* value) { return read_be(buffer, value); }
int sbuff_read_s32(sbuff_t* buffer, int32_t* value) { return read_be(buffer, value); }
int sbuff_read_u32(sbuff_t* buffer, uint32_t* value) { return read_be(buffer, value); }
int sbuff_read_s64(sbuff_t* buffer, int64_t* value) { return read_be(buffer, value); }
int sbuff_read_u64(sbuff_t* buffer, uint64_t* value) { return read_be(buffer, value); }

// 1.5 becomes 98304; 40000 would be 2621440000, beyond the s32 range, and is stored as 2147483647.
int sbuff_write_fixed16x16(sbuff_t* buffer, float value) {
  return write_be(buffer, saturating_truncate<int32_t>(value * kFixed16Scale));
}

int sbuff_write_fixed22x42(sbuff_t* buffer, double value) {
  return write_be(buffer, saturating_truncate<int64_t>(value * kFixed42Scale));
}

int sbuff_read_fixed16x16(sbuff_t* buffer, float* value) {
  int32_t raw = 0;
  // A float holds 24 significant bits, so raw values that need more are rounded in the conversion
  // below.
  if (read_be(buffer, &raw) != 0) return -1;
  *value = static_cast<float>(raw) * kFixed16Step;
  return 0;
}

int sbuff_read_fixed22x42(sbuff_t* buffer, double* value) {
  int64_t raw = 0;
  if (read_be(buffer, &raw) != 0) return -1;
  *value = static_cast<double>(raw) * kFixed42Step;
  return 0;
}
