// What the PRP client tests share: caller storage, a client with a log
// recorder and a counting allocator, and readers of what the client logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/velmo/prp_client/src/prp_client.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/log_recorder.h"

namespace kavri_test {

// The device-connect response a client saw, and how often.
struct Connected {
  int calls = 0;
  prp_command_device_connect_response_t response{};
  static void callback(prp_client_t* client, const prp_command_device_connect_response_t* response, void* user);
};

// One client in storage of its own; destroyed with the harness.
class ClientHarness {
 public:
  explicit ClientHarness(const std::string& url);
  ~ClientHarness();
  ClientHarness(const ClientHarness&) = delete;
  ClientHarness& operator=(const ClientHarness&) = delete;

  prp_error_enum_t create();
  void destroy();
  prp_client_t* client() const { return client_; }

  prp_client_config_t config{};
  LogRecorder log;
  CountingAllocator allocator;
  Connected connected;
  std::vector<uint64_t> storage;

 private:
  prp_client_t* client_ = nullptr;
};

// The messages of the recorded lines, in order ("NAME (code)").
std::vector<std::string> messages(const LogRecorder& log);
// "NAME (0000000c)" for a PRP result.
std::string line_of(prp_error_enum_t result);
// This program's base name as the client sends it, without the 0 character.
std::u32string own_program_name();

}  // namespace kavri_test
