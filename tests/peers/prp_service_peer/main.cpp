// The PRP service peer: prp_service_peer <id> <control descriptor>
// [--alternative-name]. Serves "kavri-prp://<id>" until the control channel
// closes; with the option (lean build only) its command socket is
// "KAVRIPRPX-<id>" alone.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/peers/prp_service_peer/service_peer.h"

int main(int argc, char** argv) {
  const bool alternative_name = argc == 4 && std::string(argv[3]) == "--alternative-name";
  if (argc != 3 && !alternative_name) {
    std::fprintf(stderr, "usage: %s <id> <control descriptor> [--alternative-name]\n", argv[0]);
    return 2;
  }
  // A client that vanishes must not take the peer with it.
  signal(SIGPIPE, SIG_IGN);
  // Clock answers held below a millisecond wake on time, not up to 50 us
  // late: their place in the round trip is what a test scripted.
  prctl(PR_SET_TIMERSLACK, 1UL);
  kavri_test::ServicePeer peer(argv[1], std::atoi(argv[2]), alternative_name);
  std::string error;
  if (!peer.start(&error)) {
    std::fprintf(stderr, "prp_service_peer: %s\n", error.c_str());
    return 1;
  }
  peer.run();
  return 0;
}
