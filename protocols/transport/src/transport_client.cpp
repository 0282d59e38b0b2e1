// Client C interface: checks arguments, builds the socket client in the
// caller's record and runs the scheme's handshake.
#include "protocols/transport/src/transport_client.h"

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "protocols/transport/src/client_handshakes.h"
#include "protocols/transport/src/client_posix.h"
#include "protocols/transport/src/transport_failure_log.h"
#include "protocols/transport/src/transport_time.h"
#include "protocols/transport/src/transport_url.h"
#include "flavor/flavor.h"

using KavriTransport::ClientPosix;
using KavriTransport::IClient;
using kavri_transport::to_ms;
using namespace kavri_transport_url;

// Ties the size callers reserve to the real record. create() checks storage_size against
// sizeof(transport_client_t) and clears that many bytes, so a field added without changing the
// public constant must stop the build here.
static_assert(sizeof(transport_client_t) == TRANSPORT_CLIENT_STORAGE_SIZE, "a client is a 4200-byte record");
// The object is built by placement new inside the record and nothing is allocated, so a
// ClientPosix that outgrew `object` would overwrite whatever follows it.
static_assert(sizeof(ClientPosix) <= sizeof(transport_client_t::object), "the socket client fits its record");
static_assert(alignof(ClientPosix) <= alignof(uint64_t), "the socket client's place is aligned for it");

namespace {

// The field is untyped, so this cast is right only because both builders convert to IClient*
// before they store. Storing a ClientPosix* directly would be undefined if the base did not sit at
// the object's start. Gives null for a client that is closed or was not built.
IClient* client_of(transport_client_t* client) { return static_cast<IClient*>(client->client); }

void* object_place(transport_client_t* client) { return client->object; }

// Hands out the address of the route inside the record, not a copy. client->logging must therefore
// be filled in before a socket client is built, and the record must stay in place as long as the
// object lives.
kavri_transport_socket::socket_reporter reporter_of(transport_client_t* client) {
  return kavri_transport::socket_reporter_for(&client->logging);
}

// Closes what a construction or connection wait left open and ends the object.
void discard(transport_client_t* client) {
  // Does nothing but store null when no object was built, so it may be called at any stage after
  // the record is cleared. The destructor is called by hand because the memory belongs to the
  // caller and must not be freed.
  if (IClient* object = client_of(client)) {
    object->Cleanup();
    object->~IClient();
  }
  // From here on the public calls that need a connection see a closed client and answer with an
  // invalid parameter, instead of reaching a destroyed object.
  client->client = nullptr;
}

// The unix name of a scheme's endpoint: 0, or 1 when it does not fit in 256
// bytes with its terminator. The alternative flag changes the prefix of
// "kavri-prp://" only.
int get_prefixed_tracker_id(const scheme_t& scheme, const char* name, char (&out)[kNameSize], bool alternative) {
  // Turns compose_name's success flag round, so that callers can read a non-zero result as
  // failure.
  return compose_name(alternative ? scheme.alternative_prefix : scheme.name_prefix, name, out) ? 0 : 1;
}

// Builds the socket client on a unix name; 4 when nobody listens there.
transport_error_t create_client(transport_client_t* client, const scheme_t& scheme, const char* socket_name) {
  // The full library has already turned such a scheme away in create(). In the lean library this
  // is the place where it is refused, before anything is built.
  if (scheme.endpoint == client_endpoint::refused) return TRANSPORT_FAILURE(client->logging, TRANSPORT_ERROR_INTERNAL);
  transport_error_t error = TRANSPORT_ERROR_NO_ERROR;
  // A constructor returns no value, so it reports through `error`. The object exists even when it
  // reports a failure and still has to be destroyed.
  ClientPosix* object =
      new (object_place(client)) ClientPosix(socket_name, scheme.visibility, reporter_of(client), &error);
  // Stored before the error is looked at, because discard() finds the object through this field.
  client->client = static_cast<IClient*>(object);
  if (error) discard(client);
  return error;
}

// Builds the socket client for a host given by address. The port and protocol come from the mode
// and not from the URL, so `host` is everything after the scheme's prefix.
transport_error_t construct_ipv4(transport_client_t* client, const char* host, int mode) {
  mode_endpoint_t endpoint{};
  // The result can be ignored because create() has already turned away a mode that find_mode does
  // not know.
  find_mode(mode, &endpoint);
  transport_error_t error = TRANSPORT_ERROR_NO_ERROR;
  ClientPosix* object =
      new (object_place(client)) ClientPosix(host, endpoint.port, endpoint.protocol, reporter_of(client), &error);
  client->client = static_cast<IClient*>(object);
  if (error) discard(client);
  return error;
}

// The full library's unix client: prefixed names are composed (too long: 1),
// the others taken as they are.
transport_error_t construct_unix(transport_client_t* client, const scheme_t& scheme, const char* rest) {
  char name[kNameSize];
  const char* socket_name = rest;
  if (scheme.client_composes_name) {
    // Nothing has been built yet, so there is nothing to discard; client->client is still null
    // from the clearing in create().
    if (get_prefixed_tracker_id(scheme, rest, name, false)) return TRANSPORT_ERROR_INTERNAL;
    socket_name = name;
  }
  return create_client(client, scheme, socket_name);
}

// The lean library's unix client: the composed name, then once more under
// the alternative name when the first could not be reached.
transport_error_t construct_unix_with_alternative(transport_client_t* client, const scheme_t& scheme,
                                                  const char* rest) {
  char name[kNameSize];
  if (get_prefixed_tracker_id(scheme, rest, name, false)) return TRANSPORT_ERROR_INTERNAL;
  // Any error leads to the second try, not just an absent listener. create_client has by then
  // discarded its object, so the same place in the record is free to be built in again.
  if (create_client(client, scheme, name) == TRANSPORT_ERROR_NO_ERROR) return TRANSPORT_ERROR_NO_ERROR;
  if (get_prefixed_tracker_id(scheme, rest, name, true)) return TRANSPORT_ERROR_INTERNAL;
  // The error of this second try is the one the caller gets; the first is dropped. Where a scheme
  // has the same prefix in both fields, this is simply another attempt at the same name.
  return create_client(client, scheme, name);
}

// Carries the arguments that the two public signatures have in common, so that one create() serves
// both libraries. It only borrows its pointers and lives for the length of the call.
struct create_args {
  const char* url;
  int mode;
  unsigned long timeout_us;
  transport_handshake_function handshake;
  void* handshake_user;
  IClient::ProgressFunction progress;
  void* progress_user;
};

// Runs in a fixed order: check arguments, clear the record, look up scheme and mode, build the
// socket client, then wait for the connection or run the handshake. `out` is written only once a
// client exists that the caller has to destroy.
transport_error_t create(transport_client_t** out, const create_args& args, void* storage,
                         unsigned long storage_size, logging_setup logging) {
  // The alignment matters because the storage is used directly as a transport_client_t. The
  // logging route comes in by value, so these failures can be reported before there is a record.
  if (!out || !args.url || !storage || reinterpret_cast<uintptr_t>(storage) % alignof(transport_client_t) != 0)
    return TRANSPORT_FAILURE_IN(logging, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_client_create");
  // Larger storage is accepted, and the bytes beyond the record are left untouched.
  if (storage_size < sizeof(transport_client_t))
    return TRANSPORT_FAILURE_IN(logging, TRANSPORT_ERROR_BUFFER_TOO_SMALL, "transport_client_create");

  auto* client = static_cast<transport_client_t*>(storage);
  // Makes client->client null, which is how the other functions recognise a client without a
  // connection. It also wipes whatever the storage held, so a live client must be destroyed before
  // its storage is used again.
  std::memset(client, 0, sizeof(*client));
  // Kind and owner let code that holds just the wait header tell what it belongs to and get back
  // to the record.
  client->header.kind = TRANSPORT_WAIT_OBJECT_CLIENT;
  client->header.owner = client;
  // Must come before the construct calls, since the socket client is given this field's address
  // for its reports.
  client->logging = logging;

  const scheme_t* scheme = find_scheme(args.url);
  mode_endpoint_t endpoint{};
  // The endpoint found here is not used further. The lookup only rejects a bad mode for every
  // scheme, the unix ones included.
  if (!scheme || !find_mode(args.mode, &endpoint))
    return TRANSPORT_FAILURE_IN(logging, TRANSPORT_ERROR_INVALID_PARAMETER, "transport_client_create");
  // The full library refuses before it composes a name; the lean one goes on and fails in
  // create_client with the same error.
  if (!kavri::flavor::lean && scheme->endpoint == client_endpoint::refused)
    return TRANSPORT_FAILURE_IN(logging, TRANSPORT_ERROR_INTERNAL, "transport_client_create");
  const char* rest = args.url + std::strlen(scheme->prefix);

  transport_error_t constructed = TRANSPORT_ERROR_NO_ERROR;
  if (scheme->endpoint == client_endpoint::ipv4)
    constructed = construct_ipv4(client, rest, args.mode);
  else if (kavri::flavor::lean)
    constructed = construct_unix_with_alternative(client, *scheme, rest);
  else
    constructed = construct_unix(client, *scheme, rest);
  // Each construct function has either built nothing or discarded what it built, so no cleanup is
  // needed and `out` stays as the caller left it.
  if (constructed) return TRANSPORT_FAILURE_IN(logging, constructed, "transport_client_create");

  const int timeout_ms = to_ms(args.timeout_us);
  if (scheme->handshake == client_handshake::none) {
    // A legacy tracker over IP: the connection is all there is.
    if (const transport_error_t error = client_of(client)->WaitForConnection(timeout_ms, args.progress,
                                                                             args.progress_user)) {
      // The caller receives no client on this path and could not destroy it, so the socket has to
      // be closed here.
      discard(client);
      return TRANSPORT_FAILURE_IN(logging, error, "transport_client_create");
    }
    *out = client;
    return TRANSPORT_ERROR_NO_ERROR;
  }

  // Filled by position, so the order must match the fields of client_handshake_t. The timeout is
  // the same converted value that the plain connection wait uses.
  const kavri_transport::client_handshake_t run{client_of(client), args.mode,    timeout_ms, args.handshake,
                                                args.handshake_user, args.progress, args.progress_user, logging};
  transport_error_t result = TRANSPORT_ERROR_NO_ERROR;
  // The `none` case has already returned above and is listed only to cover the whole enumeration.
  switch (scheme->handshake) {
    case client_handshake::vlp: result = kavri_transport::client_handshake_vlp(run); break;
    case client_handshake::vesp: result = kavri_transport::client_handshake_vesp(run); break;
    case client_handshake::prp: result = kavri_transport::client_handshake_prp(run); break;
    case client_handshake::none: break;
  }
  // A failed handshake hands the client out all the same; its owner destroys it.
  *out = client;
  // An error together with a written `out` means the handshake failed and the client must still be
  // destroyed. Setting the pointer to null before the call lets a caller tell this from the
  // earlier failures, which leave it alone.
  return result ? TRANSPORT_FAILURE_IN(logging, result, "transport_client_create") : TRANSPORT_ERROR_NO_ERROR;
}

}  // namespace

#if KAVRI_LEAN
transport_error_t transport_client_create(transport_client_t** out, const char* url, transport_mode_t mode,
                                          const transport_fd*, uint64_t timeout_us,
                                          transport_handshake_function handshake, void* handshake_user,
                                          void* storage, unsigned long storage_size, logging_setup logging) {
  // The descriptor source is accepted and never asked: every socket is our own.
  const create_args args{url, mode, static_cast<unsigned long>(timeout_us), handshake, handshake_user, nullptr, nullptr};
  return create(out, args, storage, storage_size, logging);
}
#else
transport_error_t transport_client_create(transport_client_t** out, const char* url, transport_mode_t mode,
                                          unsigned long timeout_us, transport_handshake_function handshake,
                                          void* handshake_user, transport_progress_function progress,
                                          void* progress_user, void* storage, unsigned long storage_size,
                                          logging_setup logging) {
  const create_args args{url, mode, timeout_us, handshake, handshake_user, progress, progress_user};
  return create(out, args, storage, storage_size, logging);
}
#endif

// The object is ended even when Cleanup reports an error, and that error is returned. A second
// call finds a null object and answers with an invalid parameter. The storage itself stays with
// the caller.
transport_error_t transport_client_destroy(transport_client_t* client) {
  if (!client) return TRANSPORT_ERROR_INVALID_PARAMETER;
  IClient* object = client_of(client);
  if (!object) return TRANSPORT_ERROR_INVALID_PARAMETER;
  const transport_error_t result = object->Cleanup();
  object->~IClient();
  client->client = nullptr;
  return result;
}

// Does not ask whether the client is closed: the header is part of the record and remains readable
// after destroy, as long as the storage does.
transport_wait_object_t* transport_client_get_wait_object(transport_client_t* client) {
  return client ? &client->header : nullptr;
}

transport_error_t transport_client_send(transport_client_t* client, const void* data, unsigned long length,
                                        long timeout_us) {
  if (!client || !client_of(client)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // The result goes back as it is, without a failure line from this layer.
  return client_of(client)->Send(data, length, to_ms(timeout_us));
}

namespace {

// Pairs the caller's callback with its own user pointer, because ReadChunks passes on a single
// pointer.
struct receiver_t {
  transport_receive_function callback;
  void* user;
};

// The C callback behind the class's three-way receiver.
int on_receive(const void* data, size_t length, int* state, void* user) {
  const auto* receiver = static_cast<const receiver_t*>(user);
#if KAVRI_LEAN
  // The lean callback is given `state` and its return value is passed through, so it chooses among
  // the reader's verdicts itself.
  return receiver->callback(data, length, state, receiver->user);
#else
  (void)state;
  // The full library's callback only says yes or no: non-zero goes on reading, zero aborts.
  return receiver->callback(data, length, receiver->user) ? kavri_client_posix::READ_CONTINUE
                                                          : kavri_client_posix::READ_ABORT;
#endif
}

}  // namespace

transport_error_t transport_client_receive(transport_client_t* client, transport_receive_function callback,
                                           void* user) {
  // ~0ul is the largest unsigned long, so in practice the limit does not apply.
  return transport_client_receive_at_most(client, ~0ul, callback, user);
}

transport_error_t transport_client_receive_at_most(transport_client_t* client, unsigned long limit,
                                                   transport_receive_function callback, void* user) {
  if (!client || !client_of(client) || !callback) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // Lives in this stack frame, so the pointer given to ReadChunks is good only until this function
  // returns.
  receiver_t receiver{callback, user};
  const transport_error_t result = client_of(client)->ReadChunks(on_receive, &receiver, limit);
  // An abort is the callback's own choice and not a failure, so it is returned without being
  // reported. Both receive functions report under the same name.
  if (result && result != TRANSPORT_ERROR_OPERATION_ABORTED)
    return TRANSPORT_FAILURE_IN(client->logging, result, "transport_client_receive");
  return result;
}

transport_error_t transport_client_pending(transport_client_t* client, unsigned long* bytes) {
  if (!client || !client_of(client) || !bytes) return TRANSPORT_ERROR_INVALID_PARAMETER;
  size_t pending = 0;
  // Counts into a local first, so that a failed query leaves the caller with 0 and not with a
  // partial value.
  const transport_error_t result = client_of(client)->Pending(&pending);
  *bytes = result == TRANSPORT_ERROR_NO_ERROR ? pending : 0;
  return result;
}

transport_error_t transport_client_shut_down(transport_client_t* client) {
  if (!client || !client_of(client)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // The socket stays open until the client is destroyed, so its descriptor
  // cannot be reused under a wait that still polls it.
  pollfd socket{};
  int count = 0;
  // Borrows the wait interface to learn the descriptor: with room for one entry, exactly one valid
  // socket must come back.
  if (client_of(client)->GetWaitObjects(1, &socket, &count) != TRANSPORT_ERROR_NO_ERROR || count != 1 ||
      socket.fd < 0)
    return TRANSPORT_ERROR_INTERNAL;
  // Ends both directions, which wakes a poll on this socket. The system refuses this for a socket
  // that is not connected, and the caller then gets an internal error. The client must still be
  // destroyed afterwards.
  return shutdown(socket.fd, SHUT_RDWR) == 0 ? TRANSPORT_ERROR_NO_ERROR : TRANSPORT_ERROR_INTERNAL;
}

transport_error_t internal_client_get_wait_objects(transport_client_t* client, int room, pollfd* position,
                                                   int* count) {
  if (!client || !client_of(client)) return TRANSPORT_ERROR_INVALID_PARAMETER;
  return client_of(client)->GetWaitObjects(room, position, count);
}
