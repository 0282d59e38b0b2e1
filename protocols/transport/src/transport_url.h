// What a URL's scheme decides: the unix name or IPv4 endpoint a client
// connects to, its handshake, and what a server on that scheme runs.
#pragma once

#include <cstddef>

#include "protocols/transport/src/transport.h"

namespace kavri_transport_url {

// Names are composed in a buffer of this size, terminator included.
inline constexpr size_t kNameSize = 256;

enum class client_endpoint { unix_socket, ipv4, refused };
enum class client_handshake { none, vlp, vesp, prp };
enum class server_support { refused_unknown, vesp, prp, refused_unserved };

struct scheme_t {
  const char* prefix;       // "kavri-prp://"
  const char* name_prefix;  // put in front of the rest to make the unix name
  // The lean library's second name for a service it could not reach under
  // the first; the same prefix where there is none.
  const char* alternative_prefix;
  // A client composes its name in the 256-byte buffer (too long: 1); else
  // the rest is the name as it is.
  bool client_composes_name;
  client_endpoint endpoint;
  transport_visibility_t visibility;
  client_handshake handshake;
  server_support server;
  bool own_process_only;  // its connections carry raw message records
  bool full_only;         // unknown to the lean library
};

// The scheme the URL starts with, or null (also for a scheme the library
// does not know).
const scheme_t* find_scheme(const char* url);

// Port text and socket type of a mode on "qev-tcp://"; false for an unknown
// mode. A mode without a port gets "" (the connection then fails).
struct mode_endpoint_t {
  const char* port;
  protocol_t protocol;
};
bool find_mode(int mode, mode_endpoint_t* endpoint);

// prefix + rest into `name`; false when that does not fit with its terminator.
bool compose_name(const char* prefix, const char* rest, char (&name)[kNameSize]);

}  // namespace kavri_transport_url
