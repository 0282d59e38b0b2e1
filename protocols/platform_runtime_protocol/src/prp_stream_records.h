/* Stream and compound-stream package records: the payload of operations 1 and 11. */
#ifndef KAVRI_PRP_STREAM_RECORDS_H
#define KAVRI_PRP_STREAM_RECORDS_H

#include <stdint.h>

/* Skeleton: the records arrive with their codec. */
typedef union prp_stream_union_t {
  uint64_t align;
} prp_stream_union_t;

typedef union prp_compound_stream_union_t {
  uint64_t align;
} prp_compound_stream_union_t;

#endif
