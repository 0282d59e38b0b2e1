// The device engine against the threaded service peer: the stand-alone
// threaded service in a process of its own, found among the local services,
// its device created, read, changed, streamed from and reconnected after the
// service restarted.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavri/kavri_config.h"
#include "kavri/kavri_device.h"
#include "kavri/kavri_discovery.h"
#include "kavri/kavri_streams.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/peers/threaded_service_peer.h"

namespace {

using kavri_test::ApiLogCapture;
using kavri_test::ThreadedServicePeer;
using kavri_test::ThreadedServiceReport;

// Drives a device through the public calls against a service in another process, so results are
// visible only through the device and the peer's report. SetUp starts the peer, and each test
// creates its device at the peer's URL and subscribes with gaze, which appends time stamps to
// stamps. deliver_until processes callbacks until enough have arrived. TearDown destroys the
// device while the peer member still exists.
class DeviceOnThreadedService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(capture.api, nullptr);
    ASSERT_TRUE(peer.start()) << peer.error();
  }
  void TearDown() override {
    if (device) {
      EXPECT_EQ(kavri_device_destroy(device), KAVRI_ERROR_NO_ERROR);
    }
  }
  // Delivers until `count` gaze samples came or 10 s passed.
  void deliver_until(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Running out of time is no failure here, and one round may deliver more than count, so
    // callers check the size of stamps themselves.
    while (stamps.size() < count && std::chrono::steady_clock::now() < deadline) {
      kavri_wait_for_callbacks(1, &device);
      // A failed ASSERT leaves only this helper; the test goes on after the call, with the failure
      // recorded.
      ASSERT_EQ(kavri_device_process_callbacks(device), KAVRI_ERROR_NO_ERROR);
    }
  }
  // Static so that it fits the plain function pointer of the subscription; the fixture comes back
  // through the user pointer.
  static void gaze(const kavri_gaze_point_t* sample, void* self) {
    static_cast<DeviceOnThreadedService*>(self)->stamps.push_back(sample->system_time_stamp);
  }

  ApiLogCapture capture;
  ThreadedServicePeer peer;
  kavri_device_t* device = nullptr;
  std::vector<int64_t> stamps;
};

// Copies the text into the vector, so the URL needs to stay valid only during the call.
void keep_url(const char* url, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(url); }

TEST_F(DeviceOnThreadedService, IsFoundCreatedReadChangedAndStreams) {
  std::vector<std::string> urls;
  ASSERT_EQ(kavri_enumerate_local_device_urls(capture.api, keep_url, &urls), KAVRI_ERROR_NO_ERROR);
  // Looks for the peer's URL among the results instead of comparing the list, since other local
  // services may be listed too.
  EXPECT_NE(std::find(urls.begin(), urls.end(), peer.url()), urls.end());

  ASSERT_EQ(kavri_device_create(capture.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device),
            KAVRI_ERROR_NO_ERROR);
  kavri_device_info_t info{};
  ASSERT_EQ(kavri_get_device_info(device, &info), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(info.serial_number, "service-peer-serial");
  EXPECT_STREQ(info.model, "service-peer-model");
  char name[64] = {};
  ASSERT_EQ(kavri_get_device_name(device, name), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(name, "service peer");
  EXPECT_EQ(kavri_set_device_name(device, "renamed"), KAVRI_ERROR_NO_ERROR);

  // Subscribed before the peer sends, so that the samples have a receiver from the first one on.
  ASSERT_EQ(kavri_gaze_point_subscribe(device, gaze, this), KAVRI_ERROR_NO_ERROR);
  constexpr uint32_t kSamples = 20;
  ASSERT_TRUE(peer.send_gaze(kSamples, 1000)) << peer.error();
  deliver_until(kSamples);
  ASSERT_EQ(stamps.size(), kSamples);
  // Strictly rising stamps rule out repeated and reordered samples; together with the exact count
  // of 20, each sample came once.
  for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]);

  ThreadedServiceReport report;
  ASSERT_TRUE(peer.report(&report)) << peer.error();
  // The rename is proved from the service's side, by the module call it made, not by reading the
  // name back through the device.
  EXPECT_NE(std::find(report.module_calls.begin(), report.module_calls.end(), "platmod_property_device_name_set"),
            report.module_calls.end());
  EXPECT_NE(std::find(report.statistics.begin(), report.statistics.end(), "velmo.usages.client.set_device_name="),
            report.statistics.end());
}

TEST_F(DeviceOnThreadedService, ReconnectsAfterTheServiceRestarted) {
  ASSERT_EQ(kavri_device_create(capture.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device),
            KAVRI_ERROR_NO_ERROR);
  // Made before the restart, so that the reconnect has a subscription to bring back; the test
  // doesn't subscribe a second time.
  ASSERT_EQ(kavri_gaze_point_subscribe(device, gaze, this), KAVRI_ERROR_NO_ERROR);
  ASSERT_TRUE(peer.restart()) << peer.error();
  ASSERT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_NO_ERROR);
  // The subscription was started again on the new service.
  ASSERT_TRUE(peer.send_gaze(5, 1000)) << peer.error();
  deliver_until(5);
  // No samples were sent before the restart, so all five must have come from the new service.
  EXPECT_EQ(stamps.size(), 5u);
  char name[64] = {};
  // Shows that ordinary requests are answered again after the reconnect, not just the stream.
  EXPECT_EQ(kavri_get_device_name(device, name), KAVRI_ERROR_NO_ERROR);
}

}  // namespace
