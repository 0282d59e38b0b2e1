// The client side of each scheme's handshake, run right after the connect
// has started. Each gives 0 or, for any failing step, 4.
#pragma once

#include "protocols/transport/src/client_interface.h"
#include "protocols/transport/src/transport.h"

namespace kavri_transport {

struct client_handshake_t {
  KavriTransport::IClient* client;
  int mode;
  int timeout_ms;  // every wait and send of the vesp and PRP handshakes
  transport_handshake_function handshake;
  void* handshake_user;
  KavriTransport::IClient::ProgressFunction progress;  // null in the lean library
  void* progress_user;
  logging_setup logging;
};

// One byte, the low 8 bits of the mode; nothing comes back. Its waits are
// 3000 ms whatever the time-out.
transport_error_t client_handshake_vlp(const client_handshake_t& run);
// Sends {mode, process id}; reads the 4-byte client index the server assigned
// and hands it on as one integer item.
transport_error_t client_handshake_vesp(const client_handshake_t& run);
// Sends {1, mode, empty text}; expects the word 1; sends the process id;
// hands on the reply {integer, text 1, text 2} as three items.
transport_error_t client_handshake_prp(const client_handshake_t& run);

}  // namespace kavri_transport
