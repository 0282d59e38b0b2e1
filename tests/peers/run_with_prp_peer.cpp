// Runs a program while a PRP service peer serves under a fresh name:
//   run_with_prp_peer <program> [arguments...]
// The program gets the peer's "kavri-prp://<id>" URL as its last argument.
// The peer stops when the program ends, whatever its result.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/peers/prp_service_peer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
    return 2;
  }
  kavri_test::PrpServicePeer peer;
  if (!peer.start()) {
    std::fprintf(stderr, "the PRP service peer did not start: %s\n", peer.error().c_str());
    return 1;
  }
  const std::string url = peer.url();
  std::vector<char*> command(argv + 1, argv + argc);
  command.push_back(const_cast<char*>(url.c_str()));
  command.push_back(nullptr);

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execv(command[0], command.data());
    std::perror(command[0]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  peer.stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
