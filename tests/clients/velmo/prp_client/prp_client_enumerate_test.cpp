// The device engine's listing of local platform runtime services finds the
// PRP service peer (its own process) by its listening socket, and only while
// it runs.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "clients/velmo/prp_client/src/prp_client.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/support/log_recorder.h"

namespace {

std::set<std::string> enumerate(kavri_test::LogRecorder* log) {
  std::set<std::string> urls;
  EXPECT_EQ(prp_client_enumerate_devices(
                log->setup("owner"),
                [](const char* url, void* user) { static_cast<std::set<std::string>*>(user)->insert(url); }, &urls),
            PRP_ERROR_NO_ERROR);
  return urls;
}

TEST(PrpClientEnumerateDevices, ListsARunningServiceByItsUrlAndForgetsItOnceGone) {
  kavri_test::PrpServicePeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();
  kavri_test::LogRecorder log;
  EXPECT_EQ(enumerate(&log).count(peer.url()), 1u);
  peer.stop();
  EXPECT_EQ(enumerate(&log).count(peer.url()), 0u);
  EXPECT_EQ(log.size(), 0u);
}

}  // namespace
