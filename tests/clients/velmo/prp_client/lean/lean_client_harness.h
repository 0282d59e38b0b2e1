// A lean PRP client facade in storage of its own, with a log recorder, a
// counting allocator and receivers that record what they get.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "clients/velmo/prp_client/src/lean/prp_client_lean.h"
#include <gtest/gtest.h>

#include "tests/peers/prp_service_peer.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/log_recorder.h"

namespace kavri_test {

struct LeanPackages {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint64_t>> stream;  // kind, time stamp of a gaze package
  size_t notifications = 0;
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return stream.size() + notifications;
  }
};

class LeanClient {
 public:
  explicit LeanClient(const std::string& url, size_t storage_size = PRP_CLIENT_FACADE_SIZE + PRP_CLIENT_IPC_SIZE);
  ~LeanClient();
  LeanClient(const LeanClient&) = delete;
  LeanClient& operator=(const LeanClient&) = delete;

  prp_error_enum_t create();
  prp_client_t* facade() const { return facade_; }
  // The messages of the recorded lines of the PRP client (tag "PRP"), in
  // order; the transport's own lines are left out.
  std::vector<std::string> lines() const;

  prp_client_config_t config{};
  LogRecorder log;
  CountingAllocator allocator;
  LeanPackages packages;
  // Handed to the facade: the runtime of an in-process client.
  kavri::hox::IRuntime* runtime = nullptr;
  int connected = 0;
  std::vector<uint64_t> storage;
  size_t storage_size;

 private:
  prp_client_t* facade_ = nullptr;
};

// A running lean peer and a client of it, connected by connect().
class LeanPeerFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.start()) << peer.error(); }
  void connect() {
    ASSERT_EQ(client.create(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(client.lines());
    client.log.clear();
  }
  prp_client_t* facade() { return client.facade(); }

  PrpServicePeer peer;
  LeanClient client{peer.url()};
};

// "NAME (0000000c)" for a PRP result.
std::string lean_line(prp_error_enum_t result);

}  // namespace kavri_test
