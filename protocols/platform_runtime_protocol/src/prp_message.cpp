// The message record.
#include "protocols/platform_runtime_protocol/src/prp_message.h"

#include <cstring>

#include "flavor/flavor.h"

// Checks the layout of the message record at compile time and clears a record on request.
static_assert(offsetof(prp_message_t, payload) % 8 == 0, "payload aligned for 64-bit members");
// Enumeration elements share the payload's storage, so a full array must not outgrow the union.
static_assert(sizeof(prp_enumerable_property_union_t) * PRP_ENUMERATION_ELEMENT_CAPACITY <= sizeof(prp_payload_union_t));
#if KAVRI_LEAN
static_assert(offsetof(prp_message_t, handed_over) == sizeof(prp_message_t) - 1, "hand-over flag is the final byte");
#endif

prp_error_t prp_init_message(prp_message_t* message) {
  if (!message) return PRP_ERROR_INVALID_PARAMETER;
  // Clears the entire payload, not just one union member.
  std::memset(message, 0, sizeof *message);
  return PRP_ERROR_NO_ERROR;
}
