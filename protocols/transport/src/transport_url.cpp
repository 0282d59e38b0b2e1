/*
 * Answers what a URL's scheme and a connection mode stand for by scanning two constant tables, and
 * joins a prefix and the rest of a name into a fixed buffer. A caller first finds the scheme row,
 * then uses its fields to choose the endpoint and, where the row asks for it, composes the unix
 * name. The functions keep no state, and the rows they point to live as long as the program.
 */
#include "protocols/transport/src/transport_url.h"

#include <cstring>

#include "flavor/flavor.h"

namespace kavri_transport_url {

namespace {

constexpr scheme_t kSchemes[] = {
    {"kavri-vlp://", "KAVRI-", "KAVRI-", true, client_endpoint::unix_socket, TRANSPORT_VISIBILITY_PUBLIC,
     client_handshake::vlp, server_support::refused_unknown, false, false},
    {"qev-tcp://", "", "", false, client_endpoint::ipv4, TRANSPORT_VISIBILITY_PUBLIC, client_handshake::none,
     server_support::refused_unknown, false, false},
    {"kavri-vesp://", "", "", false, client_endpoint::unix_socket, TRANSPORT_VISIBILITY_PUBLIC, client_handshake::vesp,
     server_support::vesp, false, false},
    {"kavri-prp://", "KAVRIPRP-", "KAVRIPRPX-", true, client_endpoint::unix_socket, TRANSPORT_VISIBILITY_PUBLIC,
     client_handshake::prp, server_support::prp, false, false},
    {"prp-internal://", "", "", true, client_endpoint::unix_socket, TRANSPORT_VISIBILITY_INTERNAL,
     client_handshake::prp, server_support::prp, false, false},
    {"prp-embedded://", "", "", true, client_endpoint::unix_socket, TRANSPORT_VISIBILITY_INTERNAL,
     client_handshake::prp, server_support::prp, true, true},
    // Recognised, but no transport serves them on this platform.
    {"kavri-zel-prp://", "", "", false, client_endpoint::refused, TRANSPORT_VISIBILITY_PUBLIC, client_handshake::none,
     server_support::refused_unserved, false, false},
    {"kavri-binders-prp://", "", "", false, client_endpoint::refused, TRANSPORT_VISIBILITY_PUBLIC, client_handshake::none,
     server_support::refused_unserved, false, false},
};

struct mode_row {
  int mode;
  mode_endpoint_t endpoint;
};

// The timesync row on port 4457 is the only datagram one. Rows with an empty port are still known
// modes, so find_mode returns true for them.
constexpr mode_row kModes[] = {
    {TRANSPORT_MODE_LEGACY_MAIN, {"4455", PROTOCOL_STREAM}},
    {TRANSPORT_MODE_LEGACY_TIMESYNC, {"4457", PROTOCOL_DATAGRAM}},
    {TRANSPORT_MODE_LEGACY_THIRD, {"4459", PROTOCOL_STREAM}},
    {TRANSPORT_MODE_VESP_COMMAND, {"", PROTOCOL_STREAM}},
    {TRANSPORT_MODE_VESP_SUBSCRIPTION, {"", PROTOCOL_STREAM}},
    {TRANSPORT_MODE_PRP_COMMAND, {"4453", PROTOCOL_STREAM}},
    {TRANSPORT_MODE_PRP_SUBSCRIPTION, {"4454", PROTOCOL_STREAM}},
    {TRANSPORT_MODE_PRP_TIMESYNC, {"", PROTOCOL_STREAM}},
};

}  // namespace

const scheme_t* find_scheme(const char* url) {
  for (const scheme_t& scheme : kSchemes) {
    if (kavri::flavor::lean && scheme.full_only) continue;
    if (std::strncmp(url, scheme.prefix, std::strlen(scheme.prefix)) == 0) return &scheme;
  }
  return nullptr;
}

bool find_mode(int mode, mode_endpoint_t* endpoint) {
  for (const mode_row& row : kModes) {
    if (row.mode != mode) continue;
    *endpoint = row.endpoint;
    return true;
  }
  // An unknown mode leaves `*endpoint` untouched.
  return false;
}

bool compose_name(const char* prefix, const char* rest, char (&name)[kNameSize]) {
  const size_t prefix_length = std::strlen(prefix);
  const size_t rest_length = std::strlen(rest);
  // The sum must stay below 256 to leave a byte for the terminator. With the 9 characters of
  // "KAVRIPRP-", a rest of 246 fits (255) and one of 247 is refused (256) before anything is
  // written.
  if (prefix_length + rest_length >= kNameSize) return false;
  std::memcpy(name, prefix, prefix_length);
  // The extra byte copies the terminator of `rest`, which ends the joined name.
  std::memcpy(name + prefix_length, rest, rest_length + 1);
  return true;
}

}  // namespace kavri_transport_url
