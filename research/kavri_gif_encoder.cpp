// The grey-scale GIF87a encoder: a fixed header with a linear grey palette and
// the pixels as LZW codes in 255-byte sub-blocks. All state lives on the
// caller's stack and in the output buffer, so calls may run in parallel.
#include <cstdlib>
#include <cstring>

#include "kavri/kavri_orv_eye_image.h"

namespace {

// Grows by 4096 bytes whenever full; after a failed growth it holds nothing
// and ignores further bytes.
class Output {
 public:
  ~Output() { std::free(data_); }

  void byte(uint8_t value) {
    if (length_ == capacity_ && !grow()) return;
    data_[length_++] = value;
  }
  void word(uint16_t value) {
    byte(static_cast<uint8_t>(value));
    byte(static_cast<uint8_t>(value >> 8));
  }
  bool failed() const { return failed_; }
  uint64_t length() const { return length_; }
  uint8_t* release() {
    uint8_t* data = data_;
    data_ = nullptr;
    return data;
  }

 private:
  bool grow() {
    if (failed_) return false;
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, capacity_ + 4096));
    if (!grown) {
      std::free(data_);
      data_ = nullptr;
      length_ = capacity_ = 0;
      failed_ = true;
      return false;
    }
    data_ = grown;
    capacity_ += 4096;
    return true;
  }

  uint8_t* data_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t length_ = 0;
  bool failed_ = false;
};

constexpr uint16_t clear_code = 256;
constexpr uint16_t end_code = 257;
constexpr uint16_t first_free_code = 258;
constexpr uint16_t code_limit = 4095;  // never assigned: a clear code goes out instead
constexpr uint32_t dictionary_slots = 8192;
constexpr uint32_t empty_slot = 0xFFFFFFFF;
constexpr uint32_t key_mask = 0xFFFFF;

class LzwEncoder {
 public:
  explicit LzwEncoder(Output& out) : out_(out) { restart(); }

  void encode(const uint8_t* pixels, uint32_t count) {
    write_code(clear_code);
    uint32_t prefix = pixels[0];
    for (uint32_t i = 1; i < count; ++i) {
      const uint8_t c = pixels[i];
      const uint32_t key = prefix << 8 | c;
      uint32_t slot = (key ^ key >> 12) & (dictionary_slots - 1);
      while (dictionary_[slot] != empty_slot && (dictionary_[slot] & key_mask) != key)
        slot = (slot + 1) & (dictionary_slots - 1);
      if (dictionary_[slot] != empty_slot) {
        prefix = dictionary_[slot] >> 20;
        continue;
      }
      write_code(static_cast<uint16_t>(prefix));
      prefix = c;
      if (next_code_ >= code_limit) {
        write_code(clear_code);
        restart();
      } else {
        dictionary_[slot] = key | static_cast<uint32_t>(next_code_) << 20;
        ++next_code_;
      }
    }
    write_code(static_cast<uint16_t>(prefix));
    write_code(end_code);
    if (block_fill_ > 0) write_block();
    out_.byte(0);
  }

 private:
  void restart() {
    next_code_ = first_free_code;
    code_size_ = 9;
    std::memset(dictionary_, 0xFF, sizeof dictionary_);
  }

  // Codes go out least significant bit first. The width grows once the next
  // code no longer fits, which is where a decoder, one entry behind, widens too.
  void write_code(uint16_t code) {
    bits_ |= static_cast<uint32_t>(code) << bit_count_;
    bit_count_ += code_size_;
    while (bit_count_ > 7) {
      write_byte(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      bit_count_ -= 8;
    }
    if (code == end_code) {
      if (bit_count_ > 0) write_byte(static_cast<uint8_t>(bits_));
      bits_ = 0;
      bit_count_ = 0;
    } else if (next_code_ >> code_size_ != 0) {
      ++code_size_;
    }
  }

  void write_byte(uint8_t value) {
    if (block_fill_ == sizeof block_) write_block();
    block_[block_fill_++] = value;
  }

  void write_block() {
    out_.byte(block_fill_);
    for (unsigned i = 0; i < block_fill_; ++i) out_.byte(block_[i]);
    block_fill_ = 0;
  }

  Output& out_;
  uint16_t next_code_ = first_free_code;
  uint8_t code_size_ = 9;
  uint8_t block_fill_ = 0;
  uint32_t bits_ = 0;
  unsigned bit_count_ = 0;
  uint8_t block_[255];
  uint32_t dictionary_[dictionary_slots];
};

void write_header(Output& out, uint16_t width, uint16_t height) {
  for (const char* c = "GIF87a"; *c; ++c) out.byte(static_cast<uint8_t>(*c));
  out.word(width);
  out.word(height);
  out.byte(0xF7);  // global table of 256 entries, 8-bit colour resolution
  out.byte(0);     // background colour index
  out.byte(0);     // pixel aspect ratio
  for (unsigned i = 0; i < 256; ++i)
    for (int channel = 0; channel < 3; ++channel) out.byte(static_cast<uint8_t>(i));
  out.byte(0x2C);
  out.word(0);
  out.word(0);
  out.word(width);
  out.word(height);
  out.byte(0x00);  // no local table, not interlaced
  out.byte(8);     // LZW minimum code size
}

}  // namespace

void kavri_create_gray_scale_gif(const uint8_t* pixels, uint16_t width, uint16_t height, void** data,
                                 uint64_t* length) noexcept {
  if (length) *length = 0;
  if (data) *data = nullptr;
  if (!pixels || !data || !length || width == 0 || height == 0) return;

  Output out;
  write_header(out, width, height);
  LzwEncoder(out).encode(pixels, static_cast<uint32_t>(width) * height);
  out.byte(0x3B);
  if (out.failed()) return;
  *length = out.length();
  *data = out.release();
}
