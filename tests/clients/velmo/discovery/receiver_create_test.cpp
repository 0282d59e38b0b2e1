// Opening a device from the enumeration's receiver: legacy URLs arrive while
// the receiver runs as a callback, so their creation is refused with 16;
// services arrive afterwards and open normally.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kavri/kavri_device.h"
#include "kavri/kavri_discovery.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/clients/velmo/discovery/local_sockets.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/support/unique_names.h"

namespace {

// Tries to open each URL of interest as it arrives; the rest belong to
// other processes.
struct Opener {
  kavri_api_t* api = nullptr;
  std::map<std::string, std::vector<kavri_error_t>> results;  // per URL of interest

  static void receive(const char* url, void* user_data) {
    auto* self = static_cast<Opener*>(user_data);
    const auto found = self->results.find(url);
    if (found == self->results.end()) return;
    kavri_device_t* device = nullptr;
    found->second.push_back(kavri_device_create(self->api, url, KAVRI_FIELD_OF_USE_INTERACTIVE, &device));
    if (device) kavri_device_destroy(device);
  }
};

TEST(EnumerateReceiver, CreatesServiceDevicesButNotLegacyOnes) {
  kavri_test::ApiLogCapture log;
  ASSERT_NE(log.api, nullptr);
  kavri_test::PrpServicePeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();
  const std::string legacy_name = kavri_test::unique_name("disc-legacy-");
  kavri_test::AbstractSocket legacy("KAVRI-" + legacy_name, true);
  ASSERT_TRUE(legacy.ok());
  kavri_test::LoopbackPort4455 port(true);

  Opener opener;
  opener.api = log.api;
  opener.results["kavri-vlp://" + legacy_name];
  opener.results[peer.url()];
  if (port.ok()) opener.results["qev-tcp://127.0.0.1"];
  ASSERT_EQ(kavri_enumerate_local_device_urls(log.api, Opener::receive, &opener), KAVRI_ERROR_NO_ERROR);

  using Results = std::vector<kavri_error_t>;
  EXPECT_EQ(opener.results["kavri-vlp://" + legacy_name], Results{KAVRI_ERROR_CALLBACK_IN_PROGRESS});
  EXPECT_EQ(opener.results[peer.url()], Results{KAVRI_ERROR_NO_ERROR});
  if (port.ok()) {
    EXPECT_EQ(opener.results["qev-tcp://127.0.0.1"], Results{KAVRI_ERROR_CALLBACK_IN_PROGRESS});
  }
  EXPECT_EQ(log.allocator.live(), 1u);  // every device block went back
}

}  // namespace
