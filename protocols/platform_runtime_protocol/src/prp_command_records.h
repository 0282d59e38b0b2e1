/* Command request and response records: the payload of operations 9 and 10. */
#ifndef KAVRI_PRP_COMMAND_RECORDS_H
#define KAVRI_PRP_COMMAND_RECORDS_H

#include <stdint.h>

/* Skeleton: the records arrive with their codec. */
typedef union prp_command_request_union_t {
  uint64_t align;
} prp_command_request_union_t;

typedef union prp_command_response_union_t {
  uint64_t align;
} prp_command_response_union_t;

#endif
