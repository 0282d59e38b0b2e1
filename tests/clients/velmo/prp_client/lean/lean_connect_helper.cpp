// Connects a lean PRP client to the service at the URL given as its one
// argument, then lets it go. Tests start it under a program name of their
// choosing, which its device-connect request carries. Exit status 0 once
// connected.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "clients/velmo/prp_client/src/lean/prp_client_lean.h"

namespace {

void* allocate(void*, size_t size) { return std::malloc(size); }
void release(void*, void* block) { std::free(block); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  prp_client_config_t config{};
  for (size_t i = 0; argv[1][i] && i + 1 < sizeof config.url; ++i) config.url[i] = argv[1][i];
  std::vector<uint64_t> storage((PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_IPC_SIZE) / 8 + 1);
  prp_client_t* client = nullptr;
  const prp_error_enum_t created =
      prp_client_create(&client, storage.data(), storage.size() * 8, &config, logging_setup{},
                        prp_accumulator_alloc_t{nullptr, allocate, release}, nullptr, nullptr, nullptr);
  if (created != PRP_ERROR_ENUM_NO_ERROR) return 1;
  prp_client_destroy(client);
  return 0;
}
