// What the transport tests share: the checks every test of a backend ends
// with, and helpers to look into a client or server through its interface.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include "protocols/transport/src/wait_object_provider.h"
#include "tests/support/log_recorder.h"

namespace kavri_test {

// Gives every test a route that records, and checks at the end that the
// full library's backends wrote no line through it. Runs with SIGPIPE at its
// default disposition, so a send that raised it would end the test process.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(signal(SIGPIPE, SIG_DFL), SIG_ERR); }
  void TearDown() override { EXPECT_EQ(log.size(), 0u) << "the backends logged"; }

  logging_setup route() { return log.setup("transport"); }

  LogRecorder log;
};

// Runs `wait` while a signal handler (installed with SA_RESTART, as
// applications do) runs once about 10 ms into it; returns the wait's result.
int with_signal_during(int (*wait)(void*), void* context);

// The one descriptor an object hands to a wait, or -1.
int wait_descriptor(KavriTransport::IWaitObjectProvider& object);

}  // namespace kavri_test
