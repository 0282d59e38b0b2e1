/* The PRP frame header: magic "KPRP", body length L, and L XOR the magic as a
 * check word, all little-endian; the body follows. Shared by both libraries. */
#ifndef KAVRI_PRP_FRAME_H
#define KAVRI_PRP_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "protocols/platform_runtime_protocol/src/prp_error.h"

#define PRP_FRAME_MAGIC 0x5052504Bu /* "KPRP" read as a little-endian word */
#define PRP_FRAME_HEADER_SIZE 12u
/* Largest frame this system sizes a buffer for or decodes: 256 MiB. */
#define PRP_FRAME_MAX_SIZE (256u * 1024u * 1024u)

/* Frame size (body length + 12) announced by the header at `data`, without
 * checking the magic. 3 for a null pointer, 2 for fewer than 13 bytes, else 0. */
prp_error_t prp_peek_message_size(const void* data, size_t size, size_t* frame_size);

#ifdef __cplusplus
namespace kavri::prp {

// Little-endian words at any alignment.
inline uint32_t load_word(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}
inline void store_word(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

// Whether the first 12 of `size` bytes are a header this system trusts: the
// magic, a matching check word and a frame of at most PRP_FRAME_MAX_SIZE.
// Sets `frame_size` (body length + 12) when they are.
bool trusted_frame_header(const uint8_t* data, size_t size, uint64_t* frame_size);

}  // namespace kavri::prp
#endif

#endif
