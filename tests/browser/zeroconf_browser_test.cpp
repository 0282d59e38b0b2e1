// The zero-configuration browser against a real avahi-daemon in the test's
// own namespaces: announcements of the three service types found as
// "qev-tcp://" addresses and offered again after each refresh, another
// service type ignored, no daemon, a daemon stopped and started again, and a
// service whose host has no address.
#include <string>
#include <vector>

#include "browser/zeroconfbrowser.h"
#include "browser/zeroconfbrowser_linux.h"
#include "tests/browser/browser_fixture.h"
#include "tests/peers/zeroconf_peer.h"

namespace kavri_test {
namespace {

constexpr const char* kServiceTypes[] = {"_kavri-transfer-protocol._tcp", "_qevserver._tcp", "_kavri-transfer._tcp"};
constexpr const char* kBrowser = "Zero configuration browser";

std::vector<std::string> found;
void record_found(const char* address, const char*) { found.emplace_back(address); }

class ZeroconfBrowser : public BrowsersInDirectory {
 protected:
  void SetUp() override {
    BrowsersInDirectory::SetUp();
    ASSERT_TRUE(zeroconf.start_bus()) << zeroconf.error();
  }
  // A host 127.0.0.<n> named tracker<n>.local that offers a service of `type`.
  void announce(int n, const std::string& type) {
    const std::string host = "tracker" + std::to_string(n) + ".local";
    ASSERT_TRUE(zeroconf.publish_address(host, "127.0.0." + std::to_string(n))) << zeroconf.error();
    ASSERT_TRUE(zeroconf.publish_service("Tracker " + std::to_string(n), type, host)) << zeroconf.error();
  }
  static std::string tracker_line(int n) { return failed_attempt(kBrowser, "qev-tcp://127.0.0." + std::to_string(n)); }

  ZeroconfPeer zeroconf;
};

TEST_F(ZeroconfBrowser, FindsEachServiceTypeAndOffersItAgainAtEachRefresh) {
  ASSERT_TRUE(zeroconf.start_daemon()) << zeroconf.error();
  for (int i = 0; i < 3; ++i) announce(2 + i, kServiceTypes[i]);
  announce(5, "_http._tcp");
  initialize();
  for (int n = 2; n <= 4; ++n) ASSERT_TRUE(log().wait_for(tracker_line(n))) << log().dump();
  // The service browsers are made anew after 9999 ms: each failed tracker is
  // found again, which re-arms its connection check once more.
  for (int n = 2; n <= 4; ++n) ASSERT_TRUE(log().wait_for(tracker_line(n), 2)) << log().dump();
  EXPECT_EQ(log().count(tracker_line(5)), 0u) << log().dump();
}

TEST_F(ZeroconfBrowser, NoDaemonAtStartLeavesTheOtherBrowsersWorking) {
  EXPECT_EQ(zeroconfbrowser_create(record_found), nullptr);
  append_to_address_file("qev-tcp://127.0.0.2\n");
  initialize();
  ASSERT_TRUE(log().wait_for(failed_attempt("File browser", "qev-tcp://127.0.0.2"))) << log().dump();
}

TEST_F(ZeroconfBrowser, DaemonStoppedAndStartedAgain) {
  ASSERT_TRUE(zeroconf.start_daemon()) << zeroconf.error();
  announce(2, kServiceTypes[0]);
  append_to_address_file("");  // there when the browser thread starts
  initialize();
  ASSERT_TRUE(log().wait_for(tracker_line(2))) << log().dump();
  // The client fails with the daemon; the browser thread goes on.
  zeroconf.stop_daemon();
  append_to_address_file("qev-tcp://127.0.0.9\n");
  ASSERT_TRUE(log().wait_for(failed_attempt("File browser", "qev-tcp://127.0.0.9"))) << log().dump();
  // At the next refresh the browser is made anew on the new daemon.
  ASSERT_TRUE(zeroconf.start_daemon()) << zeroconf.error();
  announce(3, kServiceTypes[1]);
  ASSERT_TRUE(log().wait_for(tracker_line(3), 1, 45000)) << log().dump();
}

TEST_F(ZeroconfBrowser, HostWithoutAddressLeavesNoResolverBehind) {
  ASSERT_TRUE(zeroconf.start_daemon()) << zeroconf.error();
  ASSERT_TRUE(zeroconf.publish_service("Ghost", kServiceTypes[1], "ghost.local")) << zeroconf.error();
  found.clear();
  zeroconfbrowser_linux_t* browser = zeroconfbrowser_create(record_found);
  ASSERT_NE(browser, nullptr);
  // Polled here, as the browser thread would: the service's resolver starts
  // and, when the resolution fails, is gone again.
  const auto poll_until = [&](size_t pending) {
    for (int round = 0; round < 300; ++round) {
      browser_poll(browser, 100);
      if (zeroconfbrowser_linux_pending_resolvers() == pending) return true;
    }
    return false;
  };
  EXPECT_TRUE(poll_until(1));
  EXPECT_TRUE(poll_until(0));
  EXPECT_TRUE(found.empty());
  zeroconfbrowser_destroy(browser);
}

TEST_F(ZeroconfBrowser, HostWithAnIpv6AddressOnlyGivesNothing) {
  // Resolved over IPv4 multicast, a host that has only an IPv6 address still
  // resolves, to that address: nothing to connect to by "qev-tcp://".
  ASSERT_TRUE(zeroconf.start_daemon()) << zeroconf.error();
  ASSERT_TRUE(zeroconf.publish_address("v6tracker.local", "2001:db8:1234:5678:9abc:def0:1234:5678"))
      << zeroconf.error();
  ASSERT_TRUE(zeroconf.publish_service("V6 tracker", kServiceTypes[0], "v6tracker.local")) << zeroconf.error();
  announce(2, kServiceTypes[0]);
  found.clear();
  zeroconfbrowser_linux_t* browser = zeroconfbrowser_create(record_found);
  ASSERT_NE(browser, nullptr);
  const std::vector<std::string> expected{"qev-tcp://127.0.0.2"};
  bool settled = false;
  for (int round = 0; round < 300 && !settled; ++round) {
    browser_poll(browser, 100);
    settled = !found.empty() && zeroconfbrowser_linux_pending_resolvers() == 0;
  }
  for (int round = 0; round < 10; ++round) browser_poll(browser, 100);
  EXPECT_TRUE(settled);
  EXPECT_EQ(found, expected);
  zeroconfbrowser_destroy(browser);
}

}  // namespace
}  // namespace kavri_test
