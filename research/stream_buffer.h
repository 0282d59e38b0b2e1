// A fixed ring of N item slots for one stream of one eye tracker (lean
// library). Every slot keeps two copies of its item: a get hands out the
// stored copy and flips the slot's bank selector, so later puts into that
// slot write the other copy and the consumer may use the item without a lock
// until its next get. Holds N-1 items; a put into a full ring drops the
// oldest. One producer and one consumer.
#pragma once

#include <cstdint>
#include <mutex>

template <typename T, uint16_t N>
class stream_buffer {
  static_assert(N >= 2, "a ring of fewer than two slots holds nothing");

 public:
  // Items and user data are left as the memory holds them: the wrappers
  // construct the buffer in zero-filled memory, which is what a large item
  // type needs (no second pass over megabytes).
  stream_buffer() {}
  stream_buffer(const stream_buffer&) = delete;
  stream_buffer& operator=(const stream_buffer&) = delete;

  // True when this put dropped the oldest stored item.
  bool put(const T& item, void* user_data) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint8_t bank = bank_[write_];
    items_[bank][write_] = item;
    user_data_[bank][write_] = user_data;
    write_ = next(write_);
    if (write_ != read_) return false;
    read_ = next(read_);
    return true;
  }

  // False when empty; else hands out the stored copy of the oldest item.
  bool get(T*& item, void** user_data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_ == write_) return false;
    const uint8_t bank = bank_[read_];
    item = &items_[bank][read_];
    if (user_data) *user_data = user_data_[bank][read_];
    bank_[read_] = static_cast<uint8_t>(1 - bank);
    read_ = next(read_);
    return true;
  }

  // Empties the ring; bank selectors and stored copies stay.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    read_ = 0;
    write_ = 0;
  }

 private:
  static uint16_t next(uint16_t index) { return static_cast<uint16_t>((index + 1) % N); }

  T items_[2][N];
  void* user_data_[2][N];
  uint8_t bank_[N] = {};
  uint16_t read_ = 0;
  uint16_t write_ = 0;
  std::mutex mutex_;
};
