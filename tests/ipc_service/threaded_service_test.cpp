// The stand-alone threaded service in this process, around the scripted
// platform module, served to the full library's PRP client in frame mode
// over its "kavri-prp://" servers: requests, streams, clock round trips,
// statistics, a misbehaving client, and several clients on threads of their
// own (this program also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "protocols/transport/src/transport.h"
#include "tests/clients/velmo/prp_client/prp_client_test_support.h"
#include "tests/ipc_service/pris_log_recorder.h"
#include "tests/ipc_service/subscription_fixture.h"
#include "tests/peers/scripted_platform_module/scripted_module.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/unique_names.h"

namespace {

using kavri_test::ClientHarness;
using kavri_test::CountingAllocator;
using kavri_test::PayloadRecorder;
using kavri_test::PrisLogRecorder;
using kavri_test::quoted;
using kavri_test::ScriptedModule;

// Records what the service reports through its statistics logger. The callbacks may run on service
// threads while a test reads, so both lists are guarded by the one mutex.
struct StatisticsCalls {
  std::mutex mutex;
  std::vector<std::string> calls;
  pris_statistics_logger_t logger{};
  StatisticsCalls() {
    // The callbacks are plain functions without captures, so they find the recorder through this
    // address; the object must stay in place while the service holds the logger.
    logger.user_data = this;
    // A connection is noted twice, by URL in calls and by key in keyed. Tests that compare the
    // whole of calls thus need not know which key was assigned.
    logger.client_connected = [](void* self, uint64_t key, const char* url, const char*) {
      add(self, std::string("connected ") + url);
      add_keyed(self, "connected " + std::to_string(key));
    };
    logger.client_disconnected = [](void* self, uint64_t key) {
      add(self, "disconnected");
      add_keyed(self, "disconnected " + std::to_string(key));
    };
    // Only the statistic's name is kept, not its value, so that tests can compare against fixed
    // lists.
    logger.client_statistic = [](void* self, uint64_t, const char* key, const char*) { add(self, key); };
    // Runtime statistics are dropped on purpose of comparison: an entry here would break the tests
    // that expect an exact list of calls.
    logger.runtime_statistic = [](void*, const char*, const char*) {};
    logger.tracker_id = [](void* self, const char* url) { add(self, std::string("tracker ") + url); };
  }
  static void add(void* self, std::string call) {
    auto* calls = static_cast<StatisticsCalls*>(self);
    std::lock_guard<std::mutex> lock(calls->mutex);
    calls->calls.push_back(std::move(call));
  }
  // "connected KEY" and "disconnected KEY", in order.
  static void add_keyed(void* self, std::string call) {
    auto* calls = static_cast<StatisticsCalls*>(self);
    std::lock_guard<std::mutex> lock(calls->mutex);
    calls->keyed.push_back(std::move(call));
  }
  // Moves the list out under the lock, which leaves it empty, so the next take returns only what
  // was reported since this one.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(calls);
  }
  // Empties keyed alone; taking one list leaves the other untouched.
  std::vector<std::string> take_keyed() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(keyed);
  }
  std::vector<std::string> keyed;
};

// One frame-mode client with a recorder on its receivers.
struct FrameClient {
  // Only prepares the configuration. The receivers have to be attached before harness.create()
  // runs, which ThreadedServiceTest::connect() does afterwards.
  explicit FrameClient(const std::string& url) : harness(url) {
    harness.config.response_timeout_ms = 10000;
    recorder.attach(harness.config);
  }
  prp_client_t* client() const { return harness.client(); }
  // Processes the subscription connection until `count` packages arrived.
  bool receive(size_t count) {
    prp_client_t* clients[] = {client()};
    // The round limit ends the loop when packages stay away; the result is then false through the
    // final comparison.
    for (int round = 0; round < 200 && recorder.received.size() < count; ++round) {
      // The result of the wait is ignored: processing runs either way, and a wait without data
      // merely uses up a round.
      prp_client_wait_subscriptions(clients, 1, 100000);
      if (prp_client_process_subscriptions(client()) != PRP_ERROR_ENUM_NO_ERROR) return false;
      // The lock covers only the published number. The recorder itself belongs to the thread that
      // calls receive(), so other threads must go through wait_delivered().
      std::lock_guard<std::mutex> lock(mutex);
      delivered = recorder.received.size();
      progressed.notify_all();
    }
    return recorder.received.size() >= count;
  }
  // For another thread: waits until `count` packages were delivered.
  bool wait_delivered(size_t count) {
    // The condition tests the stored number under the mutex, so packages delivered before this
    // call count too and no notification can be missed. After 20 seconds without them the result
    // is false.
    std::unique_lock<std::mutex> lock(mutex);
    return progressed.wait_for(lock, std::chrono::seconds(20), [&] { return delivered >= count; });
  }
  ClientHarness harness;
  PayloadRecorder recorder;
  std::mutex mutex;
  std::condition_variable progressed;
  // Copy of the recorder's size for other threads, guarded by mutex.
  size_t delivered = 0;
};

// Builds a service around a scripted device for each test and takes it down again. The module,
// allocator, log recorder and statistics are members, and TearDown destroys the service in its
// body, so they outlive it.
class ThreadedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The id becomes part of the server's URL, so it has to differ between tests that may run at
    // the same time.
    id = kavri_test::unique_name("kavri-thr-");
    auto change = std::make_shared<platmod_device_list_changed_data_t>();
    change->change = PLATMOD_DEVICE_ADDED;
    std::strcpy(change->device_id, id.c_str());
    change->capabilities_present = 1;
    // The appends rely on make_shared value-initialising the structure, so that count starts at 0;
    // these three commands leave it at 3.
    for (uint32_t command : {0u, 3u, 4u}) change->commands.values[change->commands.count++] = command;
    // The device name is entered as both readable and writable. The display area is in neither
    // list, and RequestsTravelAsFrames expects a request for it to be refused.
    for (platmod_capability_list_t* list : {&change->property_get, &change->property_set})
      list->values[list->count++] = PLATMOD_PROPERTY_DEVICE_NAME;
    change->property_enumeration.values[change->property_enumeration.count++] =
        PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY;
    change->device_information_present = 1;
    std::strcpy(change->device_information.serial_number, "serial-9");
    // The script has to be complete before the service is created, because the device can be added
    // without pris_start; LifecycleTest waits for exactly that.
    script.devices_at_start.push_back({0, change});
    script.outputs["platmod_property_device_name_get"] = "threaded tracker";
    script.frequencies = {30.0f, 90.0f};
    ASSERT_EQ(pris_internal_create(&service, script.module(), recorder.log(),
                                   {&counting, CountingAllocator::allocate, CountingAllocator::release},
                                   &statistics.logger, true, "kavri-prp://"),
              PRIS_ERROR_NO_ERROR);
    // LifecycleTest stops here, with a service that exists but was not started, and makes the
    // start calls itself.
    if (!start_at_setup) return;
    ASSERT_EQ(pris_start(service), PRIS_ERROR_NO_ERROR);
    wait_listening();
  }
  // Clients connect only after this, since the servers come up on the service's own threads after
  // pris_start has returned. A failed assertion leaves only this helper, not the test that called
  // it.
  void wait_listening() {
    ASSERT_TRUE(recorder.wait_for("Server listening for incoming connections")) << dump();
    ASSERT_TRUE(pris_is_ready_for_client_connections(service));
  }
  void TearDown() override {
    // The clients go first, while the service is still running, and only then is it stopped and
    // destroyed.
    clients.clear();
    // Null when the test has already destroyed the service itself.
    if (service) {
      EXPECT_EQ(pris_stop(service), PRIS_ERROR_NO_ERROR);
      EXPECT_EQ(pris_destroy(service), PRIS_ERROR_NO_ERROR);
    }
    // Checked after the destruction, when every block the service took from the counting allocator
    // must have been returned.
    EXPECT_EQ(counting.live(), 0u);
  }
  std::string url() const { return "kavri-prp://" + id; }
  // Joins the service's log lines for a failure message, since a timeout alone does not tell how
  // far the service got.
  std::string dump() const {
    std::string all;
    for (const auto& line : recorder.lines()) all += line.text + "\n";
    return all;
  }
  // The clients are held by pointer, so a returned reference stays valid when later calls make the
  // vector grow.
  FrameClient& connect() {
    clients.push_back(std::make_unique<FrameClient>(url()));
    // Not an ASSERT, because those can't be used in a function that returns a value; a failed
    // connection is reported and the test goes on.
    EXPECT_EQ(clients.back()->harness.create(), PRP_ERROR_ENUM_NO_ERROR);
    return *clients.back();
  }
  // Samples at once, as many as the service's pool keeps in flight.
  static constexpr int kBurst = 50;
  // The range excludes its end: emit_gaze(0, 50) sends stamps 0 to 49, and the next burst starts
  // at 50. The callers start the gaze stream first and keep each range to kBurst samples.
  void emit_gaze(int64_t from, int64_t to) {
    for (int64_t stamp = from; stamp < to; ++stamp) {
      const platmod_stream_gaze_point_t sample{stamp, 1, 0.25f, 0.75f};
      ASSERT_TRUE(script.emit<platmod_stream_gaze_point_callback_t>("platmod_stream_gaze_point_subscribe", &sample));
    }
  }

  // Read in SetUp, so a derived fixture has to change it in its constructor.
  bool start_at_setup = true;
  ScriptedModule script;
  CountingAllocator counting;
  PrisLogRecorder recorder;
  StatisticsCalls statistics;
  std::string id;
  pris_t* service = nullptr;
  std::vector<std::unique_ptr<FrameClient>> clients;
};

// These callbacks cast user back to the type the caller passed. The compiler can't check that
// through void*, so keep_name needs a std::string and the next two need their own vector types.
void keep_name(const prp_property_union_t* value, void* user) { *static_cast<std::string*>(user) = value->device_name.text; }
// Called once per element and appends, so the vector keeps the order in which the values arrive.
void keep_frequency(const prp_enumerable_property_union_t* element, void* user, int) {
  static_cast<std::vector<float>*>(user)->push_back(element->advanced_gaze_output_frequency);
}
void keep_url(const char* url, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(url); }

TEST_F(ThreadedServiceTest, TheServiceNamesItsDeviceAndItsThreads) {
  std::vector<std::string> urls;
  EXPECT_EQ(pris_enumerate_device_urls(service, keep_url, &urls), PRIS_ERROR_NO_ERROR);
  EXPECT_EQ(urls, std::vector<std::string>{url()});
  char buffer[256] = {};
  EXPECT_EQ(pris_retrieve_tracker_url(service, buffer, sizeof buffer), PRIS_ERROR_NO_ERROR);
  EXPECT_EQ(std::string(buffer), url());
  // Eight bytes can't hold the URL, whose prefix alone has 12 characters. The call still returns
  // no error: the caller learns of it only from the empty string and the log line.
  char small[8] = {};
  EXPECT_EQ(pris_retrieve_tracker_url(service, small, sizeof small), PRIS_ERROR_NO_ERROR);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(recorder.count("Failed to retrieve tracker url for android enumeration via binders"), 1u);
  // Starts at 0 so that the -1 below proves the call wrote to it.
  int fd = 0;
  EXPECT_EQ(pris_get_fd(service, "x_command_request", &fd, false), PRIS_ERROR_NO_ERROR);
  EXPECT_EQ(fd, -1);  // no server hands descriptors out here
  // No client connected in this test, so the tracker's URL is the only report.
  EXPECT_EQ(statistics.take(), std::vector<std::string>{"tracker " + url()});
  for (const char* line : {"Device manager thread started", "Command processing thread started",
                           "Send command thread started", "Send subscription thread started",
                           "Send timesync thread started", "Process client thread started"}) {
    // The threads start in their own time, so the line is awaited before it is counted; a count of
    // 1 then shows that none was started twice.
    EXPECT_TRUE(recorder.wait_for(quoted(line))) << line;  // each thread says so when it runs
    EXPECT_EQ(recorder.count(quoted(line)), 1u) << line;
  }
  // Taken down here rather than in TearDown so that the log can be read afterwards. The shutdown
  // lines are counted without waiting, so they have to be written by the time these calls return.
  EXPECT_EQ(pris_stop(service), PRIS_ERROR_NO_ERROR);
  EXPECT_EQ(pris_destroy(service), PRIS_ERROR_NO_ERROR);
  // Keeps TearDown from stopping and destroying the service a second time.
  service = nullptr;
  for (const char* line : {"Device manager thread shutting down", "Command processing thread shutting down",
                           "Send command thread shutting down", "Send subscription thread shutting down",
                           "Send timesync thread shutting down"})
    EXPECT_EQ(recorder.count(quoted(line)), 1u) << line;
}

TEST_F(ThreadedServiceTest, RequestsTravelAsFrames) {
  FrameClient& client = connect();
  // The serial number set in SetUp has come through the module and the service into the client's
  // connect response.
  EXPECT_STREQ(client.harness.connected.response.device_info.serial_number, "serial-9");
  std::string name;
  ASSERT_EQ(prp_client_property_get(client.client(), PRP_PROPERTY_ENUM_DEVICE_NAME, keep_name, &name),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(name, "threaded tracker");
  prp_property_union_t value{};
  std::strcpy(value.device_name.text, "renamed");
  EXPECT_EQ(prp_client_property_set(client.client(), PRP_PROPERTY_ENUM_DEVICE_NAME, &value), PRP_ERROR_ENUM_NO_ERROR);
  // Looks at the module's latest call, so it has to stay ahead of the next request.
  EXPECT_EQ(script.calls().back().bytes, "renamed");
  std::vector<float> frequencies;
  ASSERT_EQ(prp_client_property_enumerate(client.client(), PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                          keep_frequency, &frequencies),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(frequencies, (std::vector<float>{30.0f, 90.0f}));
  EXPECT_EQ(prp_client_property_get(client.client(), PRP_PROPERTY_ENUM_DISPLAY_AREA, keep_name, &name),
            PRP_ERROR_ENUM_NOT_SUPPORTED);
  EXPECT_EQ(prp_client_command(client.client(), PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr),
            PRP_ERROR_ENUM_NO_ERROR);
  prp_client_timesync_data_t clock{};
  EXPECT_EQ(prp_client_timesync(client.client(), &clock), PRP_ERROR_ENUM_NO_ERROR);
  // The list must match entry for entry. The refused display area request and the clock round trip
  // add nothing to it, while each of the other requests adds one name.
  const auto calls = statistics.take();
  const std::vector<std::string> expected{"tracker " + url(), "connected " + url(), "velmo.usages.client.connected",
                                          "velmo.usages.client.get_device_name",
                                          "velmo.usages.client.set_device_name",
                                          "velmo.usages.client.enumerate_output_frequency",
                                          "velmo.usages.client.calibration_start"};
  EXPECT_EQ(calls, expected);
}

TEST_F(ThreadedServiceTest, OneFramePerPackageReachesEverySubscriberInOrder) {
  FrameClient& first = connect();
  FrameClient& second = connect();
  for (FrameClient* client : {&first, &second})
    ASSERT_EQ(prp_client_stream_start(client->client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  // More packages than the service's pool holds, in bursts it can hold.
  constexpr int kPackages = 300;
  // Six bursts of 50 make 300. The total has to be a multiple of kBurst, or the last burst would
  // send more than kPackages.
  for (int from = 0; from < kPackages; from += kBurst) {
    emit_gaze(from, from + kBurst);
    // Both clients must have the burst before the next one is sent, which frees the pool. The
    // argument is the running total: 50 after the first burst, 100 after the second.
    for (FrameClient* client : {&first, &second}) ASSERT_TRUE(client->receive(from + kBurst));
  }
  for (FrameClient* client : {&first, &second}) {
    for (int i = 0; i < kPackages; ++i) {
      ASSERT_EQ(client->recorder.received[i].kind, PRP_STREAM_ENUM_GAZE_POINT);
      // Stamps were sent counting from 0, so each package's index must equal its timestamp; a loss
      // or a swap shifts the rest.
      EXPECT_EQ(client->recorder.received[i].payload.stream.gaze_point.timestamp, i);
    }
  }
}

TEST_F(ThreadedServiceTest, AClientSendingGarbageIsDroppedAndTheOthersGoOn) {
  FrameClient& good = connect();
  // Words of 64 bits give the storage its alignment, and the extra one covers the division's
  // remainder: a size of 20 would give 3 words, or 24 bytes. It has to outlive the connection
  // placed in it.
  std::array<uint64_t, TRANSPORT_CLIENT_STORAGE_SIZE / 8 + 1> storage{};
  transport_client_t* raw = nullptr;
  ASSERT_EQ(transport_client_create(&raw, url().c_str(), TRANSPORT_MODE_PRP_COMMAND, 5000000, nullptr, nullptr,
                                    nullptr, nullptr, storage.data(), sizeof storage, logging_setup{}),
            TRANSPORT_ERROR_NO_ERROR);
  std::vector<uint8_t> garbage(64, 0xab);
  // The send succeeds, as the transport carries any bytes; the rejection happens in the service
  // and is awaited in its log.
  ASSERT_EQ(transport_client_send(raw, garbage.data(), garbage.size(), 1000000), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_TRUE(recorder.wait_for("Error occured while trying to deserialize data received from client"));
  // The service closes the connection: the client reads its end.
  transport_wait_object_t* objects[] = {transport_client_get_wait_object(raw)};
  // The wait also ends successfully when the peer closes, so only the failing receive after it
  // tells a closed connection from arriving data.
  EXPECT_EQ(transport_wait(objects, 1, 10000000, nullptr), TRANSPORT_ERROR_NO_ERROR);
  EXPECT_NE(transport_client_receive(raw, [](const void*, unsigned long, void*) { return true; }, nullptr),
            TRANSPORT_ERROR_NO_ERROR);
  transport_client_destroy(raw);
  std::string name;
  // This client was connected before the garbage was sent, so its answer shows that the
  // established connection survived.
  EXPECT_EQ(prp_client_property_get(good.client(), PRP_PROPERTY_ENUM_DEVICE_NAME, keep_name, &name),
            PRP_ERROR_ENUM_NO_ERROR);
}

TEST_F(ThreadedServiceTest, FourClientThreadsRequestAndReceiveTogether) {
  constexpr int kClients = 4;
  constexpr int kPackages = 200;
  std::vector<FrameClient*> all;
  // All clients are created before the first thread starts, so the fixture's vector is not changed
  // while the threads run.
  for (int i = 0; i < kClients; ++i) all.push_back(&connect());
  std::latch subscribed(kClients);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // The pointer is captured by value, because the loop variable changes with each pass; the rest
  // is captured by reference and outlives the threads, which are joined below.
  for (FrameClient* client : all)
    threads.emplace_back([&, client] {
      if (prp_client_stream_start(client->client(), PRP_STREAM_ENUM_GAZE_POINT) != PRP_ERROR_ENUM_NO_ERROR) ++failures;
      // Counts down even when the start failed, so that the wait below can't hang; the failure is
      // reported through the counter.
      subscribed.count_down();
      for (int round = 0; round < 20; ++round) {
        std::string name;
        if (prp_client_property_get(client->client(), PRP_PROPERTY_ENUM_DEVICE_NAME, keep_name, &name) !=
            PRP_ERROR_ENUM_NO_ERROR)
          ++failures;
        prp_client_timesync_data_t clock{};
        if (prp_client_timesync(client->client(), &clock) != PRP_ERROR_ENUM_NO_ERROR) ++failures;
      }
      // Packages are processed only from here on, after the 20 rounds of requests. Until then the
      // first burst waits in the connection, and no further one is sent.
      if (!client->receive(kPackages)) ++failures;
    });
  // Samples flow once every client subscribed, while the requests go on.
  subscribed.wait();
  for (int from = 0; from < kPackages; from += kBurst) {
    emit_gaze(from, from + kBurst);
    // Uses the published number, since the recorder is in use on the client's thread. Holding back
    // the next burst until all four have this one keeps at most kBurst samples in flight.
    for (FrameClient* client : all) EXPECT_TRUE(client->wait_delivered(from + kBurst));
  }
  // From here on the recorders can be read without a lock, as no thread is left that writes to
  // them.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (FrameClient* client : all) {
    // receive() is content with more than it asked for, so the exact size is checked here to catch
    // duplicates.
    ASSERT_EQ(client->recorder.received.size(), static_cast<size_t>(kPackages));
    for (int i = 0; i < kPackages; ++i)
      EXPECT_EQ(client->recorder.received[i].payload.stream.gaze_point.timestamp, i);
  }
}

}  // namespace

namespace {

// A client that finished its handshake and then sent bytes no frame starts
// with: its command handle's disconnection is reported under the key its
// connection was. A command connection that never paired takes the first
// command slot, so that the client's command and subscription keys differ.
TEST_F(ThreadedServiceTest, AMisbehavingClientIsReportedDisconnectedUnderItsConnectKey) {
  std::array<uint64_t, TRANSPORT_CLIENT_STORAGE_SIZE / 8 + 1> storage{};
  transport_client_t* unpaired = nullptr;
  ASSERT_EQ(transport_client_create(&unpaired, url().c_str(), TRANSPORT_MODE_PRP_COMMAND, 5000000, nullptr, nullptr,
                                    nullptr, nullptr, storage.data(), sizeof storage, logging_setup{}),
            TRANSPORT_ERROR_NO_ERROR);
  FrameClient& client = connect();
  // Only the paired client is expected here: the lone command connection is not reported as
  // connected. Taking the list also clears it for the disconnections.
  const std::vector<std::string> connected = statistics.take_keyed();
  ASSERT_EQ(connected.size(), 1u);
  // Cuts off the prefix, so "connected 12" would give "12".
  const std::string key = connected[0].substr(std::strlen("connected "));
  std::vector<uint8_t> garbage(64, 0xab);
  // Sent over the client's own command connection, past the client library, so that the service
  // sees a client it knows misbehave.
  ASSERT_EQ(transport_client_send(client.client()->command_connection, garbage.data(), garbage.size(), 1000000),
            TRANSPORT_ERROR_NO_ERROR);
  // The subscription side goes last, after the command side was reported.
  ASSERT_TRUE(recorder.wait_for("without matching command client now queued for destruction")) << dump();
  const std::vector<std::string> disconnected = statistics.take_keyed();
  EXPECT_EQ(std::count(disconnected.begin(), disconnected.end(), "disconnected " + key), 1) << key;
  EXPECT_EQ(disconnected.size(), 2u);  // and its subscription client's, under its own key
  // Kept open until the disconnections were counted, so that its own is not among the two. It also
  // has to go before its storage does.
  transport_client_destroy(unpaired);
}

// Start, stop and descriptor calls in sequences a caller may make; each
// either works or is refused, and afterwards a client is served and the
// service is torn down with every thread joined (also under the sanitizers).
enum class Call { start, stop, restart, release };

// Each call is paired with the result it must return. The name becomes part of the test's name, so
// it must be unique and consist of letters, digits and underscores.
struct LifecycleCase {
  const char* name;
  std::vector<std::pair<Call, pris_error_t>> calls;
};

// GoogleTest finds this by argument type, which is why it is in the same namespace as the
// structure; failures then show the name instead of raw bytes.
void PrintTo(const LifecycleCase& sequence, std::ostream* out) { *out << sequence.name; }

class LifecycleTest : public ThreadedServiceTest, public ::testing::WithParamInterface<LifecycleCase> {
 protected:
  // The constructor runs before SetUp, so the flag is set by the time it is read.
  LifecycleTest() { start_at_setup = false; }
};

TEST_P(LifecycleTest, EndsWithAClientServed) {
  // The device manager thread adds the device: the calls meet it.
  ASSERT_TRUE(recorder.wait_for("Device '" + id + "' added")) << dump();
  // Every sequence has to leave the service started, because the steps after the loop wait for its
  // servers and connect a client. A refused start at the end is fine when an earlier one still
  // holds.
  for (const auto& [call, expected] : GetParam().calls) {
    int fd = 0;
    switch (call) {
      case Call::start:
        EXPECT_EQ(pris_start(service), expected);
        break;
      case Call::stop:
        EXPECT_EQ(pris_stop(service), expected);
        break;
      case Call::restart:
        EXPECT_EQ(pris_get_fd(service, "device_command_request", &fd, true), expected);
        // The call succeeds yet hands out no descriptor; fd was 0 before, so the -1 comes from the
        // call.
        EXPECT_EQ(fd, -1);
        break;
      case Call::release:
        // The service never handed out 7, yet releasing it is accepted, and so is releasing it
        // again.
        EXPECT_EQ(pris_release_fd(service, 7), expected);
        break;
    }
  }
  wait_listening();
  FrameClient& client = connect();
  std::string name;
  EXPECT_EQ(prp_client_property_get(client.client(), PRP_PROPERTY_ENUM_DEVICE_NAME, keep_name, &name),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(name, "threaded tracker");
}

constexpr pris_error_t kDone = PRIS_ERROR_NO_ERROR;
// The answer to starting a service that is already started, also when a restart call came in
// between.
constexpr pris_error_t kRefused = PRIS_ERROR_INVALID_PARAMETER;

// Together the cases fix these rules: stopping is accepted at any time, even twice or before a
// start; a second start is refused until a stop; and a restart call before the first start does
// not count as one. The last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, LifecycleTest,
    ::testing::Values(
        LifecycleCase{"StartStopStopStart",
                      {{Call::start, kDone}, {Call::stop, kDone}, {Call::stop, kDone}, {Call::start, kDone}}},
        LifecycleCase{"RestartBeforeStartThenStart", {{Call::restart, kDone}, {Call::start, kDone}}},
        LifecycleCase{"StartStart", {{Call::start, kDone}, {Call::start, kRefused}}},
        LifecycleCase{"StopBeforeStart", {{Call::stop, kDone}, {Call::start, kDone}}},
        LifecycleCase{"RestartWhileStartedThenStartAgain",
                      {{Call::start, kDone}, {Call::restart, kDone}, {Call::start, kRefused}}},
        LifecycleCase{"ReleaseTwice", {{Call::start, kDone}, {Call::release, kDone}, {Call::release, kDone}}}),
    [](const ::testing::TestParamInfo<LifecycleCase>& info) { return std::string(info.param.name); });

}  // namespace
