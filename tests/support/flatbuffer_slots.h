// Reads tables of a FlatBuffers buffer straight from the binary format, so
// tests can check what a builder wrote without the schema's generated code:
// the root offset, a table's vtable, the slot of a field id, nested tables,
// strings and vectors. Every offset is checked against the buffer; a read
// outside it throws std::out_of_range (a failed test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavri_test {

class FbTable {
 public:
  // The root table of a buffer (its first word is the root's offset).
  static FbTable root(const std::vector<uint8_t>& buffer);

  // Field ids whose vtable slot is set, ascending.
  std::vector<int> present() const;
  bool has(int id) const;
  // Scalars; an absent field reads as the default given.
  uint8_t u8(int id, uint8_t absent = 0) const;
  uint32_t u32(int id, uint32_t absent = 0) const;
  float f32(int id, float absent = 0.0f) const;
  // Offsets to other parts; the field must be present.
  FbTable table(int id) const;
  std::string string(int id) const;
  std::vector<uint32_t> u32_vector(int id) const;
  std::vector<FbTable> table_vector(int id) const;

 private:
  FbTable(const std::vector<uint8_t>* buffer, size_t at) : buffer_(buffer), at_(at) {}
  size_t field(int id) const;          // position of the field, 0 when absent
  size_t target(int id) const;         // where an offset field points
  uint32_t word(size_t at) const;      // little-endian u32 inside the buffer
  uint16_t half(size_t at) const;

  const std::vector<uint8_t>* buffer_;
  size_t at_;  // position of the table's first word (its vtable offset)
};

}  // namespace kavri_test
