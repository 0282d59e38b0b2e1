// The codec context's insides, for the layer's own files: the FlatBuffers
// builder placed in caller storage over an allocator that takes its memory
// from the context's allocator record, and the frame writer.
#pragma once

#include <flatbuffers/flatbuffer_builder.h>

#include <cstddef>
#include <cstdint>

#include "protocols/velmo_service_protocol/src/service_protocol.h"

namespace kavri::vesp {

// The builder's memory through an allocator record. The builder has no way to
// fail but a throw: an allocation the record refuses throws std::bad_alloc,
// which the builders catch at this layer's edge (vesp_edge.h).
class RecordAllocator final : public flatbuffers::Allocator {
 public:
  explicit RecordAllocator(const vesp_alloc_t* record) : record_(record) {}
  uint8_t* allocate(size_t size) override;
  void deallocate(uint8_t* block, size_t size) override;

 private:
  const vesp_alloc_t* record_;
};

}  // namespace kavri::vesp

struct vesp_context_t {
  vesp_context_t(const vesp_alloc_t& record, logging_setup route);

  // First member. Reset (freeing its buffer) before the context ends: the
  // allocator below it is destroyed first.
  flatbuffers::FlatBufferBuilder builder;
  kavri::vesp::RecordAllocator builder_allocator;
  vesp_alloc_t allocator;  // the caller's record, or malloc and free
  logging_setup log;
  uint8_t* output = nullptr;  // the frame handed to receivers
  size_t output_capacity = 0;
  uint8_t* input = nullptr;  // bytes of frames not yet parsed
  size_t input_capacity = 0;
  size_t input_fill = 0;
};

// The context is placed at the first suitably aligned byte of the storage.
static_assert(sizeof(vesp_context_t) + alignof(vesp_context_t) - 1 <= vesp_context_storage_size,
              "the vesp context outgrew its caller storage");

// First capacity of the output and input buffers.
constexpr size_t vesp_initial_buffer_size = 4096;

// Frames the builder's finished buffer into the output buffer (growing it to
// the larger of twice its size and the frame) and hands the frame to the
// receiver. False, with nothing delivered, when the buffer cannot grow.
bool call_data_receiver(vesp_context_t* context, vesp_data_receiver_t receiver, void* user_data);

// The thread-specific allocator slot and the heap hooks over it: each thread
// has a current allocator record (or none) that the hooks allocate through.
// Nothing in this system calls the hooks; the context keeps the slot current
// as it works.
void vesp_flatcc_create_tls_once();
// 1 when the slot now holds `record` (null clears it) for the calling thread.
int vesp_flatcc_set_custom_alloc_tls(const vesp_alloc_t* record);
void* vesp_flatcc_malloc_wrapper(size_t size);
void vesp_flatcc_free_wrapper(void* pointer);
void* vesp_flatcc_realloc_wrapper(void* pointer, size_t size);
void* vesp_flatcc_calloc_wrapper(size_t count, size_t size);
