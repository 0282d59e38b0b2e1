/*
 * Gives a copied message record buffers of its own, fills them and releases them again. The record
 * is first copied as a whole; prp_payload_allocator then replaces each borrowed pointer with a new
 * allocation, prp_copy_payload brings the bytes over from the source, and prp_payload_deallocator
 * ends the copy's life. These steps share one list of pointer and length pairs, built from the
 * message's operation and kind, so a buffer is allocated, copied and released by the same entry.
 * Device logs take a separate path, because their texts have no length field and are duplicated
 * during allocation. The source has to stay alive until the bytes are copied, and the heap that
 * allocated must also release.
 */
#include "protocols/platform_runtime_protocol/src/prp_allocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The largest number of buffers one message references: the diagnostic
// images of command 21.
constexpr int kMaxBlocks = PRP_DIAGNOSTIC_IMAGE_CAPACITY;
// Operations above this are turned down by the allocator and the copier before the payload is
// looked at.
constexpr uint32_t kLastOperation = 13;

// Holds the addresses of the message's own two fields, not their values, so a write through it
// changes the message. It is usable only while that message stays where it is.
struct block_ref {
  const void** data;
  uint64_t* length;
};

// Entries from count upwards are not set. add does not check for room, so no message kind may
// reference more than kMaxBlocks buffers; that includes the log files, whose capacity must not
// exceed it.
struct blocks_t {
  block_ref refs[kMaxBlocks];
  int count = 0;
  void add(const void*& data, uint64_t& length) { refs[count++] = {&data, &length}; }
  void add(prp_command_data_block_t& block) { add(block.data, block.length); }
};

uint32_t clamped(uint32_t count, uint32_t capacity) { return std::min(count, capacity); }

// The buffers a message references, in the order copies are made. Counts
// are read as cut to their arrays.
blocks_t blocks_of(prp_message_t& m) {
  // The payload is a union, so operation and kind must be right before a member is chosen; a wrong
  // one would take other bytes for pointers. A message without buffers, and a device log, gives an
  // empty list.
  blocks_t b;
  if (m.operation == PRP_OPERATION_ENUM_STREAM_PACKAGE) {
    prp_stream_union_t& s = m.payload.stream;
    switch (m.kind) {
      case PRP_STREAM_ENUM_CUSTOM: b.add(s.custom.data, s.custom.data_length); break;
      case PRP_STREAM_ENUM_IMAGE_COLLECTION: b.add(s.image_collection.data, s.image_collection.data_length); break;
      case PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
        b.add(s.wearable_limited_image.first_image, s.wearable_limited_image.first_image_length);
        b.add(s.wearable_limited_image.second_image, s.wearable_limited_image.second_image_length);
        break;
      case PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE: b.add(s.diagnostics_image.data, s.diagnostics_image.data_length); break;
      // Both camera streams use the primary camera's record, as both wearable image streams below
      // use one record.
      case PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
      case PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
        b.add(s.primary_camera_image.data, s.primary_camera_image.data_length);
        break;
      case PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
      case PRP_STREAM_ENUM_WEARABLE_IMAGE: b.add(s.wearable_image.data, s.wearable_image.data_length); break;
      case PRP_STREAM_ENUM_ALGO_DEBUG: b.add(s.algo_debug.data, s.algo_debug.data_length); break;
      default: break;
    }
  } else if (m.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST) {
    prp_command_request_union_t& r = m.payload.command_request;
    switch (m.kind) {
      case PRP_COMMAND_ENUM_DEVICE_CONNECT:
        b.add(r.device_connect.process_name);
        b.add(r.device_connect.path);
        break;
      case PRP_COMMAND_ENUM_CUSTOM: b.add(r.custom.data); break;
      case PRP_COMMAND_ENUM_CALIBRATION_APPLY: b.add(r.calibration_apply.data); break;
      default: break;
    }
  } else if (m.operation == PRP_OPERATION_ENUM_COMMAND_RESPONSE) {
    prp_command_response_union_t& r = m.payload.command_response;
    // Responses are told apart by response_kind, not by kind as requests and streams are.
    switch (m.response_kind) {
      case PRP_COMMAND_ENUM_CUSTOM: b.add(r.custom.data); break;
      case PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE: b.add(r.calibration_retrieve.data); break;
      case PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE: {
        auto& images = r.diagnostic_images_retrieve;
        // Cut here as well as in clamp_counts, because the source given to prp_copy_payload and a
        // message being released may still carry a larger count.
        for (uint32_t i = 0; i < clamped(images.count, PRP_DIAGNOSTIC_IMAGE_CAPACITY); ++i)
          b.add(images.images[i].data);
        break;
      }
      case PRP_COMMAND_ENUM_LOGS_RETRIEVE: {
        auto& logs = r.logs_retrieve;
        for (uint32_t i = 0; i < clamped(logs.count, PRP_LOG_FILE_CAPACITY); ++i) b.add(logs.logs[i].data);
        break;
      }
      case PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET: b.add(r.diagnostics_data_get); break;
      default: break;
    }
  }
  return b;
}

bool is_device_log(const prp_message_t& m) {
  return m.operation == PRP_OPERATION_ENUM_STREAM_PACKAGE && m.kind == PRP_STREAM_ENUM_DEVICE_LOG;
}

// Cuts the counts of a copy to their arrays, so that nothing reads past them.
void clamp_counts(prp_message_t& m) {
  if (is_device_log(m)) {
    auto& log = m.payload.stream.device_log;
    log.entry_count = clamped(log.entry_count, PRP_DEVICE_LOG_MAX_ENTRIES);
  } else if (m.operation == PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE) {
    // This count is signed, so a negative one becomes 0.
    m.element_count = std::clamp(m.element_count, 0, PRP_ENUMERATION_ELEMENT_CAPACITY);
  } else if (m.operation == PRP_OPERATION_ENUM_COMMAND_RESPONSE) {
    auto& r = m.payload.command_response;
    if (m.response_kind == PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE)
      r.diagnostic_images_retrieve.count = clamped(r.diagnostic_images_retrieve.count, PRP_DIAGNOSTIC_IMAGE_CAPACITY);
    else if (m.response_kind == PRP_COMMAND_ENUM_LOGS_RETRIEVE)
      r.logs_retrieve.count = clamped(r.logs_retrieve.count, PRP_LOG_FILE_CAPACITY);
  }
}

void* heap_allocate(void*, size_t size) { return std::malloc(size); }
void heap_release(void*, void* block) { std::free(block); }

// Nulling the pointer and length makes a second release of the same message do nothing.
void release_block(const block_ref& ref, const prp_accumulator_alloc_t& heap) {
  if (*ref.data) heap.release(heap.context, const_cast<void*>(*ref.data));
  *ref.data = nullptr;
  *ref.length = 0;
}

void release_texts(prp_stream_device_log_t& log, int count, const prp_accumulator_alloc_t& heap) {
  count = std::clamp(count, 0, PRP_DEVICE_LOG_MAX_ENTRIES);
  for (int i = 0; i < count; ++i) {
    // A reference to the entry's own pointer, so the null assigned below lands in the record.
    const char*& text = log.entries[i].text;
    if (text) heap.release(heap.context, const_cast<char*>(text));
    text = nullptr;
  }
}

// Duplicates the texts of a device log whose record was just copied; on a
// failure the copy ends with no text at all.
bool duplicate_texts(prp_stream_device_log_t& log, const prp_accumulator_alloc_t& heap) {
  // Relies on clamp_counts having cut entry_count to the array.
  for (uint32_t i = 0; i < log.entry_count; ++i) {
    const char*& text = log.entries[i].text;
    if (!text) continue;
    const size_t size = std::strlen(text) + 1;
    auto* own = static_cast<char*>(heap.allocate(heap.context, size));
    if (!own) {
      // Entries before i own their text and are released; those from i on still point at the
      // source and are only forgotten. A failure at i = 2 of 5 frees entries 0 and 1 and nulls 2
      // to 4.
      release_texts(log, static_cast<int>(i), heap);
      for (uint32_t j = i; j < log.entry_count; ++j) log.entries[j].text = nullptr;
      return false;
    }
    std::memcpy(own, text, size);
    text = own;
  }
  return true;
}

}  // namespace

prp_accumulator_alloc_t prp_payload_heap() { return {nullptr, heap_allocate, heap_release}; }

bool prp_payload_allocator(prp_message_t* copy) { return prp_payload_allocator(copy, prp_payload_heap()); }

bool prp_payload_allocator(prp_message_t* copy, const prp_accumulator_alloc_t& heap) {
  if (!copy || copy->operation > kLastOperation) return false;
  // Comes first, so that the counts left in the copy match the buffers it will own.
  clamp_counts(*copy);
  if (is_device_log(*copy)) return duplicate_texts(copy->payload.stream.device_log, heap);
  const blocks_t blocks = blocks_of(*copy);
  for (int i = 0; i < blocks.count; ++i) {
    const block_ref& ref = blocks.refs[i];
    // A length of 0 gives a null pointer even if the source had one. The new buffer's contents are
    // not set until prp_copy_payload runs.
    void* own = *ref.length ? heap.allocate(heap.context, *ref.length) : nullptr;
    if (*ref.length && !own) {
      // If the second of two images fails, the first is released here. The second still holds the
      // source's pointer and must not be passed to release.
      for (int j = 0; j < i; ++j) release_block(blocks.refs[j], heap);
      // What was not copied yet still points at the source: forgotten.
      for (int j = i; j < blocks.count; ++j) *blocks.refs[j].data = nullptr, *blocks.refs[j].length = 0;
      return false;
    }
    *ref.data = own;
  }
  return true;
}

bool prp_copy_payload(prp_message_t* destination, const prp_message_t* source) {
  if (!destination || !source || destination->operation != source->operation ||
      destination->operation > kLastOperation)
    return false;
  // Equal kinds make both lists name the same fields in the same order, so index i means the same
  // buffer on both sides.
  if (destination->kind != source->kind || destination->response_kind != source->response_kind) return false;
  // Device-log texts were copied by the allocator.
  if (is_device_log(*destination)) return true;
  const blocks_t to = blocks_of(*destination);
  // The cast only satisfies blocks_of, which takes a mutable message; nothing is written through
  // this list.
  const blocks_t from = blocks_of(*const_cast<prp_message_t*>(source));
  for (int i = 0; i < to.count; ++i) {
    const uint64_t length = *to.refs[i].length;
    if (!length) continue;
    // The source may list fewer or shorter buffers than the destination expects. Earlier buffers
    // may already be filled when this returns false, and the destination still owns all of its
    // buffers and has to be released.
    if (i >= from.count || !*to.refs[i].data || !*from.refs[i].data || *from.refs[i].length < length) return false;
    std::memcpy(const_cast<void*>(*to.refs[i].data), *from.refs[i].data, length);
  }
  return true;
}

void prp_payload_deallocator(prp_message_t* message) { prp_payload_deallocator(message, prp_payload_heap()); }

void prp_payload_deallocator(prp_message_t* message, const prp_accumulator_alloc_t& heap) {
  if (!message) return;
  if (is_device_log(*message)) {
    auto& log = message->payload.stream.device_log;
    // Cut before the cast: a count beyond the range of int could turn negative, and release_texts
    // would then free nothing.
    release_texts(log, static_cast<int>(clamped(log.entry_count, PRP_DEVICE_LOG_MAX_ENTRIES)), heap);
    return;
  }
  const blocks_t blocks = blocks_of(*message);
  for (int i = 0; i < blocks.count; ++i) release_block(blocks.refs[i], heap);
}

// Uses the C heap, so texts from another allocator must not come here. The log's entry_count is
// left as it was.
int free_device_logs(prp_stream_device_log_t& log, int count) {
  release_texts(log, count, prp_payload_heap());
  return 0;
}
