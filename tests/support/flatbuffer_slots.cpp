/*
 * Reads a FlatBuffers buffer by field id, without generated code, so tests can inspect which slots
 * were written. A reader is a pointer to the buffer plus a table position, so the buffer must
 * outlive it and the readers derived from it. The accessors find a field through the vtable, then
 * read it with word or half, which throw when they would leave the buffer. Absent scalars yield
 * the caller's default; absent strings, tables and vectors throw.
 */
#include "tests/support/flatbuffer_slots.h"

#include <cstring>
#include <stdexcept>

namespace kavri_test {

FbTable FbTable::root(const std::vector<uint8_t>& buffer) {
  FbTable reader(&buffer, 0);
  // The buffer's first word is the offset of the root table, counted from the start.
  return FbTable(&buffer, reader.word(0));
}

uint32_t FbTable::word(size_t at) const {
  // Testing at against the size first keeps the subtraction from wrapping, and avoids at + 4,
  // which could overflow.
  if (at > buffer_->size() || buffer_->size() - at < 4) throw std::out_of_range("word outside the buffer");
  const uint8_t* p = buffer_->data() + at;
  // Built byte by byte, so the little-endian value comes out the same on any host. The top byte is
  // widened first to keep its shift out of a signed int's sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t FbTable::half(size_t at) const {
  if (at > buffer_->size() || buffer_->size() - at < 2) throw std::out_of_range("half word outside the buffer");
  const uint8_t* p = buffer_->data() + at;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The table's first word is a signed offset back to its vtable: vtable size,
// table size, then one 16-bit field offset per id (0: absent).
size_t FbTable::field(int id) const {
  const auto back = static_cast<int32_t>(word(at_));
  // The offset is subtracted: a table at 20 whose first word is 12 has its vtable at 8. Signed
  // 64-bit arithmetic makes a result before the buffer visible as negative.
  const auto vtable = static_cast<int64_t>(at_) - back;
  if (vtable < 0 || static_cast<size_t>(vtable) >= buffer_->size()) throw std::out_of_range("vtable outside");
  const uint16_t vtable_size = half(static_cast<size_t>(vtable));
  const size_t slot = 4 + 2 * static_cast<size_t>(id);
  // A vtable may end before the id: with size 10 it covers ids 0 to 2, and id 3 at slot 10 counts
  // as absent.
  if (slot + 2 > vtable_size) return 0;
  const uint16_t offset = half(static_cast<size_t>(vtable) + slot);
  return offset ? at_ + offset : 0;
}

std::vector<int> FbTable::present() const {
  std::vector<int> ids;
  // Ids of 64 and above are not looked at.
  for (int id = 0; id < 64; ++id)
    if (has(id)) ids.push_back(id);
  return ids;
}

bool FbTable::has(int id) const { return field(id) != 0; }

uint8_t FbTable::u8(int id, uint8_t absent) const {
  const size_t at = field(id);
  if (!at) return absent;
  if (at >= buffer_->size()) throw std::out_of_range("byte outside the buffer");
  return (*buffer_)[at];
}

uint32_t FbTable::u32(int id, uint32_t absent) const {
  const size_t at = field(id);
  return at ? word(at) : absent;
}

float FbTable::f32(int id, float absent) const {
  const size_t at = field(id);
  if (!at) return absent;
  const uint32_t bits = word(at);
  float value;
  // Copies the bit pattern, as a cast would convert the number instead.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Offset fields hold an unsigned distance forward from the field itself.
size_t FbTable::target(int id) const {
  const size_t at = field(id);
  if (!at) throw std::out_of_range("offset field absent");
  return at + word(at);
}

FbTable FbTable::table(int id) const { return FbTable(buffer_, target(id)); }

std::string FbTable::string(int id) const {
  const size_t at = target(id);
  const uint32_t length = word(at);
  // Reading the length has proved that at + 4 lies within the buffer, so the subtraction cannot
  // wrap.
  if (buffer_->size() - at - 4 < length) throw std::out_of_range("string outside the buffer");
  return std::string(reinterpret_cast<const char*>(buffer_->data() + at + 4), length);
}

std::vector<uint32_t> FbTable::u32_vector(int id) const {
  const size_t at = target(id);
  std::vector<uint32_t> values(word(at));
  // Elements follow the 4-byte count, and word checks the bounds of each.
  for (size_t i = 0; i < values.size(); ++i) values[i] = word(at + 4 + 4 * i);
  return values;
}

std::vector<FbTable> FbTable::table_vector(int id) const {
  const size_t at = target(id);
  std::vector<FbTable> tables;
  const uint32_t count = word(at);
  for (size_t i = 0; i < count; ++i) {
    const size_t element = at + 4 + 4 * i;
    // Each offset counts from its own element, not from the start of the vector.
    tables.push_back(FbTable(buffer_, element + word(element)));
  }
  return tables;
}

}  // namespace kavri_test
