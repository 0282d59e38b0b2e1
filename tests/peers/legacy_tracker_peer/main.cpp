// The legacy tracker peer: legacy_tracker_peer <id> <control descriptor>
// [<IPv4 address>]. Serves "kavri-vlp://<id>" (and, with an address,
// "qev-tcp://<address>") until the control channel closes; an empty id
// serves the address only.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/peers/legacy_tracker_peer/tracker_peer.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <id> <control descriptor> [<IPv4 address>]\n", argv[0]);
    return 2;
  }
  // A client that vanishes must not take the peer with it.
  signal(SIGPIPE, SIG_IGN);
  kavri_test::TrackerPeer peer(argv[1], std::atoi(argv[2]), argc == 4 ? argv[3] : "");
  if (!peer.start()) {
    std::fprintf(stderr, "legacy_tracker_peer: cannot answer on the control channel\n");
    return 1;
  }
  peer.run();
  return 0;
}
