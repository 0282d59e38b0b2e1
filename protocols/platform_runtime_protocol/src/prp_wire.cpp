// The frame writer and reader.
#include "protocols/platform_runtime_protocol/src/prp_wire.h"

#include <algorithm>
#include <cstring>

#include "protocols/platform_runtime_protocol/src/prp_frame.h"

using kavri::prp::load_word;
using kavri::prp::store_word;

namespace {

// Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. A length within 3 of the 64-bit maximum
// would wrap to 0, so callers bound it first.
constexpr uint64_t padded(uint64_t length) { return (length + 3) & ~uint64_t{3}; }

// What does not fit: too small for this buffer, which the caller may enlarge,
// or for any frame at all, which no larger buffer mends.
prp_error_t no_room(const prot_buffer_t& buffer) {
  return buffer.at_limit ? PRP_ERROR_INTERNAL : PRP_ERROR_BUFFER_TOO_SMALL;
}

// The size word can only be filled in here, since the section grows with each append. It counts
// itself, so a section with no items gets the size 4. Without an open section, as before the first
// pair, nothing is written.
void close_section(prot_buffer_t& buffer) {
  if (!buffer.section_open) return;
  store_word(buffer.data + buffer.section_start, static_cast<uint32_t>(buffer.used - buffer.section_start));
  buffer.section_open = false;
}

// Reserves `length` bytes (padded to whole words, zeroed) at the end of the
// open variable section; `offset` gets their offset in it.
prp_error_t append(prot_buffer_t& buffer, uint64_t length, uint64_t* position, uint32_t* offset) {
  const uint64_t size = padded(length);
  if (!buffer.section_open) return PRP_ERROR_BUFFER_TOO_SMALL;
  // `used` never exceeds `capacity`, so the subtraction cannot wrap, whereas adding `size` to
  // `used` could.
  if (size > buffer.capacity - buffer.used) return no_room(buffer);
  *position = buffer.used;
  *offset = static_cast<uint32_t>(buffer.used - buffer.section_start);
  // The caller's buffer may hold old bytes. Texts get their terminator from this zeroing, and list
  // words that are never set go out as 0.
  std::memset(buffer.data + buffer.used, 0, size);
  buffer.used += size;
  return PRP_ERROR_NO_ERROR;
}

}  // namespace

prp_error_t prot_init(prot_buffer_t* buffer, void* frame, size_t size) {
  // A size of exactly 16 passes with a capacity of 0, and the lack of room then shows in the first
  // call that writes.
  if (size < PRP_FRAME_HEADER_SIZE + 4) return PRP_ERROR_BUFFER_TOO_SMALL;
  // No frame grows beyond the largest one a decoder accepts, so its body
  // length always fits the header's 32-bit word.
  constexpr uint64_t largest = PRP_FRAME_MAX_SIZE - PRP_FRAME_HEADER_SIZE - 4;
  const uint64_t capacity = size - PRP_FRAME_HEADER_SIZE - 4;
  *buffer = prot_buffer_t{static_cast<uint8_t*>(frame) + PRP_FRAME_HEADER_SIZE, std::min(capacity, largest), 0, false,
                          0, capacity >= largest};
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prot_begin_pair(prot_buffer_t* buffer, uint32_t fixed_size, prot_words_t* fixed) {
  if (fixed_size < 4 || fixed_size % 4) return PRP_ERROR_INTERNAL;  // a size of 0 would be a terminator
  // From here on, appends land in the new section and offsets count from its start. All texts,
  // blobs and lists of a pair must therefore be written before the next pair begins.
  close_section(*buffer);
  // The fixed section and the new variable section's size word.
  if (uint64_t{fixed_size} + 4 > buffer->capacity - buffer->used) return no_room(*buffer);
  uint8_t* at = buffer->data + buffer->used;
  // The 4 extra bytes are the variable section's size word, which stays 0 until the section is
  // closed.
  std::memset(at, 0, fixed_size + 4);
  store_word(at, fixed_size);
  *fixed = prot_words_t{buffer, buffer->used, fixed_size / 4};
  // With `used` at 0 and a fixed size of 16, the variable section starts at 16 and `used` becomes
  // 20, so the first item gets offset 4.
  buffer->section_start = buffer->used + fixed_size;
  buffer->section_open = true;
  buffer->used += uint64_t{fixed_size} + 4;
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prot_finish(prot_buffer_t* buffer, uint32_t* body_size) {
  close_section(*buffer);
  if (buffer->capacity - buffer->used < 4) return no_room(*buffer);
  store_word(buffer->data + buffer->used, 0);
  buffer->used += 4;
  *body_size = static_cast<uint32_t>(buffer->used);
  return PRP_ERROR_NO_ERROR;
}

// Words left unset keep the zero from the reservation. A run of 0 words, as given for a list
// element out of range, swallows every write.
void prot_set_word(const prot_words_t* words, uint32_t index, uint32_t value) {
  if (index < words->words) store_word(words->buffer->data + words->at + uint64_t{index} * 4, value);
}

void prot_set_u64(const prot_words_t* words, uint32_t index, uint64_t value) {
  prot_set_word(words, index, static_cast<uint32_t>(value >> 32));
  prot_set_word(words, index + 1, static_cast<uint32_t>(value));
}

void prot_set_flag(const prot_words_t* words, uint32_t index, bool flag) { prot_set_word(words, index, flag ? 1 : 0); }

void prot_set_float(const prot_words_t* words, uint32_t index, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  prot_set_word(words, index, bits);
}

// A field filled to its last byte needs no terminator of its own, because the length stops at
// `capacity`. Three characters take 4 bytes in the section, four take 8.
prp_error_t prot_put_text(const prot_words_t* words, uint32_t index, const char* text, size_t capacity) {
  const size_t length = text ? strnlen(text, capacity) : 0;
  uint64_t position;
  uint32_t offset;
  // The terminating zero comes with the zeroed padding.
  if (auto result = append(*words->buffer, uint64_t{length} + 1, &position, &offset)) return result;
  if (length) std::memcpy(words->buffer->data + position, text, length);
  prot_set_word(words, index, offset);
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prot_put_blob(const prot_words_t* words, uint32_t index, const void* data, uint64_t length) {
  if (!data || length == 0) {
    prot_set_word(words, index, 0);
    prot_set_word(words, index + 1, 0);
    return PRP_ERROR_NO_ERROR;
  }
  // This must come before the padding: a length near the 64-bit maximum would round to 0, pass the
  // room check and then overrun the buffer in the copy.
  if (length > PRP_FRAME_MAX_SIZE) return PRP_ERROR_INTERNAL;  // no frame can hold it
  uint64_t position;
  uint32_t offset;
  if (auto result = append(*words->buffer, length, &position, &offset)) return result;
  std::memcpy(words->buffer->data + position, data, length);
  // The words are set only after the append succeeded, so a failed call leaves no reference to
  // bytes that were not written.
  prot_set_word(words, index, static_cast<uint32_t>(length));
  prot_set_word(words, index + 1, offset);
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prot_begin_list(const prot_words_t* words, uint32_t index, uint32_t count, uint32_t element_size,
                            prot_list_t* list) {
  uint64_t position;
  uint32_t offset;
  // Three elements of 20 bytes reserve 60 bytes in one piece. The elements are filled in later
  // through prot_list_element, and other items may be appended in between, since the list keeps
  // its position.
  if (auto result = append(*words->buffer, uint64_t{count} * element_size, &position, &offset)) return result;
  *list = prot_list_t{words->buffer, position, element_size, count};
  prot_set_word(words, index, count);
  prot_set_word(words, index + 1, offset);
  return PRP_ERROR_NO_ERROR;
}

prot_words_t prot_list_element(const prot_list_t* list, uint32_t element) {
  if (element >= list->count) return prot_words_t{list->buffer, 0, 0};
  return prot_words_t{list->buffer, list->first + uint64_t{element} * list->element_size, list->element_size / 4};
}

prp_error_t prp_reader_init(prp_reader_t* reader, const uint8_t* body, uint64_t size) {
  if (size < 4) return PRP_ERROR_INVALID_DATA;
  const uint64_t last = size - 4;
  uint64_t position = 0;
  for (;;) {
    // A position up to `last` leaves 4 bytes to load. For sections of 16 and 8 bytes the
    // terminator sits at 24 and the body must be 28 bytes long.
    if (position > last) return PRP_ERROR_INVALID_DATA;  // ran past the body: no terminator
    const uint32_t section = load_word(body + position);
    if (section == 0) break;
    if (section < 4) return PRP_ERROR_INVALID_DATA;  // a section holds at least its size word
    position += section;
  }
  if (position != last) return PRP_ERROR_INVALID_DATA;  // the terminator must be the last word
  *reader = prp_reader_t{body, last, 0};
  return PRP_ERROR_NO_ERROR;
}

// The cursor and `pair` change only when both sections pass, so a failed call leaves the reader
// where it was. A fixed section longer than the minimum is accepted, and its extra words stay
// readable.
prp_error_t prp_read_pair(prp_reader_t* reader, uint32_t minimum_fixed_size, prp_read_pair_t* pair) {
  // Sizes are checked again, so that a reader over any bytes stays inside them.
  const auto section_at = [reader](uint64_t position, uint32_t* size) {
    if (position >= reader->end) return false;
    *size = load_word(reader->body + position);
    return *size >= 4 && *size <= reader->end - position;
  };
  uint32_t fixed_size, variable_size;
  if (!section_at(reader->position, &fixed_size) || fixed_size < minimum_fixed_size) return PRP_ERROR_INVALID_DATA;
  const uint64_t variable = reader->position + fixed_size;
  // The chain check does not count sections, so a fixed section directly before the terminator is
  // caught here.
  if (!section_at(variable, &variable_size)) return PRP_ERROR_INVALID_DATA;
  *pair = prp_read_pair_t{{reader->body + reader->position, fixed_size}, reader->body + variable, variable_size};
  reader->position = variable + variable_size;
  return PRP_ERROR_NO_ERROR;
}

uint32_t prp_read_word(const prp_words_t* words, uint32_t index) {
  // The sum is done in 64 bits so that a large index cannot wrap. A 16-byte run holds indexes 0 to
  // 3.
  if (uint64_t{index} * 4 + 4 > words->size) return 0;
  return load_word(words->at + uint64_t{index} * 4);
}

// Each half is checked by itself, so a run that ends after the high word yields a low half of 0.
uint64_t prp_read_u64(const prp_words_t* words, uint32_t index) {
  return uint64_t{prp_read_word(words, index)} << 32 | prp_read_word(words, index + 1);
}

bool prp_read_flag(const prp_words_t* words, uint32_t index) { return prp_read_word(words, index) != 0; }

float prp_read_float(const prp_words_t* words, uint32_t index) {
  const uint32_t bits = prp_read_word(words, index);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

prp_error_t prp_read_text(const prp_read_pair_t* pair, uint32_t offset, char* destination, size_t capacity) {
  if (offset >= pair->variable_size) return PRP_ERROR_INVALID_DATA;
  const char* text = reinterpret_cast<const char*>(pair->variable) + offset;
  const size_t room = pair->variable_size - offset;
  const size_t length = strnlen(text, room);
  if (length == room) return PRP_ERROR_INVALID_DATA;  // no terminating zero inside the section
  // The text has been checked by now, so a capacity of 0 validates it without touching
  // `destination`.
  if (capacity == 0) return PRP_ERROR_NO_ERROR;
  const size_t kept = std::min(length, capacity - 1);
  std::memcpy(destination, text, kept);
  destination[kept] = '\0';
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prp_read_blob(const prp_read_pair_t* pair, uint32_t length, uint32_t offset, const uint8_t** data) {
  *data = nullptr;
  // Offset 0 is the section's own size word, so no blob can start there. The pointer set below
  // leads into the frame body, which must outlive its use.
  if (length == 0 || offset == 0) return PRP_ERROR_NO_ERROR;
  if (uint64_t{offset} + length > pair->variable_size) return PRP_ERROR_INVALID_DATA;
  *data = pair->variable + offset;
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prp_read_list(const prp_read_pair_t* pair, uint32_t count, uint32_t offset, uint32_t element_size,
                          uint32_t capacity, prp_read_list_t* list) {
  // Cutting comes before the bounds check: of 100 elements sent with a capacity of 64, only the
  // first 64 must lie inside the section. When none is kept, the offset is not looked at.
  const uint32_t kept = std::min(count, capacity);
  *list = prp_read_list_t{nullptr, element_size, 0};
  if (kept == 0) return PRP_ERROR_NO_ERROR;
  if (uint64_t{offset} + uint64_t{kept} * element_size > pair->variable_size) return PRP_ERROR_INVALID_DATA;
  *list = prp_read_list_t{pair->variable + offset, element_size, kept};
  return PRP_ERROR_NO_ERROR;
}

prp_words_t prp_read_list_element(const prp_read_list_t* list, uint32_t element) {
  // The empty run makes every word read as 0, so the null pointer is never followed.
  if (element >= list->count) return prp_words_t{nullptr, 0};
  return prp_words_t{list->first + uint64_t{element} * list->element_size, list->element_size};
}
