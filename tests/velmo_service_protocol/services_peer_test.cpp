// The local service client against the service peer process
// (tests/peers/vesp_service_peer): requests and their answers, the feature
// map, subscriptions, faults, reconnection and threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kavri/kavri.h"
#include "protocols/velmo_service_protocol/src/services/services.h"
#include "tests/peers/vesp_service_peer.h"
#include "tests/support/unique_names.h"

namespace {

using kavri_test::VespPeerEvent;
using kavri_test::VespServicePeer;

// Wire flags of the eight features (field ids of response_initialize).
constexpr uint32_t wire_flag_of_feature[services_feature_count] = {1, 2, 3, 8, 10, 9, 13, 7};
// The table holds bit positions, not masks: flag 1 becomes 2, flag 13 becomes 8192, and all eight
// together give 0x278e.
uint32_t all_features() {
  uint32_t flags = 0;
  for (uint32_t flag : wire_flag_of_feature) flags |= 1u << flag;
  return flags;
}

// Request tags of the protocol.
enum : uint32_t {
  // The tests compare these with the tags the peer logs and also use them to choose which request
  // the peer answers with an error, so they must equal the wire values.
  tag_initialize = 2, tag_headpose_start = 4, tag_headpose_stop = 6, tag_display = 9, tag_list_devices = 16,
  tag_list_profiles = 20, tag_get_profile = 22, tag_set_profile = 24, tag_stream_status = 26,
  tag_changes_start = 33, tag_changes_stop = 35, tag_fw_upgrade = 38, tag_statistics = 50,
};

// Short enough that the tests that wait one out stay quick; long enough for a
// loaded machine to answer every other request well within it.
constexpr uint64_t short_deadline_us = 300000;

// Turns the peer's hex notation back into text, two digits for each character: "4142" gives "AB".
// A lone "-" stands for empty text, and an odd last digit is dropped.
std::string text_of(const std::string& hex) {
  std::string text;
  for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return text;
}

// Ties one client to one peer process. pump_until passes the fixture as the user pointer, and the
// static callbacks append to its vectors through it. Those vectors have no lock, so one thread at
// a time may pump, and a test that pumps on a second thread has to join it before it reads them.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kavri_api_create(&api_, nullptr, nullptr), KAVRI_ERROR_NO_ERROR);
    services_ = std::make_unique<services_t>();
  }
  void TearDown() override {
    // The services were set up on api_, so they are ended before it is destroyed, and only if the
    // last init succeeded.
    if (initialized_) services_term(services_.get());
    kavri_api_destroy(api_);
  }

  // The flags are set before the start so that the first initialize already finds them.
  void start_peer(uint32_t features = all_features()) {
    ASSERT_TRUE(peer_.set_features(features));
    ASSERT_TRUE(peer_.start()) << peer_.error();
  }
  // May be called again within a test: a running session is ended first. An empty url means the
  // peer's own, and a deadline of 0 selects the library's default response deadline.
  int init(uint64_t deadline_us = 0, const std::string& url = "") {
    if (initialized_) services_term(services_.get());
    // The settings carry a bare pointer to this text, so it is kept in a member rather than in a
    // local that ends with the call.
    url_ = url.empty() ? peer_.url() : url;
    const services_settings_t settings{url_.c_str(), deadline_us, 0};
    const int result = services_init_with_settings(api_, services_.get(), "client-device-url", on_headpose,
                                                   on_change, &settings);
    // After a failed init there is nothing to end, so neither TearDown nor the next init may call
    // services_term.
    initialized_ = result == SERVICES_OK;
    return result;
  }
  // The requests after the initialize exchange.
  std::vector<VespPeerEvent> requests_after_init() {
    std::vector<VespPeerEvent> found;
    for (const VespPeerEvent& event : peer_.requests())
      if (event.tag != tag_initialize) found.push_back(event);
    return found;
  }
  // Pumps until `done` or the deadline, waiting on the connection between pumps.
  bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is checked before the first pump, so one that already holds returns without
    // touching the connection.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      bool timed_out = false;
      // Waits at most 100 ms at a time, so the overall deadline is looked at again even when
      // nothing arrives. A failing wait ends the loop, but a failing pump does not: its result is
      // kept in last_pump_, where tests can wait for it.
      if (services_wait_for_subscriptions(services_.get(), 100000, &timed_out) != SERVICES_OK) return false;
      last_pump_ = services_process_subscriptions(services_.get(), this);
    }
    // Asked once more, so that a condition met by the last pump still counts after the deadline.
    return done();
  }

  static void on_headpose(void* user, const vesp_op_subscription_headpose_t* sample) {
    // Stores a copy, so the test can look at the sample after the callback has returned.
    static_cast<Services*>(user)->headposes_.push_back(*sample);
  }
  static void on_change(void* user, const engine_device_list_change_t* change) {
    static_cast<Services*>(user)->changes_.push_back(*change);
  }

  kavri_api_t* api_ = nullptr;
  VespServicePeer peer_;
  std::unique_ptr<services_t> services_;
  bool initialized_ = false;
  std::string url_;
  int last_pump_ = 0;
  std::vector<vesp_op_subscription_headpose_t> headposes_;
  std::vector<engine_device_list_change_t> changes_;
};

// ---- Initialize.

TEST_F(Services, InitializeNamesTheSubscriptionConnectionAndMapsEachFeatureFromItsFlag) {
  start_peer(0);
  for (int feature = 0; feature < services_feature_count; ++feature) {
    SCOPED_TRACE(feature);
    // Flags 4 and 11 belong to no feature in the table and must switch nothing on. For feature 4,
    // whose flag is 10, the word is 1024 + 16 + 2048 = 3088.
    ASSERT_TRUE(peer_.set_features(1u << wire_flag_of_feature[feature] | 1u << 4 | 1u << 11));  // and unused flags
    ASSERT_EQ(init(), SERVICES_OK);
    // Runs one past the last feature on purpose: the value services_feature_count is no feature
    // and has to come back as unsupported.
    for (int other = 0; other <= services_feature_count; ++other)
      EXPECT_EQ(services_supports_feature(services_.get(), static_cast<services_feature_t>(other)), other == feature)
          << other;
  }
  // Each initialize names its own subscription connection, announced with this process's id.
  const std::vector<VespPeerEvent> events = peer_.events();
  std::vector<int> subscription_slots;
  for (const VespPeerEvent& event : events) {
    if (event.kind != VespPeerEvent::connected) continue;
    EXPECT_EQ(event.process_id, getpid());
    // Slots are gathered in the order of connection, so entry i belongs to the i-th initialize and
    // can be compared with the slot that request names.
    if (event.mode == TRANSPORT_MODE_VESP_SUBSCRIPTION) subscription_slots.push_back(event.slot);
  }
  const std::vector<VespPeerEvent> requests = peer_.requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(services_feature_count));
  ASSERT_EQ(subscription_slots.size(), requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].tag, tag_initialize);
    // An initialize carries the device url, logged as hex, and the slot of its subscription
    // connection, logged as a decimal number.
    ASSERT_EQ(requests[i].fields.size(), 2u);
    EXPECT_EQ(text_of(requests[i].fields[0]), "client-device-url");
    EXPECT_EQ(requests[i].fields[1], std::to_string(subscription_slots[i]));
  }
}

TEST_F(Services, InitializeFailsWithoutTheServiceOrWithAnOperationError) {
  // No peer runs yet and the name is unique, so there is nothing to connect to.
  EXPECT_EQ(init(0, "kavri-vesp://" + kavri_test::unique_name("nobody-")), SERVICES_TRANSPORT_FAILED);
  start_peer();
  ASSERT_TRUE(peer_.set_operation_error(tag_initialize, 3));
  EXPECT_EQ(init(), SERVICES_TRANSPORT_FAILED);
  // Torn down again: a fresh start works once the service accepts.
  ASSERT_TRUE(peer_.set_operation_error(tag_initialize, 0));
  EXPECT_EQ(init(), SERVICES_OK);
}

// The one test under the service's own name, in this program's own namespaces.
TEST_F(Services, ConnectsToTheServiceUnderItsOwnName) {
  // This peer is a local, so it is gone by the time TearDown ends the session; services_term has
  // to cope with a service that has already left.
  VespServicePeer service("velmoservices");
  ASSERT_TRUE(service.set_features(all_features()));
  ASSERT_TRUE(service.start()) << service.error();
  // This entry point takes neither url nor settings, so the peer has to run under the fixed name.
  // The null change callback must be accepted too.
  ASSERT_EQ(services_init(api_, services_.get(), "client-device-url", on_headpose, nullptr), SERVICES_OK);
  // The init() helper was bypassed, so the flag is set by hand; without it TearDown would skip
  // services_term.
  initialized_ = true;
  EXPECT_TRUE(services_supports_feature(services_.get(), SERVICES_FEATURE_HEAD_POSE));
  EXPECT_EQ(services_headpose_start(services_.get()), SERVICES_OK);
}

// ---- Requests.

struct RequestCase {
  const char* name;
  services_feature_t feature;
  uint32_t tag;
  std::function<int(services_t*)> call;
  // False for a request that gives SERVICES_OK whatever operation error the service answers, as
  // the stream status does.
  bool maps_errors = true;
};

// The peer logs these lists as "1,13,5" and "7", in the order given, which a later test checks.
const vesp_stream_t started_streams[] = {1, 13, 5};
const vesp_stream_t stopped_streams[] = {7};

// One entry for each request function, with arguments the client accepts, so that the result
// depends on the feature flag or the peer's answer alone. The outputs go to locals and are
// dropped. A new request added here is covered by both tests that walk the table.
std::vector<RequestCase> request_cases() {
  return {
      {"headpose start", SERVICES_FEATURE_HEAD_POSE, tag_headpose_start, services_headpose_start},
      {"headpose stop", SERVICES_FEATURE_HEAD_POSE, tag_headpose_stop, services_headpose_stop},
      {"display", SERVICES_FEATURE_DISPLAY_INFO, tag_display,
       [](services_t* s) {
         services_display_info_t info{};
         return services_get_display_info(s, &info);
       }},
      {"stream status", SERVICES_FEATURE_STREAM_STATUS, tag_stream_status,
       [](services_t* s) { return services_notify_stream_status(s, started_streams, 3, stopped_streams, 1); },
       false},
      {"list devices", SERVICES_FEATURE_DEVICE_LIST, tag_list_devices,
       [](services_t* s) { return services_list_devices(s, nullptr, nullptr); }},
      {"fw upgrade", SERVICES_FEATURE_FW_UPGRADE_PERMISSION, tag_fw_upgrade,
       [](services_t* s) { return services_set_fw_upgrade_allowed(s, true); }},
      {"changes start", SERVICES_FEATURE_DEVICE_LIST_CHANGES, tag_changes_start, services_device_list_change_start},
      {"changes stop", SERVICES_FEATURE_DEVICE_LIST_CHANGES, tag_changes_stop, services_device_list_change_stop},
      {"statistics", SERVICES_FEATURE_STATISTICS, tag_statistics,
       [](services_t* s) { return services_send_statistics(s, "session key", "value\nwith line"); }},
      {"list profiles", SERVICES_FEATURE_PROFILES, tag_list_profiles,
       [](services_t* s) {
         int count = 0;
         services_profile_t profiles[4];
         return services_profile_enumerate(s, &count, profiles, 4);
       }},
      {"get profile", SERVICES_FEATURE_PROFILES, tag_get_profile,
       [](services_t* s) {
         services_profile_t profile{};
         return services_profile_get_active(s, &profile);
       }},
      {"set profile", SERVICES_FEATURE_PROFILES, tag_set_profile,
       [](services_t* s) {
         services_profile_t profile{"quiet", 2};
         return services_profile_set_active(s, &profile);
       }},
  };
}

TEST_F(Services, EveryRequestWithItsFeatureOffGivesNotSupportedAndSendsNothing) {
  start_peer(0);
  ASSERT_EQ(init(), SERVICES_OK);
  for (const RequestCase& c : request_cases()) EXPECT_EQ(c.call(services_.get()), SERVICES_NOT_SUPPORTED) << c.name;
  // Anything sent would be logged before a request that follows it is answered.
  ASSERT_TRUE(peer_.set_features(all_features()));
  // The client learns the features from the initialize exchange, so the new flags take effect only
  // after a reconnection.
  ASSERT_EQ(services_reconnect(services_.get()), SERVICES_OK);
  ASSERT_EQ(services_headpose_start(services_.get()), SERVICES_OK);
  const std::vector<VespPeerEvent> sent = requests_after_init();
  // The twelve calls above left no trace: apart from the two initializes, the log holds just the
  // head-pose start.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tag, tag_headpose_start);
}

TEST_F(Services, EveryRequestReachesTheServiceAndMapsItsOperationErrors) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  // Operation errors 0 to 7, and 12 (which the parser reads as 1).
  const std::vector<std::pair<uint32_t, int>> errors = {{0, 0}, {1, 7}, {2, 5}, {3, 2}, {4, 8},
                                                        {5, 9}, {6, 5}, {7, 10}, {12, 7}};
  for (const RequestCase& c : request_cases()) {
    for (const auto& [error, expected] : errors) {
      SCOPED_TRACE(std::string(c.name) + " error " + std::to_string(error));
      ASSERT_TRUE(peer_.set_operation_error(c.tag, error));
      // Empties the log before each call, so the one entry expected below is this call's own.
      peer_.clear_events();
      // Requests that do not map errors have to give SERVICES_OK on every row, yet must still
      // reach the peer.
      EXPECT_EQ(c.call(services_.get()), c.maps_errors ? expected : SERVICES_OK);
      const std::vector<VespPeerEvent> sent = peer_.requests();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].tag, c.tag);
    }
    ASSERT_TRUE(peer_.set_operation_error(c.tag, 0));
  }
}

TEST_F(Services, ThePeerDecodesWhatTheRequestsCarry) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  services_profile_t profile{};
  // The braces above zeroed the record, so the byte after the 63 letters ends the name.
  std::memset(profile.name, 'p', 63);
  profile.kind = 9;  // travels as 0
  ASSERT_EQ(services_profile_set_active(services_.get(), &profile), SERVICES_OK);
  ASSERT_EQ(services_notify_stream_status(services_.get(), started_streams, 3, stopped_streams, 1), SERVICES_OK);
  ASSERT_EQ(services_notify_stream_status(services_.get(), nullptr, 0, nullptr, 0), SERVICES_OK);
  ASSERT_EQ(services_set_fw_upgrade_allowed(services_.get(), true), SERVICES_OK);
  ASSERT_EQ(services_set_fw_upgrade_allowed(services_.get(), false), SERVICES_OK);
  ASSERT_EQ(services_send_statistics(services_.get(), "session key", "value\nwith line"), SERVICES_OK);
  const std::vector<VespPeerEvent> sent = requests_after_init();
  ASSERT_EQ(sent.size(), 6u);
  // The second field is the kind: 9 is outside the known kinds and arrives as 0.
  EXPECT_EQ(sent[0].fields, (std::vector<std::string>{VespServicePeer::hex(std::string(63, 'p')), "0", "0"}));
  EXPECT_EQ(sent[1].fields, (std::vector<std::string>{"1,13,5", "7"}));
  // Empty lists are still sent, and the peer logs each as "-".
  EXPECT_EQ(sent[2].fields, (std::vector<std::string>{"-", "-"}));
  EXPECT_EQ(sent[3].fields, std::vector<std::string>{"1"});
  EXPECT_EQ(sent[4].fields, std::vector<std::string>{"0"});
  EXPECT_EQ(sent[5].fields, (std::vector<std::string>{VespServicePeer::hex("session key"),
                                                      VespServicePeer::hex("value\nwith line")}));
  // Ids count up from the initialize's.
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].message_id, i + 2);
}

TEST_F(Services, ARefusedOrUnexpectedAnswerEndsTheRequest) {
  start_peer();
  ASSERT_TRUE(peer_.answer_invalid(tag_display));
  ASSERT_TRUE(peer_.answer_with_tag(tag_headpose_start, 7));  // a head-pose stop answer
  ASSERT_EQ(init(), SERVICES_OK);
  services_display_info_t info{};
  // A refusal by the service gives the same result as a feature that is off, although here the
  // request was sent.
  EXPECT_EQ(services_get_display_info(services_.get(), &info), SERVICES_NOT_SUPPORTED);
  EXPECT_EQ(services_headpose_start(services_.get()), SERVICES_UNEXPECTED_TYPE);
  // A start that failed must not count as running, or the next reconnection would start the
  // subscription again.
  EXPECT_FALSE(services_->headpose_running);
}

TEST_F(Services, ARequestWithoutItsRecordIsNotSent) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  int count = 0;
  // A missing output or input record is caught before anything goes out, so it has its own result
  // rather than a transport error.
  EXPECT_EQ(services_get_display_info(services_.get(), nullptr), SERVICES_NOT_SENT);
  EXPECT_EQ(services_profile_get_active(services_.get(), nullptr), SERVICES_NOT_SENT);
  EXPECT_EQ(services_profile_set_active(services_.get(), nullptr), SERVICES_NOT_SENT);
  EXPECT_EQ(services_profile_enumerate(services_.get(), nullptr, nullptr, 0), SERVICES_NOT_SENT);
  // Here the count is given, but a capacity of 2 without an array is refused all the same.
  EXPECT_EQ(services_profile_enumerate(services_.get(), &count, nullptr, 2), SERVICES_NOT_SENT);
  // One request that does go out closes the sequence. The peer logs in order, so anything sent by
  // the calls above would stand before it.
  ASSERT_EQ(services_headpose_start(services_.get()), SERVICES_OK);
  const std::vector<VespPeerEvent> sent = requests_after_init();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tag, tag_headpose_start);
}

TEST_F(Services, DisplayNamesUpTo63CharactersFit) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  services_display_info_t info{};
  // 63 letters and the terminator are the most the record takes, so nothing is lost here.
  ASSERT_TRUE(peer_.set_display(std::string(63, 'd'), 1920, 1080));
  ASSERT_EQ(services_get_display_info(services_.get(), &info), SERVICES_OK);
  EXPECT_EQ(std::string(info.name), std::string(63, 'd'));
  EXPECT_EQ(info.first_value, 1920u);
  EXPECT_EQ(info.second_value, 1080u);
  // One letter more is refused rather than cut, unlike profile names, which are shortened to 63.
  ASSERT_TRUE(peer_.set_display(std::string(64, 'e'), 1, 2));
  EXPECT_EQ(services_get_display_info(services_.get(), &info), SERVICES_DOES_NOT_FIT);
}

TEST_F(Services, ProfilesAreConvertedAndACapacityTooSmallLeavesTheCallersArray) {
  start_peer();
  ASSERT_TRUE(peer_.add_profile("standard", 1, 0));
  // This name of 70 letters is cut to 63 on the way in, and the kind 5 of the next profile becomes
  // 0.
  ASSERT_TRUE(peer_.add_profile(std::string(70, 'n'), 2, 1));
  ASSERT_TRUE(peer_.add_profile("odd", 5, 2));
  ASSERT_TRUE(peer_.set_current_profile("active one", 2, 0));
  ASSERT_EQ(init(), SERVICES_OK);
  services_profile_t profiles[4];
  // The filler leaves no zero bytes behind, so the names compare equal only if the conversion
  // writes its own terminators.
  std::memset(profiles, 0x5a, sizeof profiles);
  int count = -1;
  ASSERT_EQ(services_profile_enumerate(services_.get(), &count, profiles, 4), SERVICES_OK);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(profiles[0].name, "standard");
  EXPECT_EQ(profiles[0].kind, 1u);
  EXPECT_EQ(std::string(profiles[1].name), std::string(63, 'n'));
  EXPECT_EQ(profiles[1].kind, 2u);
  EXPECT_EQ(profiles[2].kind, 0u);

  // The same three profiles that fitted a capacity of four are refused with a capacity of exactly
  // three, so a caller needs one place more than the list is long.
  services_profile_t untouched[3];
  std::memset(untouched, 0x5a, sizeof untouched);
  count = -1;
  EXPECT_EQ(services_profile_enumerate(services_.get(), &count, untouched, 3), SERVICES_DOES_NOT_FIT);
  // On a refusal the count keeps its old value as well, so a caller must look at the result before
  // using it.
  EXPECT_EQ(count, -1);
  for (const auto& profile : untouched) EXPECT_EQ(static_cast<unsigned char>(profile.name[0]), 0x5a);

  services_profile_t active{};
  ASSERT_EQ(services_profile_get_active(services_.get(), &active), SERVICES_OK);
  EXPECT_STREQ(active.name, "active one");
  EXPECT_EQ(active.kind, 2u);
}

TEST_F(Services, TheDeviceListIsConvertedInTheServicesOrder) {
  start_peer();
  // Each text is longer than the field it goes to, so the checks below show the size of every
  // field: 300 letters are cut to 255, 200 to 127 or 119, and 100 to 63.
  ASSERT_TRUE(peer_.add_device({std::string(300, 'a'), std::string(200, 'b'), std::string(100, 'c'),
                                std::string(100, 'd'), std::string(200, 'e'), std::string(200, 'f')},
                               2, 9));
  ASSERT_TRUE(peer_.add_device({"serial-2", "model", "", "fw", "address", "name"}, 1, 3));
  ASSERT_EQ(init(), SERVICES_OK);
  std::vector<services_enumerated_device_t> devices;
  ASSERT_EQ(services_list_devices(
                services_.get(),
                [](const services_enumerated_device_t* d, void* user) {
                  // The devices are copied during the call, which has delivered all of them by the
                  // time it returns.
                  static_cast<std::vector<services_enumerated_device_t>*>(user)->push_back(*d);
                },
                &devices),
            SERVICES_OK);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(std::string(devices[0].text_1), std::string(255, 'a'));
  EXPECT_EQ(std::string(devices[0].text_2), std::string(127, 'b'));
  EXPECT_EQ(std::string(devices[0].text_3), std::string(63, 'c'));
  EXPECT_EQ(std::string(devices[0].text_4), std::string(63, 'd'));
  EXPECT_EQ(std::string(devices[0].text_5), std::string(127, 'e'));
  EXPECT_EQ(std::string(devices[0].text_6), std::string(119, 'f'));
  // The wire value 9 becomes 7, while the 3 of the second device passes through unchanged.
  EXPECT_EQ(devices[0].readiness, 7u);
  EXPECT_STREQ(devices[1].text_1, "serial-2");
  EXPECT_STREQ(devices[1].text_3, "");
  EXPECT_STREQ(devices[1].text_6, "name");
  EXPECT_EQ(devices[1].readiness, 3u);
}

// ---- Subscriptions.

TEST_F(Services, HeadPoseSamplesOfBothVersionsReachTheCallback) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  ASSERT_EQ(services_headpose_start(services_.get()), SERVICES_OK);
  EXPECT_TRUE(services_->headpose_running);
  // Nearly every field has a different value, so a swapped or shifted field shows up in the
  // comparison.
  const vesp_op_subscription_headpose_t first{0x123456789abcull, {1.5f, -2.25f, 600.f}, {0.1f, 0.2f, -0.3f}, 1,
                                              {1, 0, 1}};
  const vesp_op_subscription_headpose_t second{42, {0, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}};
  // The first argument picks the message version; both have to end in the same record type.
  ASSERT_TRUE(peer_.push_headpose(1, first));
  ASSERT_TRUE(peer_.push_headpose(2, second));
  ASSERT_TRUE(pump_until([&] { return headposes_.size() >= 2; })) << last_pump_;
  ASSERT_EQ(headposes_.size(), 2u);
  // Compares the bytes and not the numbers, so the floats must cross the wire bit for bit.
  EXPECT_EQ(std::memcmp(&headposes_[0], &first, sizeof first), 0);
  EXPECT_EQ(std::memcmp(&headposes_[1], &second, sizeof second), 0);
  EXPECT_EQ(last_pump_, SERVICES_OK);
}

TEST_F(Services, DeviceListChangesAreMapped) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  ASSERT_EQ(services_device_list_change_start(services_.get()), SERVICES_OK);
  EXPECT_TRUE(services_->device_list_changes_running);
  // The eight bytes of this id all differ, so a cut to 32 bits or a wrong byte order would be
  // seen.
  ASSERT_TRUE(peer_.push_change(0x1122334455667788ull, "tracker-a", 1, 9));
  // Covers two conversions at once: the text of 300 letters is cut to 255, and the kind 3 is
  // outside the known ones.
  ASSERT_TRUE(peer_.push_change(7, std::string(300, 't'), 3, 2));
  ASSERT_TRUE(peer_.push_change(8, "gone", 0, 0));
  ASSERT_TRUE(pump_until([&] { return changes_.size() >= 3; }));
  EXPECT_EQ(changes_[0].device_id, 0x1122334455667788ull);
  EXPECT_STREQ(changes_[0].device_text, "tracker-a");
  EXPECT_EQ(changes_[0].change_kind, 1u);
  EXPECT_EQ(changes_[0].readiness, 7u);
  EXPECT_EQ(std::string(changes_[1].device_text), std::string(255, 't'));
  EXPECT_EQ(changes_[1].change_kind, 2u);  // a wire 3 decodes as 2
  EXPECT_EQ(changes_[1].readiness, 2u);
  EXPECT_EQ(changes_[2].change_kind, 0u);
}

TEST_F(Services, ASampleSplitAcrossReadsArrivesWhole) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  const vesp_op_subscription_headpose_t sample{7, {1, 2, 3}, {4, 5, 6}, 1, {1, 1, 1}};
  // The peer sends the first 10 bytes and keeps the rest until release(), so the client first sees
  // an incomplete frame.
  ASSERT_TRUE(peer_.split_next_push(10));
  ASSERT_TRUE(peer_.push_headpose(1, sample));
  bool timed_out = false;
  // The first part alone makes the connection readable, so this must end with readiness and not
  // with a time-out.
  ASSERT_EQ(services_wait_for_subscriptions(services_.get(), 10000000, &timed_out), SERVICES_OK);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(services_process_subscriptions(services_.get(), this), SERVICES_OK);  // half a frame: not a failure
  EXPECT_TRUE(headposes_.empty());
  ASSERT_TRUE(peer_.release());
  ASSERT_TRUE(pump_until([&] { return !headposes_.empty(); }));
  EXPECT_EQ(headposes_[0].timestamp, 7u);
  EXPECT_EQ(headposes_[0].rotation[2], 6.f);
}

TEST_F(Services, GarbageOnTheSubscriptionConnectionFailsThePump) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  ASSERT_TRUE(peer_.push_raw(std::vector<uint8_t>(40, 0xee)));
  // pump_until goes on after a failing pump, so the failure can itself be the condition waited
  // for.
  ASSERT_TRUE(pump_until([&] { return last_pump_ != SERVICES_OK; }));
  EXPECT_EQ(last_pump_, SERVICES_TRANSPORT_FAILED);
}

TEST_F(Services, APumpWhileAnotherThreadHoldsTheConnectionReadsNothing) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  const vesp_op_subscription_headpose_t sample{9, {1, 2, 3}, {4, 5, 6}, 1, {1, 1, 1}};
  ASSERT_TRUE(peer_.push_headpose(1, sample));
  // The two promises fix the order: `held` says that the other thread owns the connection, and
  // `done` keeps it there until the checks below are over.
  std::promise<void> held, done;
  std::thread holder([&] {
    ASSERT_NE(services_acquire_subscription_transport(services_.get()), nullptr);
    held.set_value();
    done.get_future().wait();
    services_release_subscription_transport(services_.get());
  });
  held.get_future().wait();
  EXPECT_EQ(services_acquire_subscription_transport(services_.get()), nullptr);
  // A wait that acquired nothing gives nothing back: the holder keeps it.
  services_release_subscription_transport(services_.get());
  EXPECT_EQ(services_acquire_subscription_transport(services_.get()), nullptr) << "still held by the other thread";
  // A connection in use by another thread is no failure: the pump gives SERVICES_OK and leaves the
  // sample where it is.
  EXPECT_EQ(services_process_subscriptions(services_.get(), this), SERVICES_OK);
  EXPECT_TRUE(headposes_.empty());
  done.set_value();
  holder.join();
  // Once the holder has let go, the sample that was left unread is delivered, exactly once.
  EXPECT_TRUE(pump_until([&] { return headposes_.size() == 1; }));
}

// ---- Faults.

TEST_F(Services, ALateAnswerIsSkippedAndTheNextRequestSucceeds) {
  start_peer();
  ASSERT_EQ(init(short_deadline_us), SERVICES_OK);
  services_->request_counter = 0xfffffffe;  // the late id is 2^32 - 1, the next one 0: older all the same
  // The peer keeps this answer back and sends it together with the next one, so the client has to
  // pass over a stale answer to find its own.
  ASSERT_TRUE(peer_.fault_hold());
  EXPECT_EQ(services_headpose_start(services_.get()), SERVICES_TIMED_OUT);
  // The service did accept the start, but the client gave up on it, so the subscription must not
  // be marked as running.
  EXPECT_FALSE(services_->headpose_running);
  // The late head-pose answer arrives in one write with this one's.
  ASSERT_TRUE(peer_.set_display("screen", 3, 4));
  services_display_info_t info{};
  EXPECT_EQ(services_get_display_info(services_.get(), &info), SERVICES_OK);
  EXPECT_STREQ(info.name, "screen");
  EXPECT_EQ(services_headpose_stop(services_.get()), SERVICES_OK);
}

TEST_F(Services, AnAnswerToARequestNotYetSentGivesWrongId) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  // The answer's id is one ahead of the request's. An older id is skipped, but one from the future
  // ends the request.
  ASSERT_TRUE(peer_.fault_wrong_id(1));
  EXPECT_EQ(services_headpose_start(services_.get()), SERVICES_WRONG_ID);
  // The wrong id costs one request and not the connection: the next exchange works without a
  // reconnection.
  EXPECT_EQ(services_headpose_stop(services_.get()), SERVICES_OK);
}

// The library's own 3 s is waited out only where CI asks for real deadlines.
TEST_F(Services, NoAnswerTimesOutAtTheDeadline) {
  start_peer();
  const bool real = std::getenv("KAVRI_TEST_REAL_DEADLINES") != nullptr;
  // Passing 0 selects the library's default deadline, which is why the check below picks its bound
  // by the same flag.
  ASSERT_EQ(init(real ? 0 : short_deadline_us), SERVICES_OK);
  ASSERT_TRUE(peer_.fault_silent());
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(services_headpose_start(services_.get()), SERVICES_TIMED_OUT);
  const auto waited = std::chrono::steady_clock::now() - begin;
  // Checks a lower bound alone, since a loaded machine may add any amount of time.
  EXPECT_GE(waited, std::chrono::microseconds(real ? services_default_response_deadline_us : short_deadline_us));
}

TEST_F(Services, AnAnswerSplitAcrossReadsKeepsTheRequestWaiting) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  ASSERT_TRUE(peer_.set_display("split screen", 5, 6));
  // The peer stops the answer after 14 bytes until release() is called.
  ASSERT_TRUE(peer_.fault_split(14));
  services_display_info_t info{};
  // The call blocks until its answer is whole, so it runs on a second thread while this one
  // releases the rest.
  auto request = std::async(std::launch::async, [&] { return services_get_display_info(services_.get(), &info); });
  // Two requests, the initialize and this one. Waiting for both makes sure there is a held answer
  // before release() is called.
  ASSERT_TRUE(peer_.wait_for_requests(2));
  ASSERT_TRUE(peer_.release());
  // get() waits for the other thread to finish, so `info` may be read after it.
  EXPECT_EQ(request.get(), SERVICES_OK);
  EXPECT_STREQ(info.name, "split screen");
}

TEST_F(Services, GarbageGivesDecodeFailedAndAClosedServiceTransportFailed) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  ASSERT_TRUE(peer_.fault_garbage(std::vector<uint8_t>(24, 0x41)));
  // Garbage in place of an answer is told apart from a lost connection, whereas on the
  // subscription connection the pump reports both as a transport failure.
  EXPECT_EQ(services_headpose_start(services_.get()), SERVICES_DECODE_FAILED);
  ASSERT_TRUE(peer_.fault_close());
  EXPECT_EQ(services_headpose_start(services_.get()), SERVICES_TRANSPORT_FAILED);
  // The client does not reconnect by itself: after a loss each request fails until
  // services_reconnect is called.
  EXPECT_EQ(services_headpose_stop(services_.get()), SERVICES_TRANSPORT_FAILED);
}

// ---- Reconnection.

TEST_F(Services, AReconnectionStartsRunningSubscriptionsBeforeAnyOtherRequest) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  ASSERT_EQ(services_headpose_start(services_.get()), SERVICES_OK);
  ASSERT_EQ(services_device_list_change_start(services_.get()), SERVICES_OK);
  ASSERT_TRUE(peer_.restart()) << peer_.error();
  // The stop never reached the service, so head pose still counts as running, and the reconnection
  // below has to start it again.
  EXPECT_EQ(services_headpose_stop(services_.get()), SERVICES_TRANSPORT_FAILED);
  // The pump meets the loss on its own connection, apart from the one that carries the requests.
  EXPECT_TRUE(pump_until([&] { return last_pump_ == SERVICES_TRANSPORT_FAILED; }));
  // From here the log shows what the reconnection sends, followed by the one request made after
  // it.
  peer_.clear_events();
  ASSERT_EQ(services_reconnect(services_.get()), SERVICES_OK);
  services_display_info_t info{};
  ASSERT_EQ(services_get_display_info(services_.get(), &info), SERVICES_OK);
  const std::vector<VespPeerEvent> sent = peer_.requests();
  // The initialize comes first, then the starts of head pose and device list changes, both marked
  // as running, and the caller's own request last.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].tag, tag_initialize);
  EXPECT_EQ(sent[1].tag, tag_headpose_start);
  EXPECT_EQ(sent[2].tag, tag_changes_start);
  EXPECT_EQ(sent[3].tag, tag_display);
  // The new subscription connection is paired: samples flow again.
  ASSERT_TRUE(peer_.push_headpose(1, {1, {1, 1, 1}, {1, 1, 1}, 1, {1, 1, 1}}));
  EXPECT_TRUE(pump_until([&] { return headposes_.size() == 1; }));
}

TEST_F(Services, AFailedReconnectionLeavesNoConnectionBehind) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  peer_.stop();
  // The attempt gives up the old connections even though no new ones can be made, so all the calls
  // below find none.
  EXPECT_EQ(services_reconnect(services_.get()), SERVICES_TRANSPORT_FAILED);
  EXPECT_EQ(services_headpose_start(services_.get()), SERVICES_TRANSPORT_FAILED);
  EXPECT_EQ(services_acquire_subscription_transport(services_.get()), nullptr);
  // Having no connection is a failure for the pump, while one held by another thread gives
  // SERVICES_OK, although the acquire returns null in both cases.
  EXPECT_EQ(services_process_subscriptions(services_.get(), this), SERVICES_TRANSPORT_FAILED);
  ASSERT_TRUE(peer_.start());
  // The same object can be reconnected after a failed attempt, without a new init.
  EXPECT_EQ(services_reconnect(services_.get()), SERVICES_OK);
  EXPECT_EQ(services_headpose_start(services_.get()), SERVICES_OK);
}

// A connection at its end polls readable for ever: once a pump met the end,
// the owner's wait sleeps out its time-out (and reports readiness, so that
// the pump after it reports the loss) and the module's wait leaves the
// connection out, until a reconnection.
TEST_F(Services, AClosedSubscriptionConnectionIsSleptOutUntilAReconnection) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  peer_.stop();
  // The wait further down sleeps only after a pump has met the end of the connection, so this has
  // to come first.
  ASSERT_TRUE(pump_until([&] { return last_pump_ == SERVICES_TRANSPORT_FAILED; }));
  EXPECT_EQ(services_acquire_subscription_transport(services_.get()), nullptr);
  services_release_subscription_transport(services_.get());  // unlocks nothing
  constexpr uint64_t kTimeoutUs = 50000;
  const auto before = std::chrono::steady_clock::now();
  // Starts as true so that the false expected below must have been written by the call.
  bool timed_out = true;
  EXPECT_EQ(services_wait_for_subscriptions(services_.get(), kTimeoutUs, &timed_out), SERVICES_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(kTimeoutUs));
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(services_process_subscriptions(services_.get(), this), SERVICES_TRANSPORT_FAILED);
  ASSERT_TRUE(peer_.start());
  ASSERT_EQ(services_reconnect(services_.get()), SERVICES_OK);
  // After the reconnection the connection can be acquired again, and this time the release below
  // gives it back.
  EXPECT_NE(services_acquire_subscription_transport(services_.get()), nullptr);
  services_release_subscription_transport(services_.get());
}

// Requests on one thread, the pump on a second and reconnections on a third
// (for the ThreadSanitizer stage): every call ends, with a result it may give.
TEST_F(Services, RequestsPumpAndReconnectionOnThreeThreads) {
  start_peer();
  ASSERT_EQ(init(), SERVICES_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> requests_ok{0};
  std::thread requester([&] {
    for (int i = 0; i < 60; ++i) {
      // Stops and starts alternate, beginning with a stop, so reconnections meet the subscription
      // both running and stopped.
      const int result = i % 2 ? services_headpose_start(services_.get()) : services_headpose_stop(services_.get());
      // A reconnection can take the connection away in the middle of a request, so a transport
      // failure is accepted here, but no other error is.
      EXPECT_TRUE(result == SERVICES_OK || result == SERVICES_TRANSPORT_FAILED) << result;
      requests_ok += result == SERVICES_OK;
    }
    // Ends the pump thread, and the reconnection loop as well if it is still going.
    stop = true;
  });
  std::thread pump([&] {
    while (!stop) {
      bool timed_out = false;
      // The short time-out of 20 ms lets the loop notice `stop` soon when no samples arrive.
      if (services_wait_for_subscriptions(services_.get(), 20000, &timed_out) == SERVICES_OK)
        services_process_subscriptions(services_.get(), this);
    }
  });
  for (int i = 0; i < 5 && !stop; ++i) {
    // The sample gives the pump something to read while the connection is being replaced. It may
    // be lost with the old one, so no count of samples is checked.
    ASSERT_TRUE(peer_.push_headpose(1, {uint64_t(i), {1, 1, 1}, {1, 1, 1}, 1, {1, 1, 1}}));
    EXPECT_EQ(services_reconnect(services_.get()), SERVICES_OK);
  }
  // Both threads use the fixture, so they must end before the test returns and TearDown ends the
  // session.
  requester.join();
  pump.join();
  // Without this check, a run in which every request failed on the transport would pass.
  EXPECT_GT(requests_ok.load(), 0);
}

}  // namespace
