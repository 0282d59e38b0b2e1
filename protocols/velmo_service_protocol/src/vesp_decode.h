// Decoding one verified `message` into a vesp_message_t, for the parser.
#pragma once

#include <cstddef>

#include "protocols/velmo_service_protocol/src/service_protocol_parser.h"
#include "vesp_schema_generated.h"

namespace kavri::vesp {

// The lists decoded from one frame, allocated through the context's record
// and freed when the frame has been handled.
class FrameLists {
 public:
  explicit FrameLists(const vesp_alloc_t& record) : record_(record) {}
  ~FrameLists();
  FrameLists(const FrameLists&) = delete;
  FrameLists& operator=(const FrameLists&) = delete;

  // Room for `count` zeroed entries (count 0 still asks the allocator, and
  // null is then no failure); null when memory runs out.
  template <class T>
  T* allocate(size_t count, bool& failed) {
    return static_cast<T*>(allocate_bytes(count * sizeof(T), count == 0, failed));
  }

 private:
  void* allocate_bytes(size_t size, bool empty, bool& failed);

  const vesp_alloc_t& record_;
  void* blocks_[2] = {};
  int used_ = 0;
};

// Fills `out` (zeroed by the caller) from the message; false when a list's
// memory could not be had. `own_profile` holds the single profile of the
// profile messages.
bool decode_message(const flatbuf::message& message, vesp_message_t& out, FrameLists& lists,
                    vesp_profile_t& own_profile);

}  // namespace kavri::vesp

// Field readers: an absent table reads as all zero.
uint64_t timestamp64_from_fbs(const flatbuf::TypeTimestamp* timestamp);
void deserialize_float3(const flatbuf::Float3* table, float out[3]);
void deserialize_float2(const flatbuf::Float2* table, float out[2]);
