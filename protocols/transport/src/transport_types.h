/* Result codes and small value types shared by the transport's sockets,
 * classes and C interface. */
#ifndef KAVRI_TRANSPORT_TYPES_H
#define KAVRI_TRANSPORT_TYPES_H

typedef enum transport_error_t {
  TRANSPORT_ERROR_NO_ERROR = 0,
  TRANSPORT_ERROR_INTERNAL = 1,
  TRANSPORT_ERROR_TIMED_OUT = 2,
  TRANSPORT_ERROR_INVALID_PARAMETER = 3,
  TRANSPORT_ERROR_CONNECTION_FAILED = 4,
  TRANSPORT_ERROR_BUFFER_TOO_SMALL = 5,
  TRANSPORT_ERROR_OPERATION_ABORTED = 6,
} transport_error_t;

/* Accepted and ignored: every unix name lives in the abstract namespace. */
typedef enum transport_visibility_t {
  TRANSPORT_VISIBILITY_PUBLIC = 1,
  TRANSPORT_VISIBILITY_INTERNAL = 2,
} transport_visibility_t;

/* Socket type of an IP endpoint; the values are the system's socket types. */
typedef enum protocol_t {
  PROTOCOL_STREAM = 1,   /* TCP */
  PROTOCOL_DATAGRAM = 2, /* UDP */
} protocol_t;

#endif
