// What the transport tests share: the checks every test of a backend ends
// with, and helpers to look into a client or server through its interface.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

#include "protocols/transport/src/transport_socket.h"
#include "protocols/transport/src/wait_object_provider.h"

namespace kavri_test {

// Gives every backend of a test a reporter that records what it reports.
// Runs with SIGPIPE at its default disposition, so a send that raised it
// would end the test process.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(signal(SIGPIPE, SIG_DFL), SIG_ERR); }

  kavri_transport_socket::socket_reporter route() { return {record, &reports}; }
  // The events reported so far, in order.
  std::vector<kavri_transport_socket::socket_event> reported() const;

  std::vector<kavri_transport_socket::socket_report> reports;

 private:
  static void record(void* user, const kavri_transport_socket::socket_report& report);
};

// Runs `wait` while a signal handler (installed with SA_RESTART, as
// applications do) runs once about 10 ms into it; returns the wait's result.
int with_signal_during(int (*wait)(void*), void* context);

// The one descriptor an object hands to a wait, or -1.
int wait_descriptor(KavriTransport::IWaitObjectProvider& object);

}  // namespace kavri_test
