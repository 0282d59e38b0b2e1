/* One fixed-size record for any PRP message, so that clients and services can
 * keep messages in preallocated storage and pools. Flavored: the lean library
 * knows more kinds and ends the record with a hand-over flag.
 *
 * A decoded message does not own the byte blocks it points to (they point into
 * the frame it was decoded from); texts are held inside the record. */
#ifndef KAVRI_PRP_MESSAGE_H
#define KAVRI_PRP_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include "protocols/platform_runtime_protocol/src/prp_command_records.h"
#include "protocols/platform_runtime_protocol/src/prp_enums.h"
#include "protocols/platform_runtime_protocol/src/prp_frame.h"
#include "protocols/platform_runtime_protocol/src/prp_property_records.h"
#include "protocols/platform_runtime_protocol/src/prp_stream_records.h"

/* The latest protocol version, which this system always speaks: every rule
 * that names a version N applies from N on. */
#define PRP_PROTOCOL_VERSION_LATEST 0x7fffffff

/* Elements an enumeration response can hold: the largest capacity of any
 * enumerable property (each property keeps its own, smaller or equal, share). */
#define PRP_ENUMERATION_ELEMENT_CAPACITY 32

/* The payload; the member in use follows from operation and kind. */
typedef union prp_payload_union_t {
  prp_stream_union_t stream;                   /* operation 1 */
  prp_property_union_t property;               /* operations 2, 3 and 6 */
  prp_enumerable_property_union_t elements[PRP_ENUMERATION_ELEMENT_CAPACITY]; /* operation 8 */
  prp_command_request_union_t command_request;   /* operation 9 */
  prp_command_response_union_t command_response; /* operation 10 */
  prp_compound_stream_union_t compound_stream;   /* operation 11 */
  uint64_t align;
} prp_payload_union_t;

typedef struct prp_message_t {
  uint32_t transaction_id;
  prp_operation_enum_t operation;
  /* The first word: the kind (stream, property, command or compound stream
   * id) of operations 0, 1, 2, 3, 5, 7, 9 and 11; the result
   * (prp_error_enum_t) of the responses 4, 6, 8 and 10. */
  union {
    uint32_t kind;
    uint32_t result;
  };
  /* The second word: the kind of the responses 4, 6, 8 and 10 (property id,
   * or command id for 10); unused by other operations. */
  uint32_t response_kind;
  prp_payload_union_t payload;
  /* Elements held by an enumeration response (operation 8). */
  int32_t element_count;
#if KAVRI_LEAN
  uint8_t reserved[3];
  /* The record's final byte: set only by the in-process client on the
   * requests it hands to a runtime. */
  uint8_t handed_over;
#endif
} prp_message_t;

/* A property id and its value: a notification message from its third word on. */
typedef struct prp_property_notification_t {
  prp_property_enum_t property;
  prp_property_union_t value;
} prp_property_notification_t;
static_assert(offsetof(prp_property_notification_t, value) ==
                  offsetof(prp_message_t, payload) - offsetof(prp_message_t, kind),
              "a notification overlays its message from the third word on");

/* What in-process connections carry instead of frames: a message of this
 * process, handed over (release set: the receiver calls it once when done)
 * or lent (release null: valid until the sender's operation ends). */
typedef void (*embedded_message_release_t)(prp_message_t* message, void* context);
typedef struct embedded_message_record {
  prp_message_t* message;
  embedded_message_release_t release;
  void* context;
} embedded_message_record;
static_assert(sizeof(embedded_message_record) == 24, "a record is 24 bytes");

/* Zeroes the whole record. 3 for null, else 0. */
prp_error_t prp_init_message(prp_message_t* message);

#endif
