// The codec context: creation in caller storage, the builder's allocator, the
// frame writer.
#include "protocols/velmo_service_protocol/src/vesp_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// These two serve a context created without a caller's record. The first argument is the record's
// user_data, which malloc and free have no use for.
void* default_alloc(void*, size_t size) { return std::malloc(size); }
void default_free(void*, void* pointer) { std::free(pointer); }

// Writes the value lowest byte first whatever the host's byte order, so 0x01020304 goes out as 04
// 03 02 01. The caller must have four bytes free at `at`.
void put_u32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

namespace kavri::vesp {

uint8_t* RecordAllocator::allocate(size_t size) {
  void* block = record_->allocate(record_->user_data, size);
  if (!block) throw std::bad_alloc();
  return static_cast<uint8_t*>(block);
}

// The size is dropped because the record's release takes only the block's address.
void RecordAllocator::deallocate(uint8_t* block, size_t) { record_->release(record_->user_data, block); }

}  // namespace kavri::vesp

// The record is copied into the `allocator` member and the builder's allocator points at that
// copy, so a context must stay at the address where it was constructed.
vesp_context_t::vesp_context_t(const vesp_alloc_t& record, logging_setup route)
    // The builder only keeps the allocator's address here; it allocates on
    // first use, when the allocator member is long constructed.
    : builder(1024, &builder_allocator), builder_allocator(&allocator), allocator(record), log(route) {}

// Known codes give their own name as a literal. Any other value is formatted in hexadecimal, so
// 255 reads "Undefined vesp error (0xff).".
const char* string_from_vesp_error(vesp_error_t error) {
  switch (error) {
    case VESP_ERROR_NO_ERROR: return "VESP_ERROR_NO_ERROR";
    case VESP_ERROR_NEED_MORE_DATA: return "VESP_ERROR_NEED_MORE_DATA";
    case VESP_ERROR_INVALID_PARAMETER: return "VESP_ERROR_INVALID_PARAMETER";
    case VESP_ERROR_INVALID_DATA: return "VESP_ERROR_INVALID_DATA";
  }
  static char undefined[64];
  std::snprintf(undefined, sizeof undefined, "Undefined vesp error (0x%x).", static_cast<unsigned>(error));
  return undefined;
}

vesp_error_t vesp_context_create(vesp_context_t** out_context, void* storage, size_t storage_size,
                                 const vesp_alloc_t* allocator, logging_setup log) {
  // Checked apart from the other arguments: without a log function the refusal itself can't be
  // logged, so the error code is the only sign of it.
  if (!log.log) return VESP_ERROR_INVALID_PARAMETER;
  // A null allocator is allowed and means malloc and free, but a record that is given must have
  // both of its functions.
  if (!out_context || !storage || storage_size < vesp_context_storage_size ||
      (allocator && (!allocator->allocate || !allocator->release))) {
    LOG_BUILD(log, LOGGING_LEVEL_ERROR, create_tags(1, "VESP", nullptr), "%s (%08x)",
              string_from_vesp_error(VESP_ERROR_INVALID_PARAMETER), VESP_ERROR_INVALID_PARAMETER);
    return VESP_ERROR_INVALID_PARAMETER;
  }
  vesp_flatcc_create_tls_once();
  vesp_flatcc_set_custom_alloc_tls(allocator);
  // Only the first vesp_context_storage_size bytes are cleared and used, even when the caller's
  // storage is larger.
  std::memset(storage, 0, vesp_context_storage_size);
  const vesp_alloc_t record = allocator ? *allocator : vesp_alloc_t{nullptr, default_alloc, default_free};
  void* place = storage;
  size_t space = vesp_context_storage_size;
  // Moves `place` up to the next address that suits the context. The static_assert in the header
  // leaves room for the worst shift, alignment minus one bytes, so the context still fits.
  std::align(alignof(vesp_context_t), sizeof(vesp_context_t), place, space);
  auto* context = new (place) vesp_context_t(record, log);
  // Both buffers are requested before either is checked, so one failure path covers either or both
  // being refused.
  context->output = static_cast<uint8_t*>(record.allocate(record.user_data, vesp_initial_buffer_size));
  context->input = static_cast<uint8_t*>(record.allocate(record.user_data, vesp_initial_buffer_size));
  if (!context->output || !context->input) {
    // Refused whole: nothing of the context stays allocated.
    if (context->output) record.release(record.user_data, context->output);
    if (context->input) record.release(record.user_data, context->input);
    // The builder has allocated nothing yet, so ending the context leaves only the two buffers
    // above to give back. `out_context` is not written on this path.
    context->~vesp_context_t();
    LOG_BUILD(log, LOGGING_LEVEL_ERROR, create_tags(1, "VESP", nullptr), "%s (%08x)",
              string_from_vesp_error(VESP_ERROR_INVALID_PARAMETER), VESP_ERROR_INVALID_PARAMETER);
    return VESP_ERROR_INVALID_PARAMETER;
  }
  // The capacities are set only now that both buffers exist; call_data_receiver compares the
  // output one with the frame size before writing.
  context->output_capacity = vesp_initial_buffer_size;
  context->input_capacity = vesp_initial_buffer_size;
  *out_context = context;
  return VESP_ERROR_NO_ERROR;
}

// Frees what the context allocated, but not the storage it was placed in, which stays the
// caller's.
vesp_error_t vesp_context_destroy(vesp_context_t* context) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  vesp_flatcc_set_custom_alloc_tls(&context->allocator);
  // Must come before the destructor call: giving back the builder's buffer goes through
  // builder_allocator, which is destroyed before the builder.
  context->builder.Reset();
  const vesp_alloc_t record = context->allocator;
  // The two buffers are raw pointers that no destructor frees, so they are released by hand.
  record.release(record.user_data, context->output);
  record.release(record.user_data, context->input);
  context->~vesp_context_t();
  return VESP_ERROR_NO_ERROR;
}

// Expects a finished builder, as send_message leaves it, and doesn't clear it; that is left to the
// caller.
bool call_data_receiver(vesp_context_t* context, vesp_data_receiver_t receiver, void* user_data) {
  vesp_flatcc_set_custom_alloc_tls(&context->allocator);
  const size_t payload = context->builder.GetSize();
  const size_t frame = payload + vesp_frame_header_size;
  if (context->output_capacity < frame) {
    // From 4096 bytes, a frame of 5000 grows the buffer to 8192 and a frame of 10000 to exactly
    // 10000.
    const size_t capacity = std::max(2 * context->output_capacity, frame);
    // The new buffer is obtained before the old one is released, so a refusal leaves the context
    // with a usable buffer. Nothing is copied over, since the whole frame is written afresh below.
    auto* grown = static_cast<uint8_t*>(context->allocator.allocate(context->allocator.user_data, capacity));
    if (!grown) return false;
    context->allocator.release(context->allocator.user_data, context->output);
    context->output = grown;
    context->output_capacity = capacity;
  }
  put_u32(context->output, vesp_frame_magic);
  put_u32(context->output + 4, static_cast<uint32_t>(payload));
  // The header repeats the payload size combined with the magic, so a reader can check it: this
  // word XOR the magic must equal the second word.
  put_u32(context->output + 8, static_cast<uint32_t>(payload) ^ vesp_frame_magic);
  std::memcpy(context->output + vesp_frame_header_size, context->builder.GetBufferPointer(), payload);
  // The receiver gets a pointer into the context's own output buffer, and the next frame
  // overwrites or replaces it.
  receiver(context->output, frame, user_data);
  return true;
}
