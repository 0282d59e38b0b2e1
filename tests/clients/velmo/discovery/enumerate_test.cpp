// kavri_enumerate_local_device_urls(_ex) against real sockets of this test:
// listening and bound local sockets, which every process on the machine sees
// in /proc/net/unix, and a TCP listener on 127.0.0.1 port 4455 when the port
// is free. Other processes may list devices at the same time, so only URLs
// with this test's unique names are compared exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients/velmo/src/core/internal.h"
#include "kavri/kavri_discovery.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/clients/velmo/discovery/local_sockets.h"
#include "tests/support/descriptors.h"
#include "tests/support/network_namespace.h"
#include "tests/support/unique_names.h"

namespace {

using kavri_test::AbstractSocket;
using kavri_test::ApiLogCapture;
using kavri_test::LoopbackPort4455;

constexpr const char kLoopbackUrl[] = "qev-tcp://127.0.0.1";

struct Received {
  kavri_api_t* api = nullptr;
  std::vector<std::string> urls;
  std::vector<bool> in_callback;  // the calling thread's callback flag, per URL

  static void receive(const char* url, void* user_data) {
    auto* self = static_cast<Received*>(user_data);
    self->urls.push_back(url);
    self->in_callback.push_back(is_callback_in_progress(self->api));
  }
  // The URLs that hold `part`, in the order received.
  std::vector<std::string> with(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& url : urls)
      if (url.find(part) != std::string::npos) out.push_back(url);
    return out;
  }
  size_t count(const std::string& url) const { return std::count(urls.begin(), urls.end(), url); }
  bool flag_of(const std::string& url) const {
    return in_callback[std::find(urls.begin(), urls.end(), url) - urls.begin()];
  }
};

class Enumerate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(log.api, nullptr);
    received.api = log.api;
  }
  ApiLogCapture log;
  Received received;
  const std::string name = kavri_test::unique_name("disc-");
};

// A tracker announced by a legacy socket and a service under the same name is
// listed once, by its service URL; legacy URLs come before the services.
TEST_F(Enumerate, ReportsEachLocalDeviceOnce) {
  AbstractSocket legacy_shared("KAVRI-" + name + "-a", true);
  AbstractSocket service_shared("KAVRIPRP-" + name + "-a", true);
  AbstractSocket service_only("KAVRIPRP-" + name + "-b", true);
  AbstractSocket bound_only("KAVRI-" + name + "-c", false);
  AbstractSocket legacy_only("KAVRI-" + name + "-d", true);
  ASSERT_TRUE(legacy_shared.ok() && service_shared.ok() && service_only.ok() && bound_only.ok() && legacy_only.ok());
  LoopbackPort4455 port(true);

  ASSERT_EQ(kavri_enumerate_local_device_urls(log.api, Received::receive, &received), KAVRI_ERROR_NO_ERROR);

  const std::vector<std::string> mine = received.with(name);
  ASSERT_EQ(mine.size(), 3u) << testing::PrintToString(received.urls);
  EXPECT_EQ(mine[0], "kavri-vlp://" + name + "-d");
  // The services in the order of /proc/net/unix, which is not creation order.
  std::vector<std::string> services(mine.begin() + 1, mine.end());
  std::sort(services.begin(), services.end());
  EXPECT_EQ(services, (std::vector<std::string>{"kavri-prp://" + name + "-a", "kavri-prp://" + name + "-b"}));
  if (port.ok()) {
    EXPECT_EQ(received.count(kLoopbackUrl), 1u);
  }
  EXPECT_TRUE(log.lines().empty());
}

// Each flag selects one legacy source; the services are listed whatever the flags.
TEST_F(Enumerate, FlagsSelectTheLegacySources) {
  AbstractSocket legacy("KAVRI-" + name + "-t", true);
  AbstractSocket service("KAVRIPRP-" + name + "-s", true);
  ASSERT_TRUE(legacy.ok() && service.ok());
  LoopbackPort4455 port(true);
  if (!port.ok()) std::printf("port 4455 is taken: the loopback probe is not checked\n");

  struct Case {
    uint32_t flags;
    bool sockets;
    bool loopback;
  };
  const Case cases[] = {
      {0xFFFFFFFCu, true, true},
      {KAVRI_DISCOVERY_LOCAL_SOCKETS, true, false},
      {KAVRI_DISCOVERY_LOOPBACK_TCP, false, true},
      {KAVRI_DISCOVERY_USB_LINK_TCP, false, false},
      {0x1, false, false},
  };
  for (const Case& c : cases) {
    Received got;
    got.api = log.api;
    ASSERT_EQ(kavri_enumerate_local_device_urls_ex(log.api, Received::receive, &got, c.flags), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(got.count("kavri-vlp://" + name + "-t"), c.sockets ? 1u : 0u) << std::hex << c.flags;
    EXPECT_EQ(got.count("kavri-prp://" + name + "-s"), 1u) << std::hex << c.flags;
    if (port.ok()) {
      EXPECT_EQ(got.count(kLoopbackUrl), c.loopback ? 1u : 0u) << std::hex << c.flags;
    }
  }
}

// A port that refuses the probe reports nothing, and the call succeeds.
TEST_F(Enumerate, RefusedProbeReportsNothing) {
  LoopbackPort4455 bound(false);
  if (!bound.ok()) GTEST_SKIP() << "port 4455 is taken";
  EXPECT_EQ(kavri_enumerate_local_device_urls_ex(log.api, Received::receive, &received, KAVRI_DISCOVERY_LOOPBACK_TCP),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(received.count(kLoopbackUrl), 0u);
}

// The loopback probe in a network of its own (a thread in a fresh namespace):
// a connect that fails at once, because loopback is down, is no device; nor is
// a port where nothing listens; a listener is.
TEST_F(Enumerate, LoopbackProbeReportsOnlyAListener) {
  struct Case {
    const char* name;
    bool loopback_up;
    bool listener;
    size_t reported;
  };
  const Case cases[] = {
      {"loopback down", false, false, 0},
      {"nothing listening", true, false, 0},
      {"a listener", true, true, 1},
  };
  for (const Case& c : cases) {
    Received got;
    got.api = log.api;
    kavri_error_t result = KAVRI_ERROR_INTERNAL;
    bool ready = false;
    std::thread probe([&] {
      if (!kavri_test::thread_into_own_network() || (c.loopback_up && !kavri_test::loopback_up())) return;
      std::optional<LoopbackPort4455> port;
      if (c.listener && !port.emplace(true).ok()) return;
      ready = true;
      result = kavri_enumerate_local_device_urls_ex(log.api, Received::receive, &got, KAVRI_DISCOVERY_LOOPBACK_TCP);
    });
    probe.join();
    ASSERT_TRUE(ready) << c.name << ": the namespace could not be made (root and unshare needed)";
    EXPECT_EQ(result, KAVRI_ERROR_NO_ERROR) << c.name;
    EXPECT_EQ(got.count(kLoopbackUrl), c.reported) << c.name;
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Enumerate, RefusesMissingArgumentsAndEmptyFlags) {
  EXPECT_EQ(kavri_enumerate_local_device_urls(nullptr, Received::receive, &received), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_enumerate_local_device_urls_ex(nullptr, Received::receive, &received, 0xF),
            KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(kavri_enumerate_local_device_urls(log.api, nullptr, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_enumerate_local_device_urls_ex(log.api, nullptr, nullptr, 0xF), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_enumerate_local_device_urls_ex(log.api, Received::receive, &received, 0),
            KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(received.urls.empty());

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.level, KAVRI_LOG_LEVEL_ERROR);
    EXPECT_EQ(line.text.rfind("kavri_discovery.cpp(", 0), 0u) << line.text;
    EXPECT_NE(line.text.find("): error \"KAVRI_ERROR_INVALID_PARAMETER\" (00000008) in function "
                             "\"kavri_enumerate_local_device_urls_ex\""),
              std::string::npos)
        << line.text;
  }
}

// Legacy URLs reach the receiver as a callback; service URLs do not. A flag
// that was set before the call (an enumeration from inside a callback) stays set.
TEST_F(Enumerate, ReceiverRunsAsCallbackDuringTheLegacyPassOnly) {
  AbstractSocket legacy("KAVRI-" + name + "-t", true);
  AbstractSocket service("KAVRIPRP-" + name + "-s", true);
  ASSERT_TRUE(legacy.ok() && service.ok());

  ASSERT_EQ(kavri_enumerate_local_device_urls(log.api, Received::receive, &received), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(received.count("kavri-vlp://" + name + "-t"), 1u);
  ASSERT_EQ(received.count("kavri-prp://" + name + "-s"), 1u);
  EXPECT_TRUE(received.flag_of("kavri-vlp://" + name + "-t"));
  EXPECT_FALSE(received.flag_of("kavri-prp://" + name + "-s"));
  EXPECT_FALSE(is_callback_in_progress(log.api));

  set_callback_in_progress(log.api, true);
  EXPECT_EQ(kavri_enumerate_local_device_urls(log.api, Received::receive, &received), KAVRI_ERROR_NO_ERROR);
  EXPECT_TRUE(is_callback_in_progress(log.api));
  set_callback_in_progress(log.api, false);
}

TEST_F(Enumerate, LeavesNoDescriptorOpen) {
  AbstractSocket legacy("KAVRI-" + name + "-t", true);
  LoopbackPort4455 port(true);
  const int before = kavri_test::open_descriptor_count();
  ASSERT_EQ(kavri_enumerate_local_device_urls_ex(log.api, Received::receive, &received, 0xE), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_test::open_descriptor_count(), before);
  EXPECT_EQ(log.allocator.live(), 1u);  // the API context alone
}

}  // namespace
