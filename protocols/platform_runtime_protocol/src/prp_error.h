/* Results of the PRP codec and the frame accumulator. Kept apart from the
 * flavored enumerations so that code shared by both libraries can use it. */
#ifndef KAVRI_PRP_ERROR_H
#define KAVRI_PRP_ERROR_H

#include <stdint.h>

/* In C++ the enumerations get a fixed 32-bit type, so that any word read from
 * the wire is a valid value of its enumeration; in C they are plain enums of
 * the same size. */
#ifdef __cplusplus
#define PRP_WIRE_ENUM(name) enum name : uint32_t
#else
#define PRP_WIRE_ENUM(name) enum name
#endif

typedef PRP_WIRE_ENUM(prp_error_t){
    PRP_ERROR_NO_ERROR = 0,
    PRP_ERROR_INTERNAL = 1,
    PRP_ERROR_NEED_MORE_DATA = 2,
    PRP_ERROR_INVALID_PARAMETER = 3,
    PRP_ERROR_INVALID_DATA = 4,
    PRP_ERROR_BUFFER_TOO_SMALL = 5,
} prp_error_t;

/* Name of a codec result; "Undefined prp error (0x%x)." for other values. */
const char* string_from_prp_error(prp_error_t error);

#endif
