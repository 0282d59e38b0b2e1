/*
 * Turns a received byte stream into packets and builds outgoing packets in caller memory. The
 * input side is a state machine kept in the queue, so a packet may arrive in pieces of any size:
 * wpk_ipq_append hands over a run, and wpk_ipq_process is called until it asks for more data.
 * Header and payload both collect in the inline buffer, one after the other, and a payload that
 * outgrows it moves to allocated memory. A finished payload is read through payload_reader and
 * must be used before processing goes on. The output side keeps separate writers for header and
 * payload, so the header can be written last, once the length is known.
 */
#include "wpk/libwpk.h"

#include <cstdlib>
#include <cstring>

namespace {

// Moves min(run, wanted) bytes of the pending run into `target`.
void take_run(wpk_ipq_t* queue, sbuff_t* target, uint32_t wanted) {
  // The callers pass the target's whole space as `wanted`, so the write below cannot fail and its
  // result is not checked.
  const uint32_t n = queue->input_remaining < wanted ? queue->input_remaining : wanted;
  sbuff_write_data(target, queue->input, n);
  queue->input += n;
  queue->input_remaining -= n;
}

// The reads follow the wire order of the words. Their results are ignored because each caller
// supplies a full 24 bytes.
void read_header(sbuff_t* reader, wpk_header_t* header) {
  sbuff_read_u32(reader, &header->package_type);
  sbuff_read_u32(reader, &header->transaction_id);
  sbuff_read_u32(reader, &header->reserved);
  sbuff_read_u32(reader, &header->message_id);
  sbuff_read_u32(reader, &header->error);
  sbuff_read_u32(reader, &header->payload_length);
}

// Hooks are only ever set as a pair, and not while a payload is held, so memory goes back to the
// allocator it came from.
void free_payload(wpk_ipq_t* queue, uint8_t* memory) {
  if (queue->free)
    queue->free(queue->alloc_user_data, memory);
  else
    std::free(memory);
}

// Passes over the rest of the current payload, so the stream stays in step;
// `received` of its bytes are in already.
void skip_payload(wpk_ipq_t* queue, uint32_t received) {
  // With 5000 bytes announced and 2048 received, the skip state still has 2952 to pass over.
  queue->skipped = received;
  queue->state = WPK_IPQ_STATE_SKIP;
}

// A complete header: where its payload goes, or ready for a bare header. A
// payload starts in the inline buffer whatever its announced length; it gets
// memory of its own only as its bytes arrive (grow_payload).
bool begin_payload(wpk_ipq_t* queue) {
  read_header(&queue->header_reader, &queue->header);
  const uint32_t length = queue->header.payload_length;
  if (length == 0) {
    // An empty reader makes field reads on a bare header fail instead of returning bytes of an
    // earlier payload.
    sbuff_init_rd(&queue->payload_reader, queue->inline_buffer, 0);
    queue->state = WPK_IPQ_STATE_START;
    return true;
  }
  // The parsed header stays in the queue, so the caller can still see which packet was passed
  // over.
  if (length > queue->max_payload_length) {
    skip_payload(queue, 0);
    return false;
  }
  // The inline buffer held the header until now; it can be reused because read_header has copied
  // the words out.
  sbuff_init_wr(&queue->payload_reader, queue->inline_buffer,
                length < WPK_INLINE_PAYLOAD_SIZE ? length : WPK_INLINE_PAYLOAD_SIZE);
  queue->state = WPK_IPQ_STATE_PAYLOAD;
  return false;
}

// The payload buffer is full and more of the payload is coming: doubles it,
// up to the announced length. Memory then grows with the bytes that came,
// never with what a header announced. False (payload being skipped) when
// the memory cannot be had.
bool grow_payload(wpk_ipq_t* queue) {
  sbuff_t* payload = &queue->payload_reader;
  const uint32_t length = queue->header.payload_length;
  // Comparing with half the length keeps the doubling from overflowing or passing the end. For
  // 5000 announced bytes the sizes run 1024, 2048, 4096, 5000.
  const uint32_t doubled = payload->size > length / 2 ? length : payload->size * 2;
  auto* memory =
      static_cast<uint8_t*>(queue->alloc ? queue->alloc(queue->alloc_user_data, doubled) : std::malloc(doubled));
  if (!memory) {
    // The part received so far is given up, but its byte count goes to skip_payload so that the
    // next header is found at the right place.
    if (queue->allocated_payload) free_payload(queue, queue->allocated_payload);
    queue->allocated_payload = nullptr;
    skip_payload(queue, payload->write_position);
    return false;
  }
  // The source is the inline buffer on a packet's first growth and the previous block afterwards,
  // so the old block may be freed only after this copy.
  std::memcpy(memory, payload->data, payload->write_position);
  // On a packet's first growth this frees a block left from an earlier packet that was never
  // released.
  if (queue->allocated_payload) free_payload(queue, queue->allocated_payload);
  queue->allocated_payload = memory;
  payload->data = memory;
  // Only the added part is new room; the write position stays, so the payload continues where it
  // stopped.
  payload->space += doubled - payload->size;
  payload->size = doubled;
  return true;
}

// The state goes back to the start before the checks, so even a bad payload leaves the stream
// ready for the next packet. Reading the prefix here also leaves payload_reader at the first
// field.
wpk_ipq_result_t end_payload(wpk_ipq_t* queue) {
  queue->state = WPK_IPQ_STATE_START;
  uint8_t high = 0;
  uint8_t low = 0;
  if (sbuff_read_u8(&queue->payload_reader, &high) != 0 || sbuff_read_u8(&queue->payload_reader, &low) != 0)
    return WPK_IPQ_ERROR;
  // Big-endian: the bytes 1 and 2 would give 258, which is an error like every value but 0.
  queue->payload_prefix = static_cast<uint16_t>(high << 8 | low);
  return queue->payload_prefix == 0 ? WPK_IPQ_READY : WPK_IPQ_ERROR;
}

}  // namespace

int wpk_init() { return 0; }
int wpk_exit() { return 0; }
const char* wpk_get_version() { return "redacted"; }

// Clears the whole queue, so hooks must be set after this call, and a payload still held must be
// released before it or its pointer is lost.
int wpk_ipq_init(wpk_ipq_t* queue, uint32_t max_payload_length) {
  if (max_payload_length < WPK_MINIMUM_MAX_PAYLOAD) return -1;
  std::memset(queue, 0, sizeof *queue);
  queue->state = WPK_IPQ_STATE_START;
  queue->max_payload_length = max_payload_length;
  return 0;
}

int wpk_ipq_set_allocator(wpk_ipq_t* queue, wpk_alloc_func_t alloc, wpk_free_func_t free, void* user_data) {
  // Changing hooks while a block is held would hand that block to a free function that did not
  // allocate it.
  if (queue->alloc || queue->free || queue->alloc_user_data || queue->allocated_payload) return -1;
  if (!alloc || !free) return -1;
  queue->alloc = alloc;
  queue->free = free;
  queue->alloc_user_data = user_data;
  return 0;
}

// A packet that is partly received is not disturbed: its state and buffers live in the queue, and
// the new run carries on from there.
int wpk_ipq_append(wpk_ipq_t* queue, const void* data, uint32_t length) {
  queue->input = static_cast<const uint8_t*>(data);
  queue->input_remaining = length;
  return 0;
}

// Any result but WPK_IPQ_NEED_DATA may leave input in the run, so call again without appending. If
// 30 bytes of a packet with a 10-byte payload arrive, 24 fill the header and 6 go to the payload;
// the next run completes it with its first 4 bytes.
wpk_ipq_result_t wpk_ipq_process(wpk_ipq_t* queue) {
  while (queue->input_remaining > 0) {
    switch (queue->state) {
      case WPK_IPQ_STATE_START:
        // This overwrites the inline buffer, and with it a small previous payload and the texts
        // and blobs that point into it.
        sbuff_init_wr(&queue->header_reader, queue->inline_buffer, WPK_HEADER_SIZE);
        queue->state = WPK_IPQ_STATE_HEADER;
        break;
      case WPK_IPQ_STATE_HEADER:
        take_run(queue, &queue->header_reader, queue->header_reader.space);
        if (queue->header_reader.space == 0 && begin_payload(queue)) return WPK_IPQ_READY;
        break;
      case WPK_IPQ_STATE_PAYLOAD:
        take_run(queue, &queue->payload_reader, queue->payload_reader.space);
        if (queue->payload_reader.space != 0) break;
        // A full buffer ends the payload only when it has reached the announced size; otherwise
        // just the current buffer is full.
        if (queue->payload_reader.size == queue->header.payload_length) return end_payload(queue);
        // The result can be ignored: the state is now either payload with new room or skip, and
        // the loop handles both.
        grow_payload(queue);
        break;
      case WPK_IPQ_STATE_SKIP: {
        const uint32_t missing = queue->header.payload_length - queue->skipped;
        const uint32_t n = queue->input_remaining < missing ? queue->input_remaining : missing;
        queue->input += n;
        queue->input_remaining -= n;
        queue->skipped += n;
        if (queue->skipped == queue->header.payload_length) {
          queue->state = WPK_IPQ_STATE_START;
          return WPK_IPQ_SKIPPED;
        }
        break;
      }
      default:
        queue->state = WPK_IPQ_STATE_START;
        break;
    }
  }
  return WPK_IPQ_NEED_DATA;
}

// Texts and blobs decoded from an allocated payload point into it and end with it. The reader is
// emptied so that later reads fail instead of touching freed memory.
int wpk_ipq_release(wpk_ipq_t* queue) {
  if (queue->allocated_payload) {
    free_payload(queue, queue->allocated_payload);
    queue->allocated_payload = nullptr;
    sbuff_init_rd(&queue->payload_reader, queue->inline_buffer, 0);
  }
  return 0;
}

int wpk_ipq_skip_next(wpk_ipq_t* queue) { return tree_skip_next(&queue->payload_reader); }
int wpk_ipq_peek_next(wpk_ipq_t* queue, field_peek_t* peek) { return field_peek_next(&queue->payload_reader, peek); }

int wpk_get_header_from_raw_buffer(wpk_header_t* header, const void* buffer, uint32_t length) {
  if (length < WPK_HEADER_SIZE) return -1;
  sbuff_t reader;
  // Only read from; the reader's pointer is not const.
  sbuff_init_rd(&reader, const_cast<void*>(buffer), WPK_HEADER_SIZE);
  read_header(&reader, header);
  return 0;
}

int wpk_ipq_init_from_raw_buffer(wpk_ipq_t* queue, void* buffer, uint32_t length) {
  if (length < WPK_HEADER_SIZE + WPK_PAYLOAD_PREFIX_SIZE) return -1;
  std::memset(queue, 0, sizeof *queue);
  wpk_get_header_from_raw_buffer(&queue->header, buffer, length);
  // The payload's extent comes from `length`, not from the header's payload_length: 40 bytes give
  // 16 of payload, 14 of them after the prefix.
  sbuff_init_rd(&queue->payload_reader, static_cast<uint8_t*>(buffer) + WPK_HEADER_SIZE, length - WPK_HEADER_SIZE);
  sbuff_skip(&queue->payload_reader, WPK_PAYLOAD_PREFIX_SIZE);
  return 0;
}

int wpk_opq_init(wpk_opq_t* queue, void* buffer, uint32_t size) {
  // One byte after the header could not hold the two-byte prefix, so 25 is refused while 24 is
  // allowed.
  if (size < WPK_HEADER_SIZE || size == WPK_HEADER_SIZE + 1) {
    std::memset(queue, 0, sizeof *queue);
    return -1;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  std::memset(bytes, 0, WPK_HEADER_SIZE);
  if (size >= WPK_HEADER_SIZE + WPK_PAYLOAD_PREFIX_SIZE) {
    // The prefix is laid down in advance and the writer starts behind it, so a 100-byte buffer
    // leaves 74 bytes for fields.
    bytes[WPK_HEADER_SIZE] = 0;
    bytes[WPK_HEADER_SIZE + 1] = 0;
    sbuff_init_wr(&queue->payload_writer, bytes + WPK_HEADER_SIZE + WPK_PAYLOAD_PREFIX_SIZE,
                  size - WPK_HEADER_SIZE - WPK_PAYLOAD_PREFIX_SIZE);
  } else {
    sbuff_init_wr(&queue->payload_writer, nullptr, 0);
  }
  sbuff_init_wr(&queue->header_writer, bytes, WPK_HEADER_SIZE);
  return 0;
}

int wpk_opq_payload_len(wpk_opq_t* queue, uint32_t* length) {
  // The prefix is outside the writer, so it is added here: 16 bytes of fields give 18. Ask after
  // the last payload write, since wpk_opq_write_header copies payload_length as the caller set it.
  const uint32_t written = queue->payload_writer.write_position;
  *length = written ? written + WPK_PAYLOAD_PREFIX_SIZE : 0;
  return 0;
}

int wpk_opq_write_header(wpk_opq_t* queue, const wpk_header_t* header) {
  sbuff_t* writer = &queue->header_writer;
  // The first call uses up all 24 bytes of space, which is what makes a second one fail.
  if (writer->space < WPK_HEADER_SIZE) return -1;
  sbuff_write_u32(writer, header->package_type);
  sbuff_write_u32(writer, header->transaction_id);
  sbuff_write_u32(writer, header->reserved);
  sbuff_write_u32(writer, header->message_id);
  sbuff_write_u32(writer, header->error);
  sbuff_write_u32(writer, header->payload_length);
  return 0;
}

// Appends raw bytes without tag or length, such as the body of a blob that was encoded with null
// data.
int wpk_opq_write_mem(wpk_opq_t* queue, const void* data, uint32_t n) {
  return sbuff_write_data(&queue->payload_writer, data, n);
}
