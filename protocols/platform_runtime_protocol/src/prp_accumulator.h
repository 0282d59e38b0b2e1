/* Collects the bytes received on one connection and keeps them together until
 * they hold whole PRP frames (or, on in-process connections, whole 24-byte
 * message records). Lives in caller storage; frames of up to 4096 bytes stay
 * in its inline buffer, larger ones grow a heap buffer in powers of two.
 * Shared by both libraries. Not locked: one connection, one thread at a time. */
#ifndef KAVRI_PRP_ACCUMULATOR_H
#define KAVRI_PRP_ACCUMULATOR_H

#include <stddef.h>
#include <stdint.h>

#include "protocols/platform_runtime_protocol/src/prp_error.h"

#define PRP_ACCUMULATOR_INLINE_SIZE 4096

/* Passed by value; both functions are required. */
typedef struct prp_accumulator_alloc_t {
  void* context;
  void* (*allocate)(void* context, size_t size); /* null on failure */
  void (*release)(void* context, void* block);
} prp_accumulator_alloc_t;

typedef struct prp_accumulator_t {
  uint8_t* data;     /* the current buffer: the held bytes start here */
  uint64_t capacity; /* 0: not initialised */
  uint64_t used;     /* bytes held */
  void* context;
  void* (*allocate)(void* context, size_t size);
  void (*release)(void* context, void* block);
  uint8_t inline_buffer[PRP_ACCUMULATOR_INLINE_SIZE];
} prp_accumulator_t;

/* Empty, on the inline buffer. 3 for a null accumulator or a missing function. */
prp_error_t prp_accumulator_init(prp_accumulator_t* accumulator, prp_accumulator_alloc_t allocator);

/* Appends `count` bytes. 3 for null arguments or a count of 0; 1 when the
 * accumulator is not initialised or a larger buffer cannot be had, and then
 * the held bytes stay as they were. A non-zero result means the connection
 * cannot go on. */
prp_error_t prp_accumulator_add_data(prp_accumulator_t* accumulator, const void* bytes, size_t count);

/* Drops the first `count` held bytes (the frame just handled) and moves the
 * rest to the front. 3 for a null accumulator or more than is held. */
prp_error_t prp_accumulator_consume_data(prp_accumulator_t* accumulator, size_t count);

/* Forgets every held byte; the buffer stays. 3 for null. */
prp_error_t prp_accumulator_clear(prp_accumulator_t* accumulator);

/* Frees a grown buffer and zeroes the accumulator. 3 for null or one that has
 * no buffer. */
prp_error_t prp_accumulator_term(prp_accumulator_t* accumulator);

#endif
