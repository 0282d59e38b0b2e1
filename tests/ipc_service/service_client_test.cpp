// The embedded service hosting the scripted platform module, driven by the
// full library's PRP client in process, as the legacy runtime drives it: the
// client's wait hook pumps the service's commands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/device.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"
#include "tests/clients/velmo/prp_client/prp_client_test_support.h"
#include "tests/ipc_service/pris_log_recorder.h"
#include "tests/peers/scripted_platform_module/scripted_module.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/unique_names.h"

namespace {

using kavri_test::ClientHarness;
using kavri_test::CountingAllocator;
using kavri_test::PrisLogRecorder;
using kavri_test::quoted;
using kavri_test::ScriptedModule;

// Builds the report a module hands over when a device appears. make_shared value-initialises the
// struct, so each count starts at 0 and values[count++] appends. The ids go in through strcpy, so
// they must fit their fixed arrays. Only the device name and the gaze output frequency are listed
// as readable properties, and only the name as settable; tests that expect a refusal depend on
// what is left out here.
std::shared_ptr<platmod_device_list_changed_data_t> added_device(const std::string& id) {
  auto change = std::make_shared<platmod_device_list_changed_data_t>();
  change->change = PLATMOD_DEVICE_ADDED;
  std::strcpy(change->device_id, id.c_str());
  change->capabilities_present = 1;
  const uint32_t commands[] = {0, 3, 4, 10, 11};
  for (uint32_t command : commands) change->commands.values[change->commands.count++] = command;
  for (platmod_capability_list_t* list : {&change->property_get, &change->property_set})
    list->values[list->count++] = PLATMOD_PROPERTY_DEVICE_NAME;
  change->property_get.values[change->property_get.count++] = PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  change->property_enumeration.values[change->property_enumeration.count++] =
      PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  change->device_information_present = 1;
  std::strcpy(change->device_information.serial_number, "serial-7");
  return change;
}

// Base of the fixtures here. SetUp only prepares the script; a test creates the service itself,
// through connect() or create_service(), so it can still change the script, the API version or the
// allocator beforehand.
class ServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    id = kavri_test::unique_name("kavri-pris-");
    // The id doubles as the last part of the URL a client connects to, so it has to differ between
    // tests that may run at the same time. The device is reported under handle 0.
    script.devices_at_start.push_back({0, added_device(id)});
    script.outputs["platmod_property_device_name_get"] = "tracker name";
    script.frequencies = {60.0f, 120.0f};
  }
  // The client goes first because its wait hook holds the raw service pointer. The service is null
  // when a test expected creation to fail. The allocation count is read last: only after the
  // service is destroyed must everything taken from the allocator be back.
  void TearDown() override {
    client.reset();
    if (service) {
      EXPECT_EQ(pris_destroy(service), PRIS_ERROR_NO_ERROR);
    }
    EXPECT_EQ(counting.live(), 0u);
  }
  // The service gets a pointer to the fixture's own counter, so each block it takes or returns
  // through this allocator shows in counting.live() and counting.releases().
  pris_custom_alloc_t allocator() { return {&counting, CountingAllocator::allocate, CountingAllocator::release}; }
  pris_error_t create_service() { return pris_embedded_create(&service, script.module(), recorder.log(), allocator()); }
  // Takes void* so that it can serve directly as a wait hook, with the service as the hook's user
  // data. Each call makes one pass over pending work; the embedded service has no thread of its
  // own here, so nothing moves between calls.
  static void pump(void* service) {
    pris_embedded_manually_receive_and_process_commands(static_cast<pris_t*>(service));
  }
  // The service, a first pump that applies the module's report, and a client on the device.
  // Threaded: the stand-alone service on its own threads, its client in frame mode.
  void connect() {
    if (threaded) {
      ASSERT_EQ(pris_internal_create(&service, script.module(), recorder.log(), allocator(), nullptr, true,
                                     "kavri-prp://"),
                PRIS_ERROR_NO_ERROR);
      ASSERT_EQ(pris_start(service), PRIS_ERROR_NO_ERROR);
      // The service's own threads open the servers, so a client created right after pris_start
      // could come too early. The log line is the signal that connecting can work.
      ASSERT_TRUE(recorder.wait_for("Server listening for incoming connections"));
      client = std::make_unique<ClientHarness>("kavri-prp://" + id);
    } else {
      ASSERT_EQ(create_service(), PRIS_ERROR_NO_ERROR);
      pump(service);
      client = std::make_unique<ClientHarness>("prp-embedded://" + id);
      // The hook has to be in place before create(): creating the client already waits for the
      // service's answers, and in embedded mode only this hook makes the service produce them.
      client->config.wait_hook = pump;
      client->config.wait_hook_user_data = service;
    }
    client->config.response_timeout_ms = 5000;
    ASSERT_EQ(client->create(), PRP_ERROR_ENUM_NO_ERROR);
  }

  // These three are lent to the service by pointer. They are members of the fixture, and TearDown
  // destroys the service before members are destroyed, so they outlive it.
  ScriptedModule script;
  CountingAllocator counting;
  PrisLogRecorder recorder;
  std::string id;
  // Written by the create calls. Null means there is no service, which TearDown relies on to skip
  // pris_destroy after a creation that failed.
  pris_t* service = nullptr;
  std::unique_ptr<ClientHarness> client;
  // Read by connect(), so a fixture that wants the stand-alone service has to set it before
  // connect() runs.
  bool threaded = false;
};

TEST_F(ServiceClientTest, TheClientConnectsPairsAndSeesTheDevice) {
  connect();
  EXPECT_EQ(client->connected.calls, 1);
  const prp_command_device_connect_response_t& response = client->connected.response;
  EXPECT_STREQ(response.runtime_build_version, "scripted module 1.0");
  EXPECT_STREQ(response.device_info.serial_number, "serial-7");
  const std::vector<uint32_t> commands(response.commands, response.commands + response.command_count);
  // The module listed five commands, yet sixteen ids come back: one module command can stand for
  // several protocol commands, or the service adds its own. Comparing whole vectors also fixes the
  // order in which they are sent.
  EXPECT_EQ(commands, (std::vector<uint32_t>{1, 17, 9, 10, 2, 22, 3, 4, 5, 6, 7, 8, 23, 24, 33, 34}));
  EXPECT_EQ(recorder.count("finished handshake, connection now valid"), 1u);
}

// Not threaded, pris_start runs the passes on its caller until pris_stop.
// Two callers start: one runs, the other is refused at once, and a stop ends
// the one that runs; stops with nothing running leave nothing behind for
// the next start.
TEST_F(ServiceClientTest, PassesOnACallerRunOnceAndStopOnlyWhenRunning) {
  ASSERT_EQ(create_service(), PRIS_ERROR_NO_ERROR);
  // One round starts two threads on the same service and ends with both joined. It is run twice to
  // show that a service that was stopped can be started again.
  const auto round = [this] {
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<pris_error_t> results;
    // Each thread stores its result only when pris_start returns, so the order of results is the
    // order of returning: the refused caller first, the one that ran second.
    const auto start = [&] {
      const pris_error_t result = pris_start(service);
      std::lock_guard<std::mutex> lock(mutex);
      results.push_back(result);
      returned.notify_all();
    };
    std::thread a(start), b(start);
    {
      // The first to return was refused; the other runs until the stop.
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate covers a caller that returned before this wait began, whose notification
      // would otherwise be missed. The time limit turns a start that refuses nobody into a failed
      // check instead of a hang.
      EXPECT_TRUE(returned.wait_for(lock, std::chrono::seconds(20), [&] { return !results.empty(); }));
      if (!results.empty()) {
        EXPECT_EQ(results[0], PRIS_ERROR_INVALID_PARAMETER);
      }
    }
    // Called after the block above has released the mutex, because the running caller needs it to
    // store its result. Both threads are then joined, so results can be read without the lock.
    EXPECT_EQ(pris_stop(service), PRIS_ERROR_NO_ERROR);
    a.join();
    b.join();
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(results.back(), PRIS_ERROR_NO_ERROR);
  };
  // A stop before any start must succeed and be forgotten. If it were remembered, the runner of
  // the next round could return at once with no error, and the check that the first result is a
  // refusal would catch it. The two stops between the rounds test the same after a run.
  EXPECT_EQ(pris_stop(service), PRIS_ERROR_NO_ERROR);
  round();
  EXPECT_EQ(pris_stop(service), PRIS_ERROR_NO_ERROR);
  EXPECT_EQ(pris_stop(service), PRIS_ERROR_NO_ERROR);
  round();
  // One refusal for each of the two rounds; the stops with nothing running add no such line.
  EXPECT_EQ(recorder.count(quoted("Service already started")), 2u);
}

// Copies the text into the caller's string, so the test does not depend on how long the value
// passed to the callback stays valid. The user pointer has to be a std::string.
void keep_name(const prp_property_union_t* value, void* user) { *static_cast<std::string*>(user) = value->device_name.text; }
void keep_url(const char* url, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(url); }

// A pass waits on as many devices as the service holds: the one beyond is
// refused with its line, and the first device and the last one added are
// both served.
TEST_F(ServiceClientTest, ADeviceBeyondThoseAPassWaitsOnIsRefusedAndTheOthersServed) {
  connect();
  // With the device from connect() this makes 17 against a limit of 16. Devices -1 to -15 fill the
  // remaining places and -16 is the one refused.
  constexpr int kMore = 16;
  for (int i = 1; i <= kMore; ++i) {
    // Handles run from 1 to 16, as connect()'s device already holds 0. Pumping after each report
    // keeps the queue of pending changes short; it holds only 15 between pumps, and a dropped
    // change would spoil the count.
    script.report_change(static_cast<uint64_t>(i), *added_device(id + "-" + std::to_string(i)));
    pump(service);
  }
  std::vector<std::string> urls;
  ASSERT_EQ(pris_enumerate_device_urls(service, keep_url, &urls), PRIS_ERROR_NO_ERROR);
  // The first device plus -1 to -15. The refused one must not be listed.
  EXPECT_EQ(urls.size(), 16u);
  EXPECT_EQ(recorder.count(quoted("Failed to add device '" + id + "-16', the service serves at most 16 devices")), 1u);
  EXPECT_EQ(recorder.level_of("the service serves at most 16 devices"), static_cast<int>(PRIS_LOG_LEVEL_ERROR));
  std::string name;
  EXPECT_EQ(prp_client_property_get(client->client(), PRP_PROPERTY_ENUM_DEVICE_NAME, keep_name, &name),
            PRP_ERROR_ENUM_NO_ERROR);
  // The last device that was accepted. This client needs its own wait hook and, being a local, is
  // destroyed before TearDown destroys the service its hook points to.
  ClientHarness last("prp-embedded://" + id + "-15");
  last.config.wait_hook = pump;
  last.config.wait_hook_user_data = service;
  last.config.response_timeout_ms = 5000;
  ASSERT_EQ(last.create(), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(prp_client_property_get(last.client(), PRP_PROPERTY_ENUM_DEVICE_NAME, keep_name, &name),
            PRP_ERROR_ENUM_NO_ERROR);
}

void keep_use(const prp_property_union_t* value, void* user) { *static_cast<uint32_t*>(user) = value->field_of_use; }
// Called once for each element, so appending builds the list in the order in which the elements
// arrive. The unnamed integer is not needed for that.
void keep_frequency(const prp_enumerable_property_union_t* element, void* user, int) {
  static_cast<std::vector<float>*>(user)->push_back(element->advanced_gaze_output_frequency);
}

TEST_F(ServiceClientTest, PropertiesReachTheModuleAndComeBack) {
  connect();
  std::string name;
  ASSERT_EQ(prp_client_property_get(client->client(), PRP_PROPERTY_ENUM_DEVICE_NAME, keep_name, &name),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(name, "tracker name");
  prp_property_union_t value{};
  std::strcpy(value.device_name.text, "renamed");
  EXPECT_EQ(prp_client_property_set(client->client(), PRP_PROPERTY_ENUM_DEVICE_NAME, &value), PRP_ERROR_ENUM_NO_ERROR);
  // The newest recorded call carries the bytes the module received, which shows that the text
  // crossed client and service unchanged.
  EXPECT_EQ(script.calls().back().bytes, "renamed");
  // Field of use is the service's own, without the module.
  uint32_t use = 0;
  ASSERT_EQ(prp_client_property_get(client->client(), PRP_PROPERTY_ENUM_FIELD_OF_USE, keep_use, &use),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(use, static_cast<uint32_t>(PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE));
  std::vector<float> frequencies;
  ASSERT_EQ(prp_client_property_enumerate(client->client(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                          keep_frequency, &frequencies),
            PRP_ERROR_ENUM_NO_ERROR);
  // The same two values, in the same order, that SetUp put into the script.
  EXPECT_EQ(frequencies, (std::vector<float>{60.0f, 120.0f}));
  // Not offered by the device: refused without the module.
  script.clear_calls();
  // Display area is missing from the property_get list built by added_device, so the service
  // itself has to answer. The recorded calls were cleared just before, so an empty list afterwards
  // speaks for this request alone.
  EXPECT_EQ(prp_client_property_get(client->client(), PRP_PROPERTY_ENUM_DISPLAY_AREA, keep_name, &name),
            PRP_ERROR_ENUM_NOT_SUPPORTED);
  EXPECT_TRUE(script.calls().empty());
}

// The data is a pointer with a length and need not end in a zero byte, so it is copied by length.
// The tests use it with bytes that are not text.
void keep_data(const prp_command_response_union_t* response, void* user) {
  const auto& data = response->calibration_retrieve.data;
  static_cast<std::string*>(user)->assign(static_cast<const char*>(data.data), data.length);
}

TEST_F(ServiceClientTest, CommandsReachTheModuleAndComeBack) {
  connect();
  EXPECT_EQ(prp_client_command(client->client(), PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(script.count("platmod_command_calibration_start"), 1u);
  // The script's answer is a list of blocks, here a single one of three bytes. The length is given
  // explicitly so that the string is built by size and not by looking for a terminator.
  script.receiver_data["platmod_command_calibration_retrieve"] = {std::string("\x01\x02\x03", 3)};
  std::string data;
  EXPECT_EQ(prp_client_command(client->client(), PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE, nullptr, keep_data, &data),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(data, std::string("\x01\x02\x03", 3));
  // Scripted results are keyed by the name of the module function. The module's error has to come
  // back as the matching protocol error, not as a general failure.
  script.results["platmod_command_calibration_stop"] = PLATMOD_ERROR_CALIBRATION_NOT_STARTED;
  EXPECT_EQ(prp_client_command(client->client(), PRP_COMMAND_ENUM_CALIBRATION_STOP, nullptr, nullptr, nullptr),
            PRP_ERROR_ENUM_CALIBRATION_NOT_STARTED);
  // Not listed for this device.
  EXPECT_EQ(prp_client_command(client->client(), PRP_COMMAND_ENUM_CALIBRATION_CLEAR, nullptr, nullptr, nullptr),
            PRP_ERROR_ENUM_NOT_SUPPORTED);
}

TEST_F(ServiceClientTest, ClockExchangesReturnTheModulesTime) {
  // The client is connected before the time is scripted, so the value 987654321 can only be read
  // by an exchange made afterwards.
  connect();
  script.timestamp_us = 987654321;
  prp_client_timesync_data_t sample{};
  ASSERT_EQ(prp_client_timesync(client->client(), &sample), PRP_ERROR_ENUM_NO_ERROR);
  // The client has to hand on the module's time as it is, and the single recorded call shows that
  // one exchange asks the module once.
  EXPECT_EQ(sample.device_time_us, 987654321);
  EXPECT_EQ(script.count("platmod_command_timestamp_get"), 1u);
}

TEST_F(ServiceClientTest, AModuleOfAnotherVersionIsNeverStarted) {
  // One below and one above the service's version 60, so neither an older nor a newer module is
  // accepted.
  for (int version : {59, 61}) {
    // Cleared in each round so that the check for exactly one line sees only the line of this
    // attempt.
    recorder.clear();
    script.api_version = version;
    EXPECT_EQ(create_service(), PRIS_ERROR_INTERNAL);
    EXPECT_EQ(service, nullptr);
    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Matches the whole line. The thread id and the source line number vary, so they are matched
    // by pattern, while the wording, both versions and the function name are fixed.
    const std::regex shape("\\[GENERAL\\] \\[ThreadID=[0-9a-f]+\\] pr_ipc_service\\([0-9]+\\): \"Incompatible platmod "
                           "API versions, please update module implementation \\( Service=60, Module=" +
                           std::to_string(version) + " \\)\" in function \"pris_internal_create\"");
    EXPECT_TRUE(std::regex_match(lines[0].text, shape)) << lines[0].text;
  }
  // Counted over both rounds: the version is checked before the module is asked to start.
  EXPECT_EQ(script.count("platmod_start"), 0u);
}

TEST_F(ServiceClientTest, AModuleThatFailsToStartIsStoppedAndNothingIsLeft) {
  // Set before create_service(), because the module is started during creation.
  script.start_result = PLATMOD_ERROR_CONNECTION_FAILED;
  EXPECT_EQ(create_service(), PRIS_ERROR_INTERNAL);
  EXPECT_EQ(recorder.count(quoted("platmod_start with API version 60 failed (reason : PLATMOD_ERROR_CONNECTION_FAILED)")),
            1u);
  // The module gets its stop call although its start failed, so a module has to accept a stop in
  // that state.
  EXPECT_EQ(script.count("platmod_stop"), 1u);
  // Checked here as well as in TearDown, as no service is left whose destruction could return a
  // forgotten block.
  EXPECT_EQ(counting.live(), 0u);
}

TEST_F(ServiceClientTest, EachAllocationThatFailsLeavesNothingBehind) {
  // The service, the module, then the device the report creates.
  for (int succeeding = 0; succeeding < 2; ++succeeding) {
    // The argument is the number of allocations that still succeed. With 0 the very first one
    // fails; with 1 the first succeeds and the second fails, so the block already taken has to be
    // returned, which the live count of 0 confirms. Passing -1 turns failing off again.
    counting.fail_after(succeeding);
    EXPECT_NE(create_service(), PRIS_ERROR_NO_ERROR) << succeeding;
    counting.fail_after(-1);
    EXPECT_EQ(service, nullptr);
    EXPECT_EQ(counting.live(), 0u) << succeeding;
  }
}

// Tests the device list without any client: a test edits the change, reports it, pumps, and then
// reads the log and the service's list directly.
class DeviceListTest : public ServiceClientTest {
 protected:
  void SetUp() override {
    ServiceClientTest::SetUp();
    ASSERT_EQ(create_service(), PRIS_ERROR_NO_ERROR);
    pump(service);
    // Drops the lines from creation and from the first device, so the counts in a test cover only
    // its own reports.
    recorder.clear();
  }
  // The same object that announced the device at the start. Edits stay from one step to the next,
  // so a test sets only what differs, and the next report carries everything changed before.
  platmod_device_list_changed_data_t& change() { return *script.devices_at_start[0].change; }
  // Walks the service's linked list. A removed device keeps its entry there, so this counts the
  // devices known, not those currently present.
  size_t devices() {
    size_t count = 0;
    for (pris::device_t* device = service->devices; device; device = device->next) ++count;
    return count;
  }
};

TEST_F(DeviceListTest, AddedRemovedAddedAgainUnknownKindAndInvalidHandle) {
  change().change = PLATMOD_DEVICE_REMOVED;
  script.report_change(0, change());
  pump(service);
  EXPECT_EQ(recorder.count(quoted("Device '" + id + "' removed")), 1u);
  // Removal does not unlink the entry; it only sets the handle to all ones, the value that marks
  // no valid handle. That is why the entry can still be read here.
  EXPECT_EQ(pris::device_state_get_device_handle(&service->devices->state), ~uint64_t{0});

  change().change = PLATMOD_DEVICE_ADDED;
  script.report_change(0, change());
  pump(service);
  EXPECT_EQ(recorder.count(quoted("Device '" + id + "' re-added (fw_upgrading : false, pending_shutdown false)")), 1u);
  // Adding the same id again revives the existing entry and gives it the reported handle, 0, in
  // place of the invalid one.
  EXPECT_EQ(pris::device_state_get_device_handle(&service->devices->state), 0u);
  // Reported again under its own handle: it reconnected, and what it
  // reports now replaces its capabilities.
  const uint32_t gettable = service->devices->state.capabilities.property_get_count;
  // The number of readable properties was saved just above, because the next report overwrites it.
  // The check asks for fewer, not for none, so properties the service provides by itself may
  // remain.
  change().property_get.count = 0;
  script.report_change(0, change());
  pump(service);
  EXPECT_EQ(recorder.count(quoted("Device '" + id + "' reconnected")), 1u);
  EXPECT_LT(service->devices->state.capabilities.property_get_count, gettable);
  // Under another valid handle, it exists already.
  script.report_change(5, change());
  pump(service);
  // An entry is found by its id: with handle 0 the same report meant a reconnect, with handle 5 it
  // is refused as a duplicate and the list stays as it was.
  EXPECT_EQ(recorder.count("Failed to add device '" + id + "', device with same unique identifier already exists"), 1u);

  // The value 2 is neither added nor removed.
  change().change = 2;
  script.report_change(0, change());
  // The kind is still 2, but only the invalid handle is logged for this report. The unknown-state
  // line is expected exactly once, so the handle is checked before the kind.
  script.report_change(~uint64_t{0}, change());
  std::strcpy(change().device_id, "somebody-else");
  change().change = PLATMOD_DEVICE_REMOVED;
  script.report_change(3, change());
  // One pass takes all three queued reports. None of them adds an entry, so the list still has a
  // single device.
  pump(service);
  EXPECT_EQ(recorder.count(quoted("Device '" + id + "' reported unknown state (0x2).")), 1u);
  EXPECT_EQ(recorder.count(quoted("Bad device '" + id + "' change request, invalid handle")), 1u);
  EXPECT_EQ(recorder.count(quoted("Device 'somebody-else' removed, but device was unknown to the runtime.")), 1u);
  EXPECT_EQ(devices(), 1u);
}

TEST_F(DeviceListTest, ASixteenthChangeWithoutAPumpDropsTheFirst) {
  // No pump runs between the reports, so they pile up. Fifteen fit; the sixteenth, device-15,
  // pushes out the oldest, device-0. All use handle 1, so it is the differing ids that make them
  // separate devices.
  for (int i = 0; i < 16; ++i) {
    std::strcpy(change().device_id, ("device-" + std::to_string(i)).c_str());
    script.report_change(1, change());
  }
  EXPECT_EQ(recorder.count(quoted("Dropped device change package regarding device 'device-0'")), 1u);
  EXPECT_EQ(recorder.level_of("Dropped device change"), PRIS_LOG_LEVEL_WARNING);
  pump(service);
  EXPECT_EQ(devices(), 16u);  // the first device and the 15 kept changes
}

}  // namespace

namespace {

// A client of our own on the service's servers, sending request records by
// hand; the service is pumped while it connects and whenever it waits.
class RawClient {
 public:
  // Creating the connection already waits for the service, so pump is passed as the wait hook, and
  // handshake() fills id_ and subscription_url_ before this returns. The storage for the client is
  // lent from storage_, which is initialised before this body runs.
  RawClient(pris_t* service, const std::string& url, transport_mode_t mode) : service_(service) {
    created_ = transport_client_create(&client_, url.c_str(), mode, 5000000, handshake, this, pump, service,
                                       storage_.data(), storage_.size() * 8, logging_setup{});
  }
  // Runs before the members are destroyed, so the storage the client lives in is still there. The
  // pointer is null if nothing was created.
  ~RawClient() {
    if (client_) transport_client_destroy(client_);
  }
  bool ok() const { return created_ == TRANSPORT_ERROR_NO_ERROR; }
  int id() const { return id_; }
  const std::string& subscription_url() const { return subscription_url_; }

  // Sends plain bytes, so a test can split a record or send an encoded frame in place of a record.
  bool send(const void* bytes, size_t size) {
    return transport_client_send(client_, bytes, size, 1000000) == TRANSPORT_ERROR_NO_ERROR;
  }
  // Only the record travels, not the message it points to. The message therefore has to stay alive
  // and unchanged until the service has dealt with it. The null release function tells the service
  // that there is nothing to give back.
  bool send_record(prp_message_t* message) {
    const embedded_message_record record{message, nullptr, nullptr};
    return send(&record, sizeof record);
  }
  // Pumps the service until a response record arrives; false when none came
  // or the connection ended. The message is copied and released.
  bool receive(prp_message_t* response) {
    // Each round pumps once and then waits briefly. A wait that times out just uses up a round, so
    // a missing answer ends in false after 20 rounds instead of hanging the test.
    for (int round = 0; round < 20; ++round) {
      pris_embedded_manually_receive_and_process_commands(service_);
      transport_wait_object_t* objects[] = {transport_client_get_wait_object(client_)};
      if (transport_wait(objects, 1, 10000, nullptr) != TRANSPORT_ERROR_NO_ERROR) continue;
      const transport_error_t read = transport_client_receive(client_, gather, this);
      if (read != TRANSPORT_ERROR_NO_ERROR) return false;
      // A receive may bring only part of a record; the bytes stay in bytes_ until a whole one is
      // there. They are copied out with memcpy because a string's bytes need not be aligned for
      // the record.
      if (bytes_.size() >= sizeof(embedded_message_record)) {
        embedded_message_record record;
        std::memcpy(&record, bytes_.data(), sizeof record);
        bytes_.erase(0, sizeof record);
        *response = *record.message;
        // Gives the message back to the service once it is copied. The copy is shallow: arrays
        // inside it, such as the device name, stay usable, but pointers in its payload must not be
        // followed after this.
        if (record.release) record.release(record.message, record.context);
        return true;
      }
    }
    return false;
  }
  // True once the service closed the connection.
  bool ended() {
    for (int round = 0; round < 20; ++round) {
      pris_embedded_manually_receive_and_process_commands(service_);
      transport_wait_object_t* objects[] = {transport_client_get_wait_object(client_)};
      if (transport_wait(objects, 1, 10000, nullptr) != TRANSPORT_ERROR_NO_ERROR) continue;
      // Only this result counts as the service closing the connection. Data that still arrives is
      // collected and the loop goes on, so an answer sent before the close does not hide it.
      if (transport_client_receive(client_, gather, this) == TRANSPORT_ERROR_CONNECTION_FAILED) return true;
    }
    return false;
  }

 private:
  static void pump(void* service) { pris_embedded_manually_receive_and_process_commands(static_cast<pris_t*>(service)); }
  // The first item is the client's id, the second the URL for the subscription connection. The
  // count is checked first, so a handshake with fewer items leaves the defaults -1 and an empty
  // URL.
  static void handshake(const transport_handshake_data_t* items, int count, void* user) {
    auto* self = static_cast<RawClient*>(user);
    if (count > 0) self->id_ = items[0].value.integer;
    if (count > 1 && items[1].value.text) self->subscription_url_ = items[1].value.text;
  }
  // May see a record in pieces; appending joins them for receive().
  static bool gather(const void* data, unsigned long length, void* user) {
    static_cast<RawClient*>(user)->bytes_.append(static_cast<const char*>(data), length);
    return true;
  }

  pris_t* service_;
  // Made of 64-bit words so that the storage is aligned for the client object. The added word
  // covers the remainder of the division: 1001 bytes would give 1001 / 8 + 1 = 126 words, or 1008
  // bytes.
  std::vector<uint64_t> storage_ = std::vector<uint64_t>(TRANSPORT_CLIENT_STORAGE_SIZE / 8 + 1);
  transport_client_t* client_ = nullptr;
  // Starts as an error, so ok() is true only if the create call reported success.
  transport_error_t created_ = TRANSPORT_ERROR_INTERNAL;
  int id_ = -1;
  std::string subscription_url_;
  std::string bytes_;
};

// The caller picks the transaction id and compares it with the response, which ties an answer to
// its request. The message is initialised first so that the fields not set here have defined
// values.
prp_message_t property_get_request(uint32_t transaction) {
  prp_message_t request;
  prp_init_message(&request);
  request.transaction_id = transaction;
  request.operation = PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
  request.kind = PRP_PROPERTY_ENUM_DEVICE_NAME;
  return request;
}

// Holds one command and one subscription connection to the same device, connected but not yet
// paired. Most tests call device_connect() first; what happens without it is a test of its own.
class RawClientTest : public ServiceClientTest {
 protected:
  void SetUp() override {
    ServiceClientTest::SetUp();
    ASSERT_EQ(create_service(), PRIS_ERROR_NO_ERROR);
    pump(service);
    command = std::make_unique<RawClient>(service, "prp-embedded://" + id, TRANSPORT_MODE_PRP_COMMAND);
    ASSERT_TRUE(command->ok());
    // The subscription URL comes out of the command client's handshake, so the command client has
    // to be connected first.
    subscription =
        std::make_unique<RawClient>(service, command->subscription_url(), TRANSPORT_MODE_PRP_SUBSCRIPTION);
    ASSERT_TRUE(subscription->ok());
    recorder.clear();
  }
  void TearDown() override {
    // Both clients refer to the service, so they go before the base class destroys it and checks
    // the allocations.
    command.reset();
    subscription.reset();
    ServiceClientTest::TearDown();
  }
  // The handshake's device connect, naming the raw subscription client.
  prp_error_enum_t device_connect(RawClient& client, int subscription_id) {
    prp_message_t request;
    prp_init_message(&request);
    request.transaction_id = 1;
    request.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
    request.kind = PRP_COMMAND_ENUM_DEVICE_CONNECT;
    request.payload.command_request.device_connect.subscription_client_id = subscription_id;
    prp_message_t response;
    if (!client.send_record(&request) || !client.receive(&response)) return PRP_ERROR_ENUM_INTERNAL;
    return static_cast<prp_error_enum_t>(response.result);
  }

  std::unique_ptr<RawClient> command, subscription;
};

TEST_F(RawClientTest, RequestsBeforeTheHandshakeAreRefusedAndTheClientStays) {
  prp_message_t request = property_get_request(5);
  prp_message_t response;
  ASSERT_TRUE(command->send_record(&request));
  ASSERT_TRUE(command->receive(&response));
  EXPECT_EQ(response.transaction_id, 5u);
  // The refusal keeps the transaction id but carries no regular response operation, so a client
  // has to look at the result. The connection stays open, and the same one completes its handshake
  // below.
  EXPECT_EQ(response.operation, PRP_OPERATION_ENUM_INVALID_OPERATION);
  EXPECT_EQ(response.result, PRP_ERROR_ENUM_OPERATION_FAILED);
  EXPECT_EQ(recorder.count("Received message with op PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST from client " +
                           std::to_string(command->id()) + " before finalizing handshake"),
            1u);
  ASSERT_EQ(device_connect(*command, subscription->id()), PRP_ERROR_ENUM_NO_ERROR);
  // The same message is sent again with a new id, so the only thing that has changed since the
  // refusal is the handshake.
  request.transaction_id = 6;
  ASSERT_TRUE(command->send_record(&request));
  ASSERT_TRUE(command->receive(&response));
  EXPECT_EQ(response.operation, PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE);
  EXPECT_STREQ(response.payload.property.device_name.text, "tracker name");
}

TEST_F(RawClientTest, AStreamPackageFromAClientIsAnUnknownOperation) {
  // The handshake comes first; without it the answer would be an operation-failed error for any
  // request, and the unknown operation would not be reached.
  ASSERT_EQ(device_connect(*command, subscription->id()), PRP_ERROR_ENUM_NO_ERROR);
  prp_message_t package;
  prp_init_message(&package);
  package.transaction_id = 9;
  package.operation = PRP_OPERATION_ENUM_STREAM_PACKAGE;
  package.kind = PRP_STREAM_ENUM_GAZE_POINT;
  prp_message_t response;
  ASSERT_TRUE(command->send_record(&package));
  ASSERT_TRUE(command->receive(&response));
  EXPECT_EQ(response.operation, PRP_OPERATION_ENUM_INVALID_OPERATION);
  EXPECT_EQ(response.result, PRP_ERROR_ENUM_UNKNOWN_OPERATION);
  EXPECT_EQ(recorder.count("Unexpected incoming packet from client_id " + std::to_string(command->id()) +
                           " with op PRP_OPERATION_ENUM_STREAM_PACKAGE"),
            1u);
}

// A record lends the client's message: blocks of a package or response sent
// as a request stay the client's and are never freed by the service.
TEST_F(RawClientTest, APackageOrResponseSentAsARequestKeepsItsBlocksWithTheClient) {
  ASSERT_EQ(device_connect(*command, subscription->id()), PRP_ERROR_ENUM_NO_ERROR);
  static const uint8_t kData[16] = {1, 2, 3};
  // Both operations can carry a pointer to data, which sits in a different part of the payload for
  // each. The branch below fills the part that belongs to the operation.
  for (const prp_operation_enum_t operation : {PRP_OPERATION_ENUM_STREAM_PACKAGE, PRP_OPERATION_ENUM_COMMAND_RESPONSE}) {
    SCOPED_TRACE(operation);
    prp_message_t message;
    prp_init_message(&message);
    message.transaction_id = 12;
    message.operation = operation;
    message.kind = PRP_STREAM_ENUM_CUSTOM;
    message.response_kind = PRP_COMMAND_ENUM_CUSTOM;
    if (operation == PRP_OPERATION_ENUM_STREAM_PACKAGE) {
      message.payload.stream.custom.data = kData;
      message.payload.stream.custom.data_length = sizeof kData;
    } else {
      message.payload.command_response.custom.data = {kData, sizeof kData};
    }
    // Taken right before the request and compared after the response. An unchanged count shows
    // that the service released nothing through its allocator meanwhile, and so did not try to
    // free the static array.
    const size_t releases = counting.releases();
    prp_message_t response;
    ASSERT_TRUE(command->send_record(&message));
    ASSERT_TRUE(command->receive(&response));
    EXPECT_EQ(response.result, PRP_ERROR_ENUM_UNKNOWN_OPERATION);
    EXPECT_EQ(counting.releases(), releases);
  }
}

TEST_F(RawClientTest, ATimeStampOnTheCommandConnectionDropsBothClients) {
  ASSERT_EQ(device_connect(*command, subscription->id()), PRP_ERROR_ENUM_NO_ERROR);
  prp_message_t request;
  prp_init_message(&request);
  request.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  request.kind = PRP_COMMAND_ENUM_TIMESTAMP_GET;
  ASSERT_TRUE(command->send_record(&request));
  EXPECT_TRUE(command->ended());
  // The handshake tied the two connections together, so closing the command client closes its
  // subscription client as well, though nothing was sent on that one.
  EXPECT_TRUE(subscription->ended());
  EXPECT_EQ(recorder.count("Timesync request received from command client " + std::to_string(command->id())), 1u);
}

// A time-sync client may be another process: whatever it sends is decoded in
// place, and a frame that is not a time-stamp request ends the client without
// the pool freeing the blocks that point into its bytes.
TEST_F(RawClientTest, AFrameOtherThanATimeStampEndsTheTimesyncClientAndFreesNothingOfIt) {
  pris::device_t* device = service->devices;
  // Connects to the device's separate time-sync URL, which is read from the service's own entry.
  // No device connect is needed on this connection.
  RawClient timesync(service, device->timesync_url, TRANSPORT_MODE_PRP_TIMESYNC);
  ASSERT_TRUE(timesync.ok());
  static const uint8_t kData[16] = {1, 2, 3};
  prp_message_t package;
  prp_init_message(&package);
  package.operation = PRP_OPERATION_ENUM_STREAM_PACKAGE;
  package.kind = PRP_STREAM_ENUM_CUSTOM;
  package.payload.stream.custom.data = kData;
  package.payload.stream.custom.data_length = sizeof kData;
  std::vector<uint8_t> frame(4096);
  size_t size = 0;
  kavri_test::LogRecorder codec_log;
  // This connection takes encoded frames, not records with pointers, so the package is serialised
  // first. Only the bytes written, given by size, are sent, not the whole buffer.
  ASSERT_EQ(prp_serialize(&package, frame.size(), frame.data(), &size, codec_log.setup()), PRP_ERROR_NO_ERROR);
  ASSERT_TRUE(timesync.send(frame.data(), size));
  EXPECT_TRUE(timesync.ended());
  EXPECT_EQ(recorder.count("Non-timesync request received from timesync client " + std::to_string(timesync.id())),
            1u);
}

TEST_F(RawClientTest, ASecondCommandClientNamingTakenSubscriptionIsRefusedAndTheFirstGoesOn) {
  ASSERT_EQ(device_connect(*command, subscription->id()), PRP_ERROR_ENUM_NO_ERROR);
  RawClient second(service, "prp-embedded://" + id, TRANSPORT_MODE_PRP_COMMAND);
  ASSERT_TRUE(second.ok());
  // A subscription client belongs to one command client. Naming it a second time fails the second
  // handshake but leaves the second connection open.
  EXPECT_EQ(device_connect(second, subscription->id()), PRP_ERROR_ENUM_CONNECTION_FAILED);
  prp_message_t request = property_get_request(7);
  prp_message_t response;
  ASSERT_TRUE(second.send_record(&request));
  ASSERT_TRUE(second.receive(&response));
  EXPECT_EQ(response.result, PRP_ERROR_ENUM_OPERATION_FAILED);  // still before its handshake
  // The same request goes out over the first connection and succeeds, so the failed attempt did
  // not break the existing pair.
  ASSERT_TRUE(command->send_record(&request));
  ASSERT_TRUE(command->receive(&response));
  EXPECT_EQ(response.result, PRP_ERROR_ENUM_NO_ERROR);
}

TEST_F(RawClientTest, AnExhaustedPoolDropsTheRequestAndKeepsNoRecord) {
  ASSERT_EQ(device_connect(*command, subscription->id()), PRP_ERROR_ENUM_NO_ERROR);
  pris::device_t* device = service->devices;
  // Keeps the entries taken from the pool so they can all be returned later. The loop below
  // empties the pool, leaving none for an incoming request.
  std::vector<pris::client_message_t> taken;
  pris::client_message_t entry;
  while (pris::message_pool_acquire_client_message(&device->pool, &entry)) taken.push_back(entry);
  // The request's message lives only until its request ends.
  auto lent = std::make_unique<prp_message_t>(property_get_request(8));
  ASSERT_TRUE(command->send_record(lent.get()));
  pump(service);
  // At least one line is asked for, since the number of attempts in a pass is not what is being
  // tested.
  EXPECT_GE(recorder.count(quoted("Failed to allocate message (incoming_request) from message pool")), 1u);
  // Frees the message the service was lent. Had the service kept the record to try again later,
  // the next pass would read freed memory.
  lent.reset();
  for (auto& message : taken) pris::message_pool_release_client_message(&device->pool, &message);
  // Nothing kept: a later pass reads no freed message, and the client goes on.
  pump(service);
  prp_message_t request = property_get_request(10);
  prp_message_t response;
  ASSERT_TRUE(command->send_record(&request));
  ASSERT_TRUE(command->receive(&response));
  // The first answer to arrive belongs to request 10, so request 8 was dropped for good and not
  // merely put off.
  EXPECT_EQ(response.transaction_id, 10u);
}

TEST_F(RawClientTest, ARecordIsReadOnceAllItsBytesArrivedAndOneWithoutMessageEndsTheClient) {
  ASSERT_EQ(device_connect(*command, subscription->id()), PRP_ERROR_ENUM_NO_ERROR);
  prp_message_t request = property_get_request(11);
  const embedded_message_record record{&request, nullptr, nullptr};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  // A record is three pointers, 24 bytes where a pointer takes 8. After 23 of them the service
  // must keep what it has and not act on it, which the missing module call confirms; the last byte
  // then completes the record.
  ASSERT_TRUE(command->send(bytes, 23));
  pump(service);
  EXPECT_EQ(script.count("platmod_property_device_name_get"), 0u);
  ASSERT_TRUE(command->send(bytes + 23, 1));
  prp_message_t response;
  ASSERT_TRUE(command->receive(&response));
  EXPECT_EQ(response.transaction_id, 11u);

  // A complete record whose message pointer is null. There is no request to answer, so the service
  // closes the connection and the paired subscription with it.
  ASSERT_TRUE(command->send_record(nullptr));
  EXPECT_TRUE(command->ended());
  EXPECT_TRUE(subscription->ended());
}

}  // namespace

namespace {

// Requests on two threads and clock exchanges on a third, each pumping the
// service through the client's wait hook, while another client comes and goes.
TEST_F(ServiceClientTest, RequestsAndClockExchangesOnSeveralThreadsWhileAClientLeaves) {
  connect();
  constexpr int kRounds = 30;
  // Counted atomically because three threads add to it; they only count, and the one check is made
  // after they have joined.
  std::atomic<int> failures{0};
  const auto requests = [&] {
    for (int i = 0; i < kRounds; ++i) {
      std::string name;
      if (prp_client_property_get(client->client(), PRP_PROPERTY_ENUM_DEVICE_NAME, keep_name, &name) !=
              PRP_ERROR_ENUM_NO_ERROR ||
          name != "tracker name")
        ++failures;
    }
  };
  std::thread first(requests), second(requests);
  std::thread clock([&] {
    for (int i = 0; i < kRounds; ++i) {
      prp_client_timesync_data_t sample{};
      if (prp_client_timesync(client->client(), &sample) != PRP_ERROR_ENUM_NO_ERROR) ++failures;
    }
  });
  {
    // Connects while the others pump, then leaves.
    RawClient visitor(service, "prp-embedded://" + id, TRANSPORT_MODE_PRP_COMMAND);
    // The visitor is destroyed at the end of this block, before the other threads are joined, so
    // its connection can come and go in the middle of their requests.
    EXPECT_TRUE(visitor.ok());
  }
  first.join();
  second.join();
  clock.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

void keep_custom(const prp_command_response_union_t* response, void* user) {
  const auto& data = response->custom.data;
  static_cast<std::string*>(user)->assign(static_cast<const char*>(data.data), data.length);
}

TEST_F(ServiceClientTest, RequestDataIsCopiedAndEveryHandedOverMessageComesBack) {
  connect();
  script.receiver_data["platmod_command_custom_command"] = {"answer"};
  // Large enough that a shortened copy would show: the bytes the module recorded are compared with
  // all 5000.
  std::string sent(5000, 'q');
  prp_command_request_union_t request{};
  request.custom = {3, {sent.data(), sent.size()}};
  std::string answer;
  ASSERT_EQ(prp_client_command(client->client(), PRP_COMMAND_ENUM_CUSTOM, &request, keep_custom, &answer),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(answer, "answer");
  EXPECT_EQ(script.calls().back().bytes, sent);
  // More elements than a response holds: the first 32.
  script.frequencies.assign(40, 30.0f);
  std::vector<float> frequencies;
  ASSERT_EQ(prp_client_property_enumerate(client->client(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                          keep_frequency, &frequencies),
            PRP_ERROR_ENUM_NO_ERROR);
  // The script offers 40 values and the response holds 32, so the last 8 are left out and the call
  // still succeeds.
  EXPECT_EQ(frequencies.size(), 32u);
  // The client may still hold messages lent by the service, so it has to be gone before the pool
  // is counted.
  client.reset();
  // Every message the service handed over is back in the pool.
  pris::device_t* device = service->devices;
  std::vector<pris::client_message_t> all(pris::kMessagePoolSize);
  // Taking the full size of the pool works only if not a single entry is still out. One message
  // that was not returned would make the last acquire fail.
  for (auto& entry : all) ASSERT_TRUE(pris::message_pool_acquire_client_message(&device->pool, &entry));
  for (auto& entry : all) pris::message_pool_release_client_message(&device->pool, &entry);
}

}  // namespace

namespace {

TEST_F(RawClientTest, AClientTheDeviceCannotKeepIsClosed) {
  // Set only now, after SetUp has created the service and the first two clients, so it strikes the
  // allocation for the new client. It is turned off again before ended() pumps the service.
  counting.fail_after(0);
  RawClient refused(service, "prp-embedded://" + id, TRANSPORT_MODE_PRP_COMMAND);
  counting.fail_after(-1);
  // The connection is closed at the end of the pass that could not keep it:
  // the client sees it during its own handshake or right after.
  EXPECT_TRUE(!refused.ok() || refused.ended());
  EXPECT_EQ(recorder.count("Failed to create context for command client"), 1u);
}

}  // namespace

namespace {

// A device that offers every command and property of the module's tables.
class EveryOperationTest : public ServiceClientTest {
 protected:
  // Edits the report before connect(), since the device's capabilities are taken from it when the
  // service applies it.
  void SetUp() override {
    ServiceClientTest::SetUp();
    platmod_device_list_changed_data_t& change = *script.devices_at_start[0].change;
    change.commands.count = 0;
    // The numbers 0 to 22 without 12 and 13 give 21 commands. The properties below run from 0 to
    // 25, 26 in each of the two lists.
    for (uint32_t command = 0; command <= 22; ++command)
      if (command != 12 && command != 13) change.commands.values[change.commands.count++] = command;
    for (platmod_capability_list_t* list : {&change.property_get, &change.property_set}) {
      list->count = 0;
      for (uint32_t property = 0; property <= 25; ++property) list->values[list->count++] = property;
    }
    connect();
    // Removes the calls made while starting and connecting, so the first call a test finds comes
    // from its own request.
    script.clear_calls();
  }
};

struct OperationCase {
  // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
  // digits or underscores.
  const char* name;
  std::function<prp_error_enum_t(prp_client_t*)> request;
  const char* module_call;  // null: the module is not called
  // Scripted only if module_call is set; otherwise it has no effect.
  platmod_error_t module_result;
  prp_error_enum_t result;
};

class OperationTableTest : public EveryOperationTest, public ::testing::WithParamInterface<OperationCase> {
 protected:
  // Scripts the module's result, sends the row's request, and compares both the answer and the
  // call that was made. Rows without a module call demand that none was recorded.
  void check_row() {
    const OperationCase& row = GetParam();
    if (row.module_call) script.results[row.module_call] = row.module_result;
    EXPECT_EQ(row.request(client->client()), row.result);
    const auto calls = script.calls();
    if (row.module_call) {
      ASSERT_FALSE(calls.empty());
      // The first call is compared, not the last, because one request may cause several. Setting
      // the display id, for example, reads the current one first, and its row names that get.
      EXPECT_EQ(calls.front().name, row.module_call);
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
};

// The same table over frames, through the threaded service.
class ThreadedOperationTableTest : public OperationTableTest {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which already calls connect() and picks the kind of
    // service there.
    threaded = true;
    OperationTableTest::SetUp();
  }
};

TEST_P(OperationTableTest, ReachesItsModuleOperationAndAnswersWithItsResult) { check_row(); }

TEST_P(ThreadedOperationTableTest, ReachesItsModuleOperationAndAnswersWithItsResult) { check_row(); }

// Requests default to all zeros, since the table tests the route and the result, not the contents.
// The response is ignored by an empty callback.
prp_error_enum_t command(prp_client_t* c, prp_command_enum_t id, prp_command_request_union_t request = {}) {
  return prp_client_command(c, id, &request, [](const prp_command_response_union_t*, void*) {}, nullptr);
}
prp_error_enum_t get(prp_client_t* c, prp_property_enum_t id) {
  return prp_client_property_get(c, id, [](const prp_property_union_t*, void*) {}, nullptr);
}
// Sets a zeroed value; what matters to the table is which module function is reached.
prp_error_enum_t set(prp_client_t* c, prp_property_enum_t id) {
  prp_property_union_t value{};
  return prp_client_property_set(c, id, &value);
}

// Each row pairs a request with the module function it must reach. Results vary on purpose to
// cover the translation of errors: a module's connection failure becomes the driver variant of
// that error, while the plain one is left for a client that was itself dropped, as in the
// time-stamp row.
std::vector<OperationCase> operation_cases() {
  return {
        OperationCase{"CalibrationStart", [](auto c) { return command(c, PRP_COMMAND_ENUM_CALIBRATION_START); },
                      "platmod_command_calibration_start", PLATMOD_ERROR_CALIBRATION_IN_PROGRESS,
                      PRP_ERROR_ENUM_CALIBRATION_INPROGRESS},
        OperationCase{"Collect2D", [](auto c) { return command(c, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D); },
                      "platmod_command_calibration_collect_data_2d", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"Collect3D", [](auto c) { return command(c, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D); },
                      "platmod_command_calibration_collect_data_3d", PLATMOD_ERROR_INVALID_PARAMETER,
                      PRP_ERROR_ENUM_INVALID_PARAMETER},
        OperationCase{"Discard2D", [](auto c) { return command(c, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D); },
                      "platmod_command_calibration_discard_data_2d", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"Discard3D", [](auto c) { return command(c, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D); },
                      "platmod_command_calibration_discard_data_3d", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"Clear", [](auto c) { return command(c, PRP_COMMAND_ENUM_CALIBRATION_CLEAR); },
                      "platmod_command_calibration_clear", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"ComputeAndApply",
                      [](auto c) { return command(c, PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY); },
                      "platmod_command_calibration_compute_and_apply", PLATMOD_ERROR_OPERATION_FAILED,
                      PRP_ERROR_ENUM_OPERATION_FAILED},
        OperationCase{"Apply",
                      [](auto c) {
                        prp_command_request_union_t r{};
                        r.calibration_apply.data = {"x", 1};
                        return command(c, PRP_COMMAND_ENUM_CALIBRATION_APPLY, r);
                      },
                      "platmod_command_calibration_apply", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"DiagnosticImages",
                      [](auto c) { return command(c, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE); },
                      "platmod_command_diagnostic_images_retrieve", PLATMOD_ERROR_NOT_SUPPORTED,
                      PRP_ERROR_ENUM_NOT_SUPPORTED},
        OperationCase{"Logs", [](auto c) { return command(c, PRP_COMMAND_ENUM_LOGS_RETRIEVE); },
                      "platmod_command_log_files_retrieve", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"FaceIdEnrollClear", [](auto c) { return command(c, PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR); },
                      "platmod_command_face_id_enroll_clear", PLATMOD_ERROR_NOT_AVAILABLE, PRP_ERROR_ENUM_NOT_AVAILABLE},
        OperationCase{"FaceIdEnroll", [](auto c) { return command(c, PRP_COMMAND_ENUM_FACE_ID_ENROLL); },
                      "platmod_command_face_id_enroll", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"PerEyeCollect",
                      [](auto c) {
                        prp_command_request_union_t r{};
                        r.calibration_collect_data_per_eye_2d = {1, 0.5f, 0.5f};
                        return command(c, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, r);
                      },
                      "platmod_command_calibration_collect_data_per_eye_2d", PLATMOD_ERROR_NO_ERROR,
                      PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"PerEyeDiscard",
                      [](auto c) { return command(c, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D); },
                      "platmod_command_calibration_discard_data_per_eye_2d", PLATMOD_ERROR_NO_ERROR,
                      PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"PerEyeCompute",
                      [](auto c) { return command(c, PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE); },
                      "platmod_command_calibration_compute_and_apply_per_eye", PLATMOD_ERROR_CONNECTION_FAILED,
                      PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER},
        OperationCase{"ForceFrameSequence", [](auto c) { return command(c, PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE); },
                      "platmod_command_force_frame_sequence", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"SetAlgoBoxMode", [](auto c) { return command(c, PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE); },
                      "platmod_command_set_algo_box_mode", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"TimestampOnTheCommandConnectionDropsTheClient",
                      [](auto c) { return command(c, PRP_COMMAND_ENUM_TIMESTAMP_GET); }, nullptr,
                      PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_CONNECTION_FAILED},
        OperationCase{"NotificationStartSubscribesTheModule",
                      [](auto c) {
                        // No callback is given: the row only tests that starting a notification
                        // makes the module subscribe.
                        return prp_client_property_notification_start(c, PRP_PROPERTY_ENUM_DEVICE_PAUSED, nullptr,
                                                                      nullptr);
                      },
                      "platmod_property_device_paused_subscribe", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"ARefusedStreamStartAnswersTheModulesResult",
                      [](auto c) { return prp_client_stream_start(c, PRP_STREAM_ENUM_GAZE_POINT); },
                      "platmod_stream_gaze_point_subscribe", PLATMOD_ERROR_NOT_AVAILABLE,
                      PRP_ERROR_ENUM_NOT_AVAILABLE},
        OperationCase{"GetDisplayArea", [](auto c) { return get(c, PRP_PROPERTY_ENUM_DISPLAY_AREA); },
                      "platmod_property_display_area_get", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"GetTrackBox", [](auto c) { return get(c, PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE); },
                      "platmod_property_track_box_get", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"GetHardwareConfiguration",
                      [](auto c) { return get(c, PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION); },
                      "platmod_property_hardware_configuration_get", PLATMOD_ERROR_NOT_SUPPORTED,
                      PRP_ERROR_ENUM_NOT_SUPPORTED},
        OperationCase{"GetFaceIdState", [](auto c) { return get(c, PRP_PROPERTY_ENUM_FACE_ID_STATE); },
                      "platmod_property_face_id_status_get", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"GetEnabledEye", [](auto c) { return get(c, PRP_PROPERTY_ENUM_ENABLED_EYE); },
                      "platmod_property_enabled_eye_get", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"GetStimulusPoints", [](auto c) { return get(c, PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS); },
                      "platmod_property_calibration_stimulus_points_get", PLATMOD_ERROR_NO_ERROR,
                      PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"GetFaults", [](auto c) { return get(c, PRP_PROPERTY_ENUM_FAULTS); }, "platmod_property_faults_get",
                      PLATMOD_ERROR_NOT_SUPPORTED, PRP_ERROR_ENUM_NOT_SUPPORTED},
        OperationCase{"GetLensExtended", [](auto c) { return get(c, PRP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED); },
                      "platmod_property_lens_configuration_extended_get", PLATMOD_ERROR_NO_ERROR,
                      PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"GetListedWithoutAdapter", [](auto c) { return get(c, PRP_PROPERTY_ENUM_PRESENCE); }, nullptr,
                      PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NOT_SUPPORTED},
        OperationCase{"SetPaused", [](auto c) { return set(c, PRP_PROPERTY_ENUM_DEVICE_PAUSED); },
                      "platmod_property_device_paused_set", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"SetEnabledEye", [](auto c) { return set(c, PRP_PROPERTY_ENUM_ENABLED_EYE); },
                      "platmod_property_enabled_eye_set", PLATMOD_ERROR_CONNECTION_FAILED,
                      PRP_ERROR_ENUM_CONNECTION_FAILED_DRIVER},
        OperationCase{"SetDisplayIdReadsFirst", [](auto c) { return set(c, PRP_PROPERTY_ENUM_DISPLAY_ID); },
                      "platmod_property_display_id_get", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"SetRemoteCameraPath",
                      [](auto c) { return set(c, PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH); },
                      "platmod_property_remote_camera_set", PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NO_ERROR},
        OperationCase{"SetListedWithoutAdapter", [](auto c) { return set(c, PRP_PROPERTY_ENUM_CALIBRATION_ID); },
                      nullptr, PLATMOD_ERROR_NO_ERROR, PRP_ERROR_ENUM_NOT_SUPPORTED}};
}

std::string operation_name(const ::testing::TestParamInfo<OperationCase>& info) { return info.param.name; }

// Both suites take the same rows, so a row added to the table runs once with the embedded service
// and once with the threaded one.
INSTANTIATE_TEST_SUITE_P(Operations, OperationTableTest, ::testing::ValuesIn(operation_cases()), operation_name);
INSTANTIATE_TEST_SUITE_P(Operations, ThreadedOperationTableTest, ::testing::ValuesIn(operation_cases()),
                         operation_name);

}  // namespace
