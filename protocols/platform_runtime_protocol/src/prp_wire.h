// The frame writer and reader that every payload codec is built on. Internal
// to the codec (C++); shared by both libraries.
//
// A frame body is a chain of section pairs: a fixed section (its own size
// word, then 32-bit words w1, w2, ...) and a variable section (its own size
// word, then the texts, blobs and list elements that the fixed words refer to
// by byte offset from the variable section's start, so the first item is at
// offset 4). Everything is little-endian and padded to whole words.
//
// Word indexes: in a fixed section index 0 is the size word and index 1 is
// w1, so indexes match the wire tables; in a list element index 0 is the
// element's first word.
//
// Writing a pair:
//   prot_words_t fixed;
//   if (auto r = prot_begin_pair(buffer, 16, &fixed)) return r;   // 5: no room
//   prot_set_word(&fixed, 1, record->id);
//   if (auto r = prot_put_blob(&fixed, 2, record->data, record->size)) return r;
//
// Reading it back (the section chain has been checked against the body):
//   prp_read_pair_t pair;
//   if (auto r = prp_read_pair(reader, 16, &pair)) return r;       // 4
//   record->id = prp_read_word(&pair.fixed, 1);
//   if (auto r = prp_read_blob(&pair, prp_read_word(&pair.fixed, 2), prp_read_word(&pair.fixed, 3), &data)) return r;
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging/logging_route.h"
#include "protocols/platform_runtime_protocol/src/prp_error.h"

// ---- Writing -------------------------------------------------------------

// The write cursor of one serialize call, over the body of the caller's
// buffer. The capacity holds back the header's 12 bytes and 4 more, and the
// terminator is counted inside it, so a frame fits in buffer size - 4.
typedef struct prot_buffer_t {
  uint8_t* data;          // the body: buffer + 12
  uint64_t capacity;      // buffer size - 16
  uint64_t used;          // write position in the body
  bool section_open;      // a variable section is open
  uint64_t section_start; // position of the open variable section's size word
  bool at_limit;          // the capacity is that of the largest frame: a larger buffer cannot help
} prot_buffer_t;

// A run of words in the body being written: a fixed section (index 0 = its
// size word) or one list element (index 0 = its first word). Setters ignore
// an index outside the run.
typedef struct prot_words_t {
  prot_buffer_t* buffer;
  uint64_t at;    // position of word 0
  uint32_t words; // number of words
} prot_words_t;

// A list whose elements were reserved, zeroed, in the open variable section.
typedef struct prot_list_t {
  prot_buffer_t* buffer;
  uint64_t first;        // position of element 0
  uint32_t element_size; // bytes per element (a multiple of 4)
  uint32_t count;
} prot_list_t;

// Sets up a cursor over a frame buffer of `size` bytes. 5 when it is below 16.
prp_error_t prot_init(prot_buffer_t* buffer, void* frame, size_t size);

// Starts a pair: closes the open variable section, reserves a fixed section of
// `fixed_size` bytes (a multiple of 4, at least 4; its words zeroed, its size
// word written) and opens an empty variable section behind it. 5 when either
// does not fit; 1 (not logged) for a size that is not such a multiple.
prp_error_t prot_begin_pair(prot_buffer_t* buffer, uint32_t fixed_size, prot_words_t* fixed);

// Closes the open variable section and appends the terminator word; `body_size`
// gets the body length. 5 when the terminator does not fit.
prp_error_t prot_finish(prot_buffer_t* buffer, uint32_t* body_size);

void prot_set_word(const prot_words_t* words, uint32_t index, uint32_t value);
// Two words: the high 32 bits at `index`, the low 32 bits at `index` + 1.
void prot_set_u64(const prot_words_t* words, uint32_t index, uint64_t value);
// One word, 0 or 1.
void prot_set_flag(const prot_words_t* words, uint32_t index, bool flag);
// One word, bit for bit.
void prot_set_float(const prot_words_t* words, uint32_t index, float value);

// Appends `text` with its terminating zero, zero-padded to whole words, to the
// open variable section and sets word `index` to its offset. The text is
// measured with `capacity` as the bound (pass the record field's size, or
// SIZE_MAX for a text behind a pointer); a null text is written as "". 5 when
// it does not fit.
prp_error_t prot_put_text(const prot_words_t* words, uint32_t index, const char* text, size_t capacity);

// Appends `length` bytes, zero-padded to whole words, and sets word `index` to
// the length and `index` + 1 to the offset. An absent blob (null or length 0)
// is written as 0, 0 with nothing appended. 5 when it does not fit, or when
// the length does not fit a word.
prp_error_t prot_put_blob(const prot_words_t* words, uint32_t index, const void* data, uint64_t length);

// Reserves `count` zeroed elements of `element_size` bytes in the open
// variable section and sets word `index` to the count and `index` + 1 to the
// offset of the first element (the current offset when the list is empty).
// 5 when they do not fit.
prp_error_t prot_begin_list(const prot_words_t* words, uint32_t index, uint32_t count, uint32_t element_size,
                            prot_list_t* list);

// The words of element `element` of a reserved list.
prot_words_t prot_list_element(const prot_list_t* list, uint32_t element);

// ---- Reading -------------------------------------------------------------

// The read cursor over a checked section chain: every section lies inside the
// body and the terminator is the body's last word.
typedef struct prp_reader_t {
  const uint8_t* body;
  uint64_t end;      // position of the terminator
  uint64_t position; // next section to read
} prp_reader_t;

// A run of words read from the frame: a fixed section (index 0 = its size
// word) or one list element (index 0 = its first word).
typedef struct prp_words_t {
  const uint8_t* at;
  uint32_t size; // bytes
} prp_words_t;

typedef struct prp_read_pair_t {
  prp_words_t fixed;       // the fixed section; fixed.size is its size word
  const uint8_t* variable; // the variable section, from its size word
  uint32_t variable_size;
} prp_read_pair_t;

// Elements of a list that lie inside their variable section.
typedef struct prp_read_list_t {
  const uint8_t* first;
  uint32_t element_size;
  uint32_t count; // elements stored: the sent count cut to the capacity
} prp_read_list_t;

// Checks the section chain of a body of `size` bytes: sections of at least 4
// bytes, each inside the body, ending in a terminator that is exactly the
// last word. 4 otherwise.
prp_error_t prp_reader_init(prp_reader_t* reader, const uint8_t* body, uint64_t size);

// Reads the next pair and moves past it. 4 at the terminator, when the pair
// runs past it, or when the fixed section is shorter than `minimum_fixed_size`.
prp_error_t prp_read_pair(prp_reader_t* reader, uint32_t minimum_fixed_size, prp_read_pair_t* pair);

// Word readers: a word outside the run reads as 0, so fields that a shorter
// (older) section does not carry stay zero.
uint32_t prp_read_word(const prp_words_t* words, uint32_t index);
// The high 32 bits at `index`, the low 32 bits at `index` + 1.
uint64_t prp_read_u64(const prp_words_t* words, uint32_t index);
// Any non-zero word is true.
bool prp_read_flag(const prp_words_t* words, uint32_t index);
float prp_read_float(const prp_words_t* words, uint32_t index);

// Copies the text at `offset` of the pair's variable section into
// `destination`: at most `capacity` - 1 characters, always terminated. 4 when
// the offset or the text's terminating zero is not inside the section.
prp_error_t prp_read_text(const prp_read_pair_t* pair, uint32_t offset, char* destination, size_t capacity);

// Points `data` at a blob of the pair's variable section: null when the
// length or the offset is 0. 4 when the blob is not inside the section.
prp_error_t prp_read_blob(const prp_read_pair_t* pair, uint32_t length, uint32_t offset, const uint8_t** data);

// A list of `count` elements of `element_size` bytes at `offset`, cut to
// `capacity` elements; the elements kept must lie inside the section (else 4).
prp_error_t prp_read_list(const prp_read_pair_t* pair, uint32_t count, uint32_t offset, uint32_t element_size,
                          uint32_t capacity, prp_read_list_t* list);

// The words of element `element` (below list->count) of a read list.
prp_words_t prp_read_list_element(const prp_read_list_t* list, uint32_t element);

// ---- Logging -------------------------------------------------------------

// Logs a codec failure as the codec does everywhere: level 0, tag list "PRP",
// "%s (%08x)" with the result's name and code, under the given function name,
// with this call's file and line.
#define PRP_LOG_ERROR(setup, error, function)                                                     \
  LOG_BUILD_IN((setup), LOGGING_LEVEL_ERROR, create_tags(1, "PRP", static_cast<const char*>(nullptr)), \
               (function), "%s (%08x)", string_from_prp_error(error), static_cast<unsigned>(error))
