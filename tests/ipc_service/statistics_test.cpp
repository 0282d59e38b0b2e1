// Usage statistics: a recording logger on a service created with one, its
// client driven by the full library's PRP client in process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "platform_runtimes/common/ipc_service/src/statistics.h"
#include "tests/clients/velmo/prp_client/prp_client_test_support.h"
#include "tests/ipc_service/pris_log_recorder.h"
#include "tests/peers/scripted_platform_module/scripted_module.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/unique_names.h"

namespace {

using kavri_test::ClientHarness;
using kavri_test::CountingAllocator;
using kavri_test::PrisLogRecorder;
using kavri_test::ScriptedModule;

// Every call as one line: "connected KEY URL NAME", "client KEY key=value",
// "disconnected KEY", "runtime key=value", "tracker URL".
class RecordingLogger {
 public:
  // Lambdas without captures convert to plain function pointers, so the recorder reaches them
  // through user_data instead. The mutex member makes the class neither copyable nor movable,
  // which keeps that pointer valid for the object's whole life.
  RecordingLogger() {
    logger.user_data = this;
    logger.client_connected = [](void* self, uint64_t key, const char* url, const char* name) {
      record(self, "connected " + std::to_string(key) + " " + url + " " + name);
    };
    logger.client_disconnected = [](void* self, uint64_t key) { record(self, "disconnected " + std::to_string(key)); };
    logger.client_statistic = [](void* self, uint64_t key, const char* k, const char* v) {
      record(self, "client " + std::to_string(key) + " " + k + "=" + v);
    };
    logger.runtime_statistic = [](void* self, const char* k, const char* v) {
      record(self, std::string("runtime ") + k + "=" + v);
    };
    logger.tracker_id = [](void* self, const char* url) { record(self, std::string("tracker ") + url); };
    logger.headpose_interval_s = 2;
  }
  // Moving the vector out under the lock leaves it empty, so a call returns just the lines
  // recorded since the previous one. Tests use this to drop the connection's lines before they
  // look at an operation's.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(calls_);
  }

  // The service is given a pointer to this table, so the recorder must outlive the service. A test
  // that wants an entry missing clears it before the service is created.
  pris_statistics_logger_t logger{};

 private:
  static void record(void* self, std::string line) {
    auto* logger = static_cast<RecordingLogger*>(self);
    std::lock_guard<std::mutex> lock(logger->mutex_);
    logger->calls_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// make_shared value-initializes the record, so the list counts start at 0 and count++ both appends
// and keeps the length right. The id must fit device_id with its terminator, since strcpy checks
// nothing.
std::shared_ptr<platmod_device_list_changed_data_t> added_device(const std::string& id) {
  auto change = std::make_shared<platmod_device_list_changed_data_t>();
  change->change = PLATMOD_DEVICE_ADDED;
  std::strcpy(change->device_id, id.c_str());
  change->capabilities_present = 1;
  // Of the 23 values from 0 to 22 two are left out, so the list ends with 21 entries.
  for (uint32_t command = 0; command <= 22; ++command)
    if (command != 12 && command != 13) change->commands.values[change->commands.count++] = command;
  // The get and set lists receive the same 26 properties, 0 to 25.
  for (platmod_capability_list_t* list : {&change->property_get, &change->property_set})
    for (uint32_t property = 0; property <= 25; ++property) list->values[list->count++] = property;
  // The one property that can be enumerated, which the EnumerateFrequency case depends on.
  change->property_enumeration.values[change->property_enumeration.count++] =
      PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  return change;
}

class StatisticsTest : public ::testing::Test {
 protected:
  // Prepares the script and stops short of creating the service, so that a test can still change
  // the logger or the start result. The unique id also ends up in the URL, which keeps one test's
  // client from meeting another test's device.
  void SetUp() override {
    id = kavri_test::unique_name("kavri-stat-");
    script.devices_at_start.push_back({0, added_device(id)});
    script.frequencies = {60.0f};
  }
  // The client goes first because its wait hook holds the raw service pointer. The allocation
  // count is checked last, when the service has given back what it took from the counting
  // allocator. A test whose service was never created skips the destruction.
  void TearDown() override {
    client.reset();
    if (service) {
      EXPECT_EQ(pris_destroy(service), PRIS_ERROR_NO_ERROR);
    }
    EXPECT_EQ(counting.live(), 0u);
  }
  // Static and taking void*, so that the same function serves as the client's wait hook and as a
  // direct call from the tests.
  static void pump(void* service) {
    pris_embedded_manually_receive_and_process_commands(static_cast<pris_t*>(service));
  }
  // Hands over the script, recorder and allocator as the test has left them, so any change to them
  // must come before this call. Returns the error instead of asserting, because one test expects
  // the creation to fail.
  pris_error_t create_service() {
    return pris_internal_create(&service, script.module(), recorder.log(),
                                {&counting, CountingAllocator::allocate, CountingAllocator::release}, &recording.logger,
                                false, "prp-embedded://");
  }
  void connect() {
    ASSERT_EQ(create_service(), PRIS_ERROR_NO_ERROR);
    pump(service);
    client = std::make_unique<ClientHarness>("prp-embedded://" + id);
    // While the client waits for an answer, it runs the service through this hook. The test needs
    // no second thread for the service, and a request can finish inside the client's own call.
    client->config.wait_hook = pump;
    client->config.wait_hook_user_data = service;
    client->config.response_timeout_ms = 5000;
    ASSERT_EQ(client->create(), PRP_ERROR_ENUM_NO_ERROR);
  }
  // The client key that the connection reported.
  std::string command_key(const std::vector<std::string>& calls) {
    // rfind with position 0 matches at the start of the line only, so "disconnected 42" is not
    // taken for a connection. The prefix is 10 characters long: in "connected 42 prp-..." the next
    // space is at 12, and substr(10, 2) gives "42".
    for (const std::string& call : calls)
      if (call.rfind("connected ", 0) == 0) return call.substr(10, call.find(' ', 10) - 10);
    return "none";
  }

  ScriptedModule script;
  CountingAllocator counting;
  PrisLogRecorder recorder;
  RecordingLogger recording;
  std::string id;
  // Owned by the fixture and released in TearDown; it stays null until a creation call fills it
  // in.
  pris_t* service = nullptr;
  std::unique_ptr<ClientHarness> client;
};

TEST(StatisticsKeys, ClientKeySwapsTheHandleHalvesAndFieldOfUseHasItsTexts) {
  // Slot 3 sits in the upper 32 bits and generation 9 in the lower ones, which makes the handle
  // 12884901897. The key has 9 above and 3 below: 38654705667.
  const pris_handle_t slot3_generation9 = (3ull << 32) | 9u;
  EXPECT_EQ(pris::statistics_client_key(slot3_generation9), 9ull * (1ull << 32) + 3);
  EXPECT_STREQ(pris::statistics_field_of_view_value_from(PRP_FIELD_OF_USE_STORE_OR_TRANSFER_FALSE),
               "STORE_OR_TRANSFER_FALSE");
  EXPECT_STREQ(pris::statistics_field_of_view_value_from(PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE),
               "STORE_OR_TRANSFER_TRUE");
  EXPECT_STREQ(pris::statistics_field_of_view_value_from(PRP_FIELD_OF_USE_NOT_SELECTED), "not_selected");
  // 7 matches none of the named values and must fall back to the same text as the unselected one.
  EXPECT_STREQ(pris::statistics_field_of_view_value_from(static_cast<prp_field_of_use_t>(7)), "not_selected");
}

TEST_F(StatisticsTest, AddedDeviceThenConnectionReportInOrder) {
  connect();
  const auto calls = recording.take();
  const std::string key = command_key(calls);
  const std::string url = "prp-embedded://" + id;
  const std::string name = [] {
    const std::u32string wide = kavri_test::own_program_name();
    // Narrows each char32_t to a char, which keeps the text intact only for a program name in
    // ASCII.
    return std::string(wide.begin(), wide.end());
  }();
  // Comparing the whole vector fixes the order as well as the content: the device's tracker line,
  // then the connection, then the field of use. It also fails on any extra line.
  EXPECT_EQ(calls, (std::vector<std::string>{"tracker " + url, "connected " + key + " " + url + " " + name,
                                             "client " + key + " velmo.usages.client.connected=STORE_OR_TRANSFER_TRUE"}));
}

// Repeats the steps of connect() because the field of use has to be in the configuration before
// the client is created.
TEST_F(StatisticsTest, FieldOfUseSevenConnectsAsNotSelected) {
  ASSERT_EQ(create_service(), PRIS_ERROR_NO_ERROR);
  pump(service);
  client = std::make_unique<ClientHarness>("prp-embedded://" + id);
  client->config.wait_hook = pump;
  client->config.wait_hook_user_data = service;
  client->config.field_of_use = static_cast<prp_field_of_use_t>(7);
  ASSERT_EQ(client->create(), PRP_ERROR_ENUM_NO_ERROR);
  const auto calls = recording.take();
  // back() on an empty vector is undefined, so the test must stop here if nothing was recorded.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "client " + command_key(calls) + " velmo.usages.client.connected=not_selected");
}

TEST_F(StatisticsTest, DisconnectionReportsTheStatisticThenTheClient) {
  connect();
  const std::string key = command_key(recording.take());
  client.reset();
  std::vector<std::string> calls;
  // The disconnection may take several passes to be noticed. The loop ends as soon as both lines
  // are there, and after 50 passes at the latest, so a missing report fails the size check instead
  // of hanging.
  for (int pass = 0; pass < 50 && calls.size() < 2; ++pass) {
    pump(service);
    for (std::string& call : recording.take()) calls.push_back(std::move(call));
  }
  // Either connection's end takes its partner along; one report, by the side seen first.
  ASSERT_EQ(calls.size(), 2u);
  // The key is read from the second line and then required in the first, so both reports must name
  // the same client, whichever connection's end was noticed.
  const std::string reported = calls[1].substr(std::strlen("disconnected "));
  EXPECT_EQ(calls[0], "client " + reported + " velmo.usages.client.disconnected=");
}

// One request on a connected client, with the exact lines it must record, in order. An empty list
// means that the request must succeed without any report.
struct OperationCase {
  const char* name;
  std::function<prp_error_enum_t(prp_client_t*)> request;
  // "C" stands for the client's key: its command and subscription handles
  // are the first of their tables, so they share it.
  std::vector<std::string> reports;
};

class StatisticsOperationTest : public StatisticsTest, public ::testing::WithParamInterface<OperationCase> {};

// The callback does nothing because these tests look at the recorded statistics and the returned
// error, not at the property's value.
prp_error_enum_t get(prp_client_t* c, prp_property_enum_t property) {
  return prp_client_property_get(
      c, property, [](const prp_property_union_t*, void*) {}, nullptr);
}
prp_error_enum_t set_name(prp_client_t* c) {
  prp_property_union_t value{};
  std::strcpy(value.device_name.text, "renamed");
  return prp_client_property_set(c, PRP_PROPERTY_ENUM_DEVICE_NAME, &value);
}
prp_error_enum_t enumerate(prp_client_t* c, prp_property_enum_t property) {
  return prp_client_property_enumerate(
      c, property, [](const prp_enumerable_property_union_t*, void*, int) {}, nullptr);
}
prp_error_enum_t command(prp_client_t* c, prp_command_enum_t id) {
  return prp_client_command(c, id, nullptr, nullptr, nullptr);
}
prp_error_enum_t notification(prp_client_t* c, prp_property_enum_t property) {
  return prp_client_property_notification_start(c, property, nullptr, nullptr);
}
// The second request only after the first succeeded.
prp_error_enum_t then(prp_error_enum_t first, const std::function<prp_error_enum_t()>& second) {
  // The second request comes as a callable because a plain argument would already have been sent
  // before this function could look at the first result. A failure of the first is returned as it
  // is, so the test's assertion shows it.
  return first != PRP_ERROR_ENUM_NO_ERROR ? first : second();
}

TEST_P(StatisticsOperationTest, ReportsItsKeys) {
  connect();
  // Reads the key and at the same time empties the recorder, so that the connection's lines do not
  // mix with those of the request.
  const std::string key = command_key(recording.take());
  ASSERT_EQ(GetParam().request(client->client()), PRP_ERROR_ENUM_NO_ERROR);
  std::vector<std::string> calls = recording.take();
  for (std::string& call : calls) {
    ASSERT_EQ(call.rfind("client ", 0), 0u) << call;
    // "client " is 7 characters long. For "client 42 velmo..." with key 42, end is 9, the compared
    // part is "42" and the line becomes "client C velmo...". Another key turns into "?" and so
    // fails the comparison.
    const size_t end = call.find(' ', 7);
    call = "client " + std::string(call.substr(7, end - 7) == key ? "C" : "?") + call.substr(end);
  }
  EXPECT_EQ(calls, GetParam().reports);
}

// Uses the same "C" that ReportsItsKeys puts in place of the real key, so the two must change
// together.
const std::string kClient = "client C velmo.usages.client.";

// The name of each case becomes part of the test's name, so it has to be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Statistics, StatisticsOperationTest,
    ::testing::Values(
        OperationCase{"GetName", [](auto c) { return get(c, PRP_PROPERTY_ENUM_DEVICE_NAME); },
                      {kClient + "get_device_name="}},
        OperationCase{"SetName", set_name, {kClient + "set_device_name="}},
        OperationCase{"GetFrequency", [](auto c) { return get(c, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY); },
                      {kClient + "get_output_frequency="}},
        OperationCase{"GetStimulusPoints",
                      [](auto c) { return get(c, PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS); },
                      {kClient + "get_calibration_stimulus_point="}},
        OperationCase{"GetWithoutKey", [](auto c) { return get(c, PRP_PROPERTY_ENUM_FIELD_OF_USE); }, {}},
        OperationCase{"EnumerateFrequency",
                      [](auto c) { return enumerate(c, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY); },
                      {kClient + "enumerate_output_frequency="}},
        OperationCase{"CalibrationStartAndStop",
                      [](auto c) {
                        return then(command(c, PRP_COMMAND_ENUM_CALIBRATION_START),
                                    [c] { return command(c, PRP_COMMAND_ENUM_CALIBRATION_STOP); });
                      },
                      {kClient + "calibration_start=", kClient + "calibration_stop="}},
        OperationCase{"CalibrationRetrieve", [](auto c) { return command(c, PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE); },
                      {kClient + "calibration_retrieve="}},
        OperationCase{"GazePointStartAndStop",
                      [](auto c) {
                        return then(prp_client_stream_start(c, PRP_STREAM_ENUM_GAZE_POINT),
                                    [c] { return prp_client_stream_stop(c, PRP_STREAM_ENUM_GAZE_POINT); });
                      },
                      {kClient + "gazepoint_subscribed=", kClient + "gazepoint_unsubscribed="}},
        OperationCase{"StreamWithoutKey", [](auto c) { return prp_client_stream_start(c, PRP_STREAM_ENUM_ADVANCED_GAZE); },
                      {}},
        OperationCase{"DisplayIdNotificationReportsNoCommand",
                      [](auto c) { return notification(c, PRP_PROPERTY_ENUM_DISPLAY_ID); },
                      {kClient + "display_id_notification_subscribed="}},
        OperationCase{"FrequencyNotificationStartAndStop",
                      [](auto c) {
                        // Each of the two requests gives two lines, the property's own key first
                        // and then the general notification key, four in all. The display id case
                        // above expects the property's line alone.
                        return then(notification(c, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY), [c] {
                          return prp_client_property_notification_stop(c, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY);
                        });
                      },
                      {kClient + "output_frequency_notification_subscribed=", kClient + "notifications_start=",
                       kClient + "output_frequency_notification_unsubscribed=", kClient + "notifications_stop="}}),
    [](const ::testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.name); });

// A logger that lacks a function: which reports remain.
struct GateCase {
  const char* name;
  // Applied to the logger before connect() creates the service, so the service starts with the
  // entry already missing.
  std::function<void(pris_statistics_logger_t&)> remove;
  bool tracker_reported;
};

class StatisticsGateTest : public StatisticsTest, public ::testing::WithParamInterface<GateCase> {};

// With a complete logger, the connection, the name request and the gaze point stream would all
// leave client lines. Taking away one client function must suppress all of them while the requests
// themselves still succeed.
TEST_P(StatisticsGateTest, AMissingClientFunctionSilencesEveryClientStatistic) {
  GetParam().remove(recording.logger);
  connect();
  ASSERT_EQ(get(client->client(), PRP_PROPERTY_ENUM_DEVICE_NAME), PRP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(prp_client_stream_start(client->client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  const auto calls = recording.take();
  if (GetParam().tracker_reported)
    EXPECT_EQ(calls, std::vector<std::string>{"tracker prp-embedded://" + id});
  else
    EXPECT_TRUE(calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Statistics, StatisticsGateTest,
    ::testing::Values(GateCase{"NoClientDisconnected", [](auto& l) { l.client_disconnected = nullptr; }, true},
                      GateCase{"NoClientConnected", [](auto& l) { l.client_connected = nullptr; }, true},
                      GateCase{"NoClientStatistic", [](auto& l) { l.client_statistic = nullptr; }, true},
                      GateCase{"NoTrackerId",
                               [](auto& l) {
                                 // Clearing client_statistic as well silences the client lines, as
                                 // the case above shows. The recorder can then be expected to stay
                                 // empty, and a tracker line would be the only thing left to break
                                 // that.
                                 l.tracker_id = nullptr;
                                 l.client_statistic = nullptr;
                               },
                               false}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// The scripted failure must be set before creation, which is where the module is started. The
// caller gets only a general internal error; the reason's name appears in the statistic, and it
// must be the only line.
TEST_F(StatisticsTest, AFailedStartIsReportedAsARuntimeStatistic) {
  script.start_result = PLATMOD_ERROR_CONNECTION_FAILED;
  EXPECT_EQ(create_service(), PRIS_ERROR_INTERNAL);
  EXPECT_EQ(recording.take(), std::vector<std::string>{"runtime platform.runtime.platmod_start_failed=platmod_start "
                                                       "with API version 60 failed (reason : "
                                                       "PLATMOD_ERROR_CONNECTION_FAILED)"});
}

TEST(StatisticsRuntime, HeadPoseAtMostOncePerIntervalWithInvalidPartsAsZero) {
  RecordingLogger recording;
  recording.logger.headpose_interval_s = 1000;  // far beyond any other test's time stamps
  const int64_t base = 5'000'000'000'000;      // one process-wide last time stamp: stay above the others
  // The position is marked invalid as a whole, while the rotation has one flag per axis. The first
  // report therefore shows three zeros for the position and 4.250,0.000,6.000 for the rotation,
  // with just the middle axis cleared.
  platmod_stream_head_pose_t pose{base, 0, {1.5f, 2, 3}, {1, 0, 1}, {4.25f, 5, 6}};
  pris::log_statistics_headpose(&pose, &recording.logger);
  // The interval of 1000 s is 1'000'000'000 microseconds. This stamp is one microsecond short and
  // must add nothing; the next one lies exactly on the interval and must be reported.
  pose.timestamp_us = base + 999'999'999;  // within the interval
  pris::log_statistics_headpose(&pose, &recording.logger);
  pose.timestamp_us = base + 1'000'000'000;
  pose.position_validity = 1;
  // With the flags now 2, 0 and 1, only the last axis counts as valid, which gives
  // 0.000,0.000,6.000.
  pose.rotation_validity[0] = 2;  // only 1 is valid
  pris::log_statistics_headpose(&pose, &recording.logger);
  EXPECT_EQ(recording.take(), (std::vector<std::string>{
                                  "runtime headpose.position=0.000,0.000,0.000",
                                  "runtime headpose.rotation=4.250,0.000,6.000",
                                  "runtime headpose.position=1.500,2.000,3.000",
                                  "runtime headpose.rotation=0.000,0.000,6.000",
                              }));
  recording.logger.runtime_statistic = nullptr;  // gate: all four functions
  // 2000 s after the last report, so the interval cannot be what holds this call back. The
  // recorder is not read again: the check is that the call returns without going through the null
  // function.
  pose.timestamp_us = base + 3'000'000'000;
  pris::log_statistics_headpose(&pose, &recording.logger);
}

TEST(StatisticsRuntime, ExclusiveModeIsOnForAnyNonZeroValue) {
  RecordingLogger recording;
  // Gives off, on, on. The repeated "on" is expected too, so a report does not depend on the state
  // having changed.
  for (platmod_bool_t value : {0u, 1u, 2u}) pris::log_statistics_exclusive_mode(value, &recording.logger);
  // The exclusive mode report does not use this function, yet the call after its removal must stay
  // silent. That is why four calls leave three lines.
  recording.logger.client_disconnected = nullptr;
  pris::log_statistics_exclusive_mode(1, &recording.logger);
  EXPECT_EQ(recording.take(), (std::vector<std::string>{"runtime exclusivemode.state=off",
                                                        "runtime exclusivemode.state=on",
                                                        "runtime exclusivemode.state=on"}));
}

}  // namespace
