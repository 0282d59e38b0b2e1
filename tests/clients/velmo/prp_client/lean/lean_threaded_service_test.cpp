// The lean PRP client front, through its factory and facade, against the
// threaded service peer: the stand-alone threaded service in a process of
// its own, serving frames at "kavri-prp://<id>" and handing out
// "prp-internal://" URLs for its subscription and time-sync servers.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/clients/velmo/prp_client/lean/lean_client_harness.h"
#include "tests/peers/threaded_service_peer.h"

namespace {

using kavri_test::LeanClient;
using kavri_test::ThreadedServicePeer;
using kavri_test::ThreadedServiceReport;

// Each test gets its own service peer and a lean client connected to it, since SetUp starts the
// peer before creating the client. Requests answer through plain callbacks that write to whatever
// the user pointer names, while stream packages gather in client.packages as pump_until waits and
// processes subscriptions. One test goes through properties, streaming and clock round trips and
// then compares them with the peer's own report; the other restarts the peer and reconnects.
class LeanThreadedService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.start()) << peer.error();
    client.config.response_timeout_ms = 10000;
    ASSERT_EQ(client.create(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(client.lines());
  }
  prp_client_t* facade() { return client.facade(); }
  // Pumps until `count` packages came or 10 s passed.
  void pump_until(size_t count) {
    // A timeout is not reported here: the loop just ends, so callers must check the count
    // themselves. A failed ASSERT inside the loop also leaves only this helper, not the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client.packages.count() < count && std::chrono::steady_clock::now() < deadline) {
      // Without a wait object the wait is skipped, but subscriptions are still processed. An
      // acquired object is given back before processing.
      if (transport_wait_object_t* object = prp_client_acquire_wait_object(facade())) {
        transport_wait(&object, 1, 50000, nullptr);
        prp_client_release_wait_object(facade());
      }
      ASSERT_EQ(prp_client_process_subscriptions(facade()), PRP_ERROR_ENUM_NO_ERROR);
    }
  }

  ThreadedServicePeer peer;
  // Declared after peer because its initializer reads the peer's URL; it is also destroyed first,
  // while the peer still exists.
  LeanClient client{peer.url()};
};

// Copies the text into the caller's std::string, so the name remains usable after the callback
// returns.
void keep_name(const prp_property_union_t* value, void* user) { *static_cast<std::string*>(user) = value->device_name.text; }
void keep_frequency(const prp_enumerable_property_union_t* element, void* user, int) {
  static_cast<std::vector<float>*>(user)->push_back(element->advanced_gaze_output_frequency);
}

bool holds(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

TEST_F(LeanThreadedService, ConnectsRequestsReceivesAndTimesTheClock) {
  EXPECT_EQ(client.connected, 1);
  std::string name;
  ASSERT_EQ(prp_client_property_get(facade(), PRP_PROPERTY_ENUM_DEVICE_NAME, keep_name, &name),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(name, "service peer");
  std::vector<float> frequencies;
  ASSERT_EQ(prp_client_property_enumerate(facade(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, keep_frequency,
                                          &frequencies),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(frequencies, (std::vector<float>{60.0f, 120.0f}));
  // A refusal is expected here, so keep_name only serves as the receiver argument.
  EXPECT_EQ(prp_client_property_get(facade(), PRP_PROPERTY_ENUM_DISPLAY_AREA, keep_name, &name),
            PRP_ERROR_ENUM_NOT_SUPPORTED);

  ASSERT_EQ(prp_client_stream_start(facade(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  constexpr uint32_t kSamples = 20;
  ASSERT_TRUE(peer.send_gaze(kSamples, 1000)) << peer.error();
  pump_until(kSamples);
  {
    std::lock_guard<std::mutex> lock(client.packages.mutex);
    // This also guards the indexing below, as pump_until may have stopped at its deadline with
    // fewer packages.
    ASSERT_EQ(client.packages.stream.size(), kSamples);
    // Strictly rising values rule out both repeated and reordered packages.
    for (size_t i = 1; i < kSamples; ++i) EXPECT_GT(client.packages.stream[i].second, client.packages.stream[i - 1].second);
  }
  for (int round = 0; round < 3; ++round) {
    prp_client_timesync_data_t clock{};
    EXPECT_EQ(prp_client_timesync(facade(), &clock), PRP_ERROR_ENUM_NO_ERROR);
  }

  ThreadedServiceReport report;
  // Fetched last, so that it covers the calls made above.
  ASSERT_TRUE(peer.report(&report)) << peer.error();
  EXPECT_TRUE(holds(report.module_calls, "platmod_property_device_name_get"));
  EXPECT_TRUE(holds(report.module_calls, "platmod_stream_gaze_point_subscribe"));
  // holds compares whole strings, so an entry ending in "=" matches only a statistic with nothing
  // after that sign.
  for (const std::string& call :
       {"tracker " + peer.url(), "connected " + peer.url(), std::string("velmo.usages.client.get_device_name="),
        std::string("velmo.usages.client.enumerate_output_frequency="),
        std::string("velmo.usages.client.gazepoint_subscribed=")})
    EXPECT_TRUE(holds(report.statistics, call)) << call;
}

TEST_F(LeanThreadedService, ARestartedServiceIsReachedAgain) {
  ASSERT_TRUE(peer.restart()) << peer.error();
  // Has to come before the next request, because the client's earlier connection belonged to the
  // service before its restart.
  ASSERT_EQ(prp_client_reconnect(facade(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
  std::string name;
  EXPECT_EQ(prp_client_property_get(facade(), PRP_PROPERTY_ENUM_DEVICE_NAME, keep_name, &name),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(name, "service peer");
}

}  // namespace
