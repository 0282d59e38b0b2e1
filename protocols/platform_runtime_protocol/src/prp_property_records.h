/* Property value records: the payload of operations 2, 3 and 6, and the
 * elements of enumeration responses (operation 8). */
#ifndef KAVRI_PRP_PROPERTY_RECORDS_H
#define KAVRI_PRP_PROPERTY_RECORDS_H

#include <stdint.h>

/* Skeleton: the records arrive with their codec. */
typedef union prp_property_union_t {
  uint64_t align;
} prp_property_union_t;

typedef union prp_enumerable_property_union_t {
  uint64_t align;
} prp_enumerable_property_union_t;

#endif
