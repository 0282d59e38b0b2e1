// What the client's own files share: the failure line, the mutex guard, the
// connection helpers and the two halves of every exchange.
#pragma once

#include "clients/velmo/prp_client/src/exchange/prp_exchange.h"
#include "clients/velmo/prp_client/src/prp_client.h"

namespace prp_client_detail {

// Every failure the client produces: level 0, tags "PRP", "NAME (code)".
void log_result(const prp_client_t* client, prp_error_enum_t result);

using prp_exchange::MutexGuard;

// Moves bytes of a chunk into a connection's record area, advancing `bytes`
// and `length`; true with `*record` set once 24 bytes are gathered (the area
// is then empty again), false when the chunk ended first.
bool gather_record(prp_client_record_area_t& area, const uint8_t*& bytes, unsigned long& length,
                   embedded_message_record* record);

// Embedded mode: releases, undelivered, the whole records that a processing
// call stopped by its budget kept for the next call (before a reconnection
// or destruction drops them).
void release_held_records(prp_client_t* client);

// Destroys an open connection and forgets it.
void close_connection(transport_client_t** connection);

// Embedded mode, before a command or subscription connection closes: reads
// every whole record still waiting on it and releases the messages they hand
// over, which would otherwise go with the connection and never return to the
// service's pool. The connection's record area is emptied.
void release_pending_records(prp_client_t* client, transport_client_t* connection, prp_client_record_area_t& area);

// Called with the response once it has matched the request (same id,
// operation and kind); returns the response's PRP result and passes the
// payload on where the operation says so.
typedef prp_error_enum_t (*response_handler_t)(const prp_message_t* response, void* user);

// Sends the request on the command connection: 0, 1 or 3 (logged).
prp_error_enum_t send_request(prp_client_t* client, const prp_message_t* request);

// Waits up to the configured deadline (30 s by default) for the answer to `request`. Gives 0 when it arrived, with
// `*service_result` set (the handler's result, or the first word of an
// operation-0 refusal); 1 for undecodable bytes or a wrong answer, 3 for a
// broken connection or the deadline (each logged).
prp_error_enum_t receive_response(prp_client_t* client, const prp_message_t* request, response_handler_t handler,
                                  void* user, prp_error_enum_t* service_result);

}  // namespace prp_client_detail
