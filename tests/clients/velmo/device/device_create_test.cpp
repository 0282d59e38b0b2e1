// Creation and destruction against the PRP service peer: what goes on the
// wire, every refusal with its result and log line, and the device's one block.
#include <cstring>
#include <string>
#include <vector>

#include "clients/velmo/src/core/internal.h"
#include "flavor/flavor.h"
#include "tests/clients/velmo/device/device_fixture.h"

namespace {

using kavri_test::DeviceOnPeer;
using kavri_test::PrpChannel;
using kavri_test::PrpPeerEvent;
using kavri_test::PrpServicePeer;

using DeviceCreate = DeviceOnPeer;

// Counts by request kind, so that only time stamp requests on the time-sync channel are included.
size_t timestamp_requests(PrpServicePeer& peer) {
  size_t count = 0;
  for (const PrpPeerEvent& event : peer.requests(PrpChannel::timesync))
    count += event.request_kind == PRP_COMMAND_ENUM_TIMESTAMP_GET ? 1 : 0;
  return count;
}

TEST_F(DeviceCreate, ConnectsWithFourClockExchangesWhenTheDeviceOffersThem) {
  // Taken before create() so that the difference covers creation alone, whatever the fixture
  // allocated earlier.
  const size_t before = capture.allocator.allocations();
  create();
  EXPECT_EQ(capture.allocator.allocations() - before, 1u) << "one block for the device's lifetime";
  // Waits until the peer has recorded four requests, so the exact count below does not depend on
  // timing.
  ASSERT_TRUE(peer.wait_for_requests(4, PrpChannel::timesync));
  EXPECT_EQ(timestamp_requests(peer), 4u);
  // The connect request has to be the first thing on the wire; front() would otherwise yield
  // another kind and the optional would be empty.
  const auto connect = kavri_test::device_connect_of(peer.requests().front());
  ASSERT_TRUE(connect.has_value());
  EXPECT_EQ(connect->field_of_use, PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE);
  // The client version sent depends on the flavour: 5.7.4 from the lean library, 4.24.33 from the
  // full one.
  EXPECT_EQ(connect->client_version.major, kavri::flavor::lean ? 5u : 4u);
  EXPECT_EQ(connect->client_version.minor, kavri::flavor::lean ? 7u : 24u);
  EXPECT_EQ(connect->client_version.build, kavri::flavor::lean ? 4u : 33u);
}

TEST_F(DeviceCreate, WithoutTheTimeStampCommandNoClockExchangeAndOffsetZero) {
  // The connect response lists the commands the device offers. With the time stamp command left
  // out, creation must still succeed but skip its clock exchanges.
  ASSERT_TRUE(peer.set_connect_response(with_commands({PRP_COMMAND_ENUM_DEVICE_CONNECT})));
  ASSERT_TRUE(peer.set_device_clock(5'000'000, 0, 0));
  create();
  EXPECT_EQ(timestamp_requests(peer), 0u);
  kavri_timesync_data_t data{};
  EXPECT_EQ(kavri_timesync(device, &data), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(timestamp_requests(peer), 0u) << "refused without traffic";
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUPPORTED", "kavri_timesync"})) << log_text();
}

// The lean library connects without a line.
TEST_F(DeviceCreate, LogsTheRuntimeBuildVersionOnConnectInTheFullLibrary) {
  // Calls the API directly to pass the interactive field of use, which must reach the wire as
  // STORE_OR_TRANSFER_FALSE.
  ASSERT_EQ(kavri_device_create(capture.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_INTERACTIVE, &device),
            KAVRI_ERROR_NO_ERROR);
  if (kavri::flavor::lean)
    EXPECT_TRUE(capture.lines().empty()) << log_text();
  else
    EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_INFO, {"Connected to platform module with build version \"peer-1\""}))
        << log_text();
  const auto connect = kavri_test::device_connect_of(peer.requests().front());
  ASSERT_TRUE(connect.has_value());
  EXPECT_EQ(connect->field_of_use, PRP_FIELD_OF_USE_STORE_OR_TRANSFER_FALSE);
}

// One call of kavri_device_create: the arguments to pass, the result expected and what must be
// logged.
struct Refusal {
  const char* name;
  bool null_api;
  std::string url;
  // A plain int, cast at the call, so that rows can hold 0 and 3, which are refused; 1 and 2 pass
  // the check.
  int field_of_use;
  bool null_out;
  kavri_error_t result;
  const char* line;  // a part of the logged line; null: nothing logged
};

TEST_F(DeviceCreate, RefusalsGiveTheirResultsAndLinesAndLeaveNothingBehind) {
  const std::string unknown = "kavri-prp://no-such-service-" + peer.id();
  // Twelve characters long: 244 fillers make the refused length of 256, and 243 make 255, the
  // longest that passes.
  const std::string long_prefix = "kavri-prp://";
  std::vector<Refusal> cases = {
      {"null api", true, peer.url(), 2, false, KAVRI_ERROR_INVALID_PARAMETER, nullptr},
      {"null out", false, peer.url(), 2, true, KAVRI_ERROR_INVALID_PARAMETER, "KAVRI_ERROR_INVALID_PARAMETER"},
      {"field of use 0", false, peer.url(), 0, false, KAVRI_ERROR_INVALID_PARAMETER, "KAVRI_ERROR_INVALID_PARAMETER"},
      {"field of use 3", false, peer.url(), 3, false, KAVRI_ERROR_INVALID_PARAMETER, "KAVRI_ERROR_INVALID_PARAMETER"},
      {"empty URL", false, "", 2, false, KAVRI_ERROR_INVALID_PARAMETER, "KAVRI_ERROR_INVALID_PARAMETER"},
      {"URL of 256", false, long_prefix + std::string(256 - long_prefix.size(), 'a'), 2, false,
       KAVRI_ERROR_INVALID_PARAMETER, "KAVRI_ERROR_INVALID_PARAMETER"},
      // 255 characters pass the checks and meet no service.
      {"URL of 255", false, long_prefix + std::string(255 - long_prefix.size(), 'a'), 2, false,
       KAVRI_ERROR_CONNECTION_FAILED, "DEVICE_ERROR_CONNECTION_FAILED"},
      {"unknown service", false, unknown, 2, false, KAVRI_ERROR_CONNECTION_FAILED, "DEVICE_ERROR_CONNECTION_FAILED"},
      {"recognised scheme", false, "kprp-tcp://" + peer.id(), 1, false, KAVRI_ERROR_CONNECTION_FAILED,
       "DEVICE_ERROR_CONNECTION_FAILED"},
      {"other recognised scheme", false, "kavri-zel-prp://" + peer.id(), 1, false, KAVRI_ERROR_CONNECTION_FAILED,
       "DEVICE_ERROR_CONNECTION_FAILED"},
  };
  if (kavri::flavor::lean) {
    // Only the PRP schemes, byte for byte; any other URL is not supported,
    // which the exported call reports as an internal error.
    for (const std::string& url : std::vector<std::string>{"KAVRI-PRP://" + peer.id(), "qev-tcp://192.0.2.1", "kavri-vlp://x"})
      cases.push_back({"not a PRP scheme", false, url, 1, false, KAVRI_ERROR_INTERNAL, "DEVICE_ERROR_NOT_SUPPORTED"});
  } else {
    // The full library recognises this scheme, so the call gets as far as connecting and fails
    // there, not as unsupported. The host lies in a range reserved for documentation.
    cases.push_back({"legacy URL", false, "kavri-vlp://192.0.2.1", 1, false, KAVRI_ERROR_CONNECTION_FAILED,
                     "DEVICE_ERROR_CONNECTION_FAILED"});
  }
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the lines of the previous row, so that a match can only come from this call.
    capture.clear();
    const size_t before = capture.allocator.allocations();
    // The address is only a non-null marker and must not be used as a device.
    kavri_device_t* made = reinterpret_cast<kavri_device_t*>(&capture);  // overwritten with null on refusal
    const kavri_error_t result =
        kavri_device_create(c.null_api ? nullptr : capture.api, c.url.c_str(),
                            static_cast<kavri_field_of_use_t>(c.field_of_use), c.null_out ? nullptr : &made);
    EXPECT_EQ(result, c.result);
    // Only failures past the parameter checks are required to null the handle. For an invalid
    // parameter this table asserts nothing about it, and made may still hold the marker.
    if (!c.null_out && c.result != KAVRI_ERROR_INVALID_PARAMETER) {
      EXPECT_EQ(made, nullptr);
    }
    if (c.line) {
      EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {c.line})) << log_text();
      // A logged refusal needs this line too: the cause is matched above, and here the result's
      // name together with the exported function.
      EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {string_from_kavri_error(result), "kavri_device_create"})) << log_text();
    } else {
      EXPECT_TRUE(capture.lines().empty()) << log_text();
    }
    // Whatever a failed connection attempt allocated must have been released again.
    EXPECT_EQ(capture.allocator.live(), baseline);
    // Bad parameters must be refused before any allocation. Comparing the running total also
    // catches a block that was allocated and freed, which the live count would miss.
    if (c.result == KAVRI_ERROR_INVALID_PARAMETER) {
      EXPECT_EQ(capture.allocator.allocations(), before);
    }
  }
}

// Kept out of the table because Refusal holds its URL in a std::string, which cannot represent
// null.
TEST_F(DeviceCreate, NullUrlIsRefused) {
  EXPECT_EQ(kavri_device_create(capture.api, nullptr, KAVRI_FIELD_OF_USE_ANALYTICAL, &device),
            KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(device, nullptr);
}

TEST_F(DeviceCreate, FirmwareUpgradeIsRefusedAtInfoLevel) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  // The rest of the response stays at its default, so this flag alone causes the refusal.
  response.firmware_upgrade_in_progress = true;
  ASSERT_TRUE(peer.set_connect_response(response));
  EXPECT_EQ(kavri_device_create(capture.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device),
            KAVRI_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS);
  EXPECT_EQ(device, nullptr);
  // Both the device's own line and the exported call's line must be at info level, unlike the
  // other logged refusals, which are errors.
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_INFO, {"DEVICE_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS"})) << log_text();
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_INFO, {"KAVRI_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS", "kavri_device_create"}))
      << log_text();
  EXPECT_EQ(capture.allocator.live(), baseline);
}

TEST_F(DeviceCreate, AFailingAllocatorIsReportedAndLeavesNothing) {
  // Makes the very first allocation fail. Creation takes a single block, so this is the one point
  // where it can run out of memory.
  capture.allocator.fail_after(0);
  EXPECT_EQ(kavri_device_create(capture.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device),
            KAVRI_ERROR_ALLOCATION_FAILED);
  capture.allocator.fail_after(-1);
  EXPECT_EQ(device, nullptr);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"DEVICE_ERROR_ALLOCATION_FAILED"})) << log_text();
}

// Without a device there is no API object to log through, as with the null api row above, so the
// result is the only report.
TEST_F(DeviceCreate, DestroyOfNullIsRefusedWithoutALine) {
  EXPECT_EQ(kavri_device_destroy(nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
