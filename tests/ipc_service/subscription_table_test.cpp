// Who receives what: the device's subscription table driven by PRP clients
// (module calls of first and last subscribers, refusals, one subscriber per
// package in process), notifications through the property cache, the field
// of use, departures, and messages a client keeps past a processing call.
#include <gtest/gtest.h>

#include <chrono>

#include "platform_runtimes/common/ipc_service/src/device_callbacks.h"
#include "platform_runtimes/common/ipc_service/src/device_subscriptions.h"
#include "tests/ipc_service/subscription_fixture.h"

namespace {

using kavri_test::quoted;
using kavri_test::Received;
using kavri_test::Subscriber;
using kavri_test::SubscriptionFixture;

// The scripted module files a call and the callback it was given under one name, so this string
// serves both to count subscriptions and to emit samples.
constexpr char kGazeSubscribe[] = "platmod_stream_gaze_point_subscribe";

class SubscriptionTableTest : public SubscriptionFixture {
 protected:
  // Only the stamp differs between samples, so tests tell packages apart by it. The emission goes
  // through the callback the service gave the module when it subscribed, so a gaze subscription
  // has to be in force on the module's side.
  void emit_gaze(int64_t stamp) {
    const platmod_stream_gaze_point_t sample{stamp, 1, 0.5f, 0.5f};
    EXPECT_TRUE(script.emit<platmod_stream_gaze_point_callback_t>(kGazeSubscribe, &sample));
  }
  // Keeps the order of arrival. Notifications and compound streams number their kinds from other
  // enumerations, so `what` has to be tested along with `kind`.
  static std::vector<int64_t> gaze_stamps(const Subscriber& subscriber) {
    std::vector<int64_t> stamps;
    for (const Received& r : subscriber.recorder.received)
      if (r.what == 's' && r.kind == PRP_STREAM_ENUM_GAZE_POINT) stamps.push_back(r.payload.stream.gaze_point.timestamp);
    return stamps;
  }
};

// Follows one stream through its whole life with two clients. The module is called when the table
// gets its first gaze entry and when it loses the last one; what happens in between only changes
// the table.
TEST_F(SubscriptionTableTest, FirstAndLastSubscribersCallTheModuleOthersDoNot) {
  Subscriber& a = connect();
  Subscriber& b = connect();
  EXPECT_EQ(prp_client_stream_start(a.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  // A second start by the same client is refused. Neither it nor b's start reaches the module,
  // hence the single subscribe call counted below.
  EXPECT_EQ(prp_client_stream_start(a.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_ALREADY_SUBSCRIBED);
  EXPECT_EQ(prp_client_stream_start(b.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(script.count(kGazeSubscribe), 1u);
  EXPECT_EQ(recorder.count(quoted("Device subscribed to PRP_STREAM_ENUM_GAZE_POINT")), 1u);

  // In process a package goes to one client: the first entry's.
  emit_gaze(1);
  deliver();
  EXPECT_EQ(gaze_stamps(a), (std::vector<int64_t>{1}));
  EXPECT_TRUE(gaze_stamps(b).empty());
  EXPECT_EQ(recorder.count(quoted("Embedded streams (PRP_STREAM_ENUM_GAZE_POINT) only supports 1 subscriber, "
                                  "dropping package")),
            1u);

  // b's entry remains, so the module keeps its subscription. With a's entry gone b's is the first,
  // and the package with stamp 2 now goes to b.
  EXPECT_EQ(prp_client_stream_stop(a.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(script.count("platmod_stream_gaze_point_unsubscribe"), 0u);
  emit_gaze(2);
  deliver();
  EXPECT_EQ(gaze_stamps(b), (std::vector<int64_t>{2}));
  EXPECT_EQ(prp_client_stream_stop(b.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(script.count("platmod_stream_gaze_point_unsubscribe"), 1u);
  EXPECT_EQ(prp_client_stream_stop(b.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NOT_SUBSCRIBED);
  // Nobody subscribed: what is still queued goes back to the pool.
  const platmod_stream_gaze_point_t late{3, 1, 0, 0};
  // The module has been unsubscribed by now, so the service's own callback is called directly,
  // with the device as its context, to queue a package that has no receiver.
  pris::gaze_point_callback(&late, device());
  deliver();
  // One package for a and one for b, as before the late one. That its message came back to the
  // pool is checked by TearDown.
  EXPECT_EQ(a.recorder.received.size() + b.recorder.received.size(), 2u);
}

// A start can fail because the module does not know the stream, because the stream needs another
// call, or because the module reports an error. In each case the table has to stay empty, or the
// client would hold a subscription it was told it does not have.
TEST_F(SubscriptionTableTest, RefusedStartsLeaveNoEntry) {
  Subscriber& a = connect();
  EXPECT_EQ(prp_client_stream_start(a.client(), static_cast<prp_stream_enum_t>(12)), PRP_ERROR_ENUM_NOT_SUPPORTED);
  EXPECT_EQ(recorder.count("Failed to subscribe to "), 1u);
  EXPECT_EQ(recorder.count("with error PLATMOD_ERROR_NOT_SUPPORTED"), 1u);
  // Custom and algorithm-debug packages have starts of their own.
  EXPECT_EQ(prp_client_stream_start(a.client(), PRP_STREAM_ENUM_CUSTOM), PRP_ERROR_ENUM_INTERNAL);
  EXPECT_EQ(prp_client_stream_start(a.client(), PRP_STREAM_ENUM_ALGO_DEBUG), PRP_ERROR_ENUM_INTERNAL);
  // Makes the module's subscribe call return this error; the client gets the matching code of its
  // own API instead of a general one.
  script.results["platmod_stream_head_pose_subscribe"] = PLATMOD_ERROR_NOT_AVAILABLE;
  EXPECT_EQ(prp_client_stream_start(a.client(), PRP_STREAM_ENUM_HEADPOSE), PRP_ERROR_ENUM_NOT_AVAILABLE);
  EXPECT_EQ(device()->subscription_count, 0);
  EXPECT_EQ(prp_client_custom_stream_stop(a.client(), 5), PRP_ERROR_ENUM_NOT_SUBSCRIBED);
}

// The number 5 is used twice, as a custom stream of one client and as an algorithm-debug stream of
// the other. A match by number alone would hand a package to the wrong client, so type and id both
// have to agree.
TEST_F(SubscriptionTableTest, CustomPackagesGoByTheirIdNotToStreamOne) {
  Subscriber& five = connect();
  Subscriber& six = connect();
  ASSERT_EQ(prp_client_custom_stream_start(five.client(), 5), PRP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(prp_client_custom_stream_start(six.client(), 6), PRP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(prp_client_algo_debug_stream_start(six.client(), 5), PRP_ERROR_ENUM_NO_ERROR);
  const platmod_stream_custom_t custom{5, 1, "c"};
  // Streams with ids are filed by the module under the name plus ":id", one callback for each id.
  EXPECT_TRUE(script.emit<platmod_stream_custom_callback_t>("platmod_stream_custom_subscribe:5", &custom));
  const platmod_stream_algo_debug_t debug{5, 1, "d"};
  EXPECT_TRUE(script.emit<platmod_stream_algo_debug_callback_t>("platmod_stream_algo_debug_subscribe:5", &debug));
  deliver();
  ASSERT_EQ(five.recorder.received.size(), 1u);
  EXPECT_EQ(five.recorder.received[0].kind, PRP_STREAM_ENUM_CUSTOM);
  ASSERT_EQ(six.recorder.received.size(), 1u);
  EXPECT_EQ(six.recorder.received[0].kind, PRP_STREAM_ENUM_ALGO_DEBUG);
}

TEST_F(SubscriptionTableTest, TheTableHoldsSeventySevenEntriesPerClientSlot) {
  Subscriber& a = connect();
  pris::device_t* d = device();
  // Filled by hand up to one below capacity.
  for (int i = 0; i < pris::kSubscriptionCapacity - 1; ++i)
    d->subscriptions[i] = {pris_handle_t{0x7ff} << 32, pris::SUBSCRIPTION_TYPE_CUSTOM_STREAM, static_cast<uint32_t>(i)};
  // Entries written straight into the array bypass the start call, so the count has to be set too.
  // One place is left: the gaze start takes index capacity - 1, and the head pose start finds
  // none.
  d->subscription_count = pris::kSubscriptionCapacity - 1;
  EXPECT_EQ(prp_client_stream_start(a.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(prp_client_stream_start(a.client(), PRP_STREAM_ENUM_HEADPOSE), PRP_ERROR_ENUM_TOO_MANY_SUBSCRIBERS);
  EXPECT_EQ(recorder.level_of("Failed to subscribe to stream/property, too many subscribers"), PRIS_LOG_LEVEL_ERROR);
  // The gaze entry was appended last, at count - 1. Moving it to index 0 and cutting the count to
  // 1 drops the made-up entries, so TearDown deals only with a subscription the module knows.
  d->subscriptions[0] = d->subscriptions[d->subscription_count - 1];  // the gaze entry stays
  d->subscription_count = 1;
}

// Eighty different ids make eighty entries for one client. A departure that handled no more than
// 77 of them would leave three behind, with their module subscriptions still running.
TEST_F(SubscriptionTableTest, EveryEntryOfALeavingClientGoesAlsoBeyondSeventySeven) {
  Subscriber& a = connect();
  for (uint32_t id = 0; id < 80; ++id) ASSERT_EQ(prp_client_custom_stream_start(a.client(), id), PRP_ERROR_ENUM_NO_ERROR);
  // This ends the client's side only; the service takes notice in the command pump that follows,
  // so the counts are checked after it.
  a.harness.destroy();
  pump(service);
  // The name without an id covers the calls for all ids, one for each entry.
  EXPECT_EQ(script.count("platmod_stream_custom_unsubscribe"), 80u);
  EXPECT_EQ(device()->subscription_count, 0);
}

// Receives the value that a start hands over directly, apart from the recorder's notifications.
// Callers preset their int to -1, so a callback that never ran cannot be mistaken for 0 or 1.
void keep_paused(const prp_property_union_t* value, void* user) { *static_cast<int*>(user) = value->device_paused; }

TEST_F(SubscriptionTableTest, NotificationsPassTheCacheAndTheLastStopEmptiesIt) {
  Subscriber& a = connect();
  // The four bytes the module writes as its current value, 1 in little-endian order. The explicit
  // length is needed because the string would otherwise end at the first zero byte.
  script.outputs["platmod_property_device_paused_subscribe"] = std::string("\x01\0\0\0", 4);
  int paused = -1;
  ASSERT_EQ(prp_client_property_notification_start(a.client(), PRP_PROPERTY_ENUM_DEVICE_PAUSED, keep_paused, &paused),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(paused, 1);  // the module's current value
  // After the initial 1, the first 0 is a change and the second is not. The two messages received
  // are these; the initial value came through `keep_paused` and added none.
  for (platmod_bool_t value : {0u, 0u})
    EXPECT_TRUE(script.emit<platmod_bool_callback_t>("platmod_property_device_paused_subscribe", value));
  deliver();
  ASSERT_EQ(a.recorder.received.size(), 2u);  // an equal value too
  EXPECT_FALSE(a.recorder.received[1].payload.property.device_paused);

  ASSERT_EQ(prp_client_property_notification_stop(a.client(), PRP_PROPERTY_ENUM_DEVICE_PAUSED),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(script.count("platmod_property_device_paused_unsubscribe"), 1u);
  // Once unsubscribed the module reports no more changes, so a value left in the cache could go
  // stale and be given to the next subscriber.
  EXPECT_FALSE(pris::property_cache_get_initialized(&device()->property_cache, PRP_PROPERTY_ENUM_DEVICE_PAUSED));
  // The next start reads the module again.
  script.outputs["platmod_property_device_paused_subscribe"] = std::string(4, '\0');
  ASSERT_EQ(prp_client_property_notification_start(a.client(), PRP_PROPERTY_ENUM_DEVICE_PAUSED, keep_paused, &paused),
            PRP_ERROR_ENUM_NO_ERROR);
  // The second call proves that the value came from the module: the cache last held 0 as well, so
  // the value alone would not show it.
  EXPECT_EQ(script.count("platmod_property_device_paused_subscribe"), 2u);
  EXPECT_EQ(paused, 0);
  deliver();
  EXPECT_EQ(a.recorder.received.size(), 2u);
}

// Unlike an error that is passed on to the client, this result lets the start go on until it looks
// for the initial value. No output is scripted, so none is found, and the entry has to be taken
// out again.
TEST_F(SubscriptionTableTest, AStartWithoutAValueFromTheModuleFails) {
  Subscriber& a = connect();
  // A module that never reports the current value of its property.
  script.results["platmod_property_device_paused_subscribe"] = PLATMOD_ERROR_ALREADY_SUBSCRIBED;
  EXPECT_EQ(prp_client_property_notification_start(a.client(), PRP_PROPERTY_ENUM_DEVICE_PAUSED, nullptr, nullptr),
            PRP_ERROR_ENUM_INTERNAL);
  EXPECT_EQ(recorder.level_of("failed to retrieve initial notification value PRP_PROPERTY_ENUM_DEVICE_PAUSED"),
            PRIS_LOG_LEVEL_ERROR);
  EXPECT_EQ(device()->subscription_count, 0);
}

void keep_use(const prp_property_union_t* value, void* user) { *static_cast<int*>(user) = value->field_of_use; }

TEST_F(SubscriptionTableTest, FieldOfUseChangesReachItsSubscribers) {
  Subscriber& a = connect(PRP_FIELD_OF_USE_STORE_OR_TRANSFER_FALSE);
  int use = -1;
  // Nothing is scripted for this property: its value comes from what clients declare when they
  // connect, here a's own.
  ASSERT_EQ(prp_client_property_notification_start(a.client(), PRP_PROPERTY_ENUM_FIELD_OF_USE, keep_use, &use),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(use, PRP_FIELD_OF_USE_STORE_OR_TRANSFER_FALSE);
  connect(PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE);  // larger: a change
  connect(PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE);  // equal: nothing
  deliver();
  std::vector<uint32_t> uses;
  for (const Received& r : a.recorder.received) uses.push_back(r.payload.property.field_of_use);
  // The subscription queued the current value, the second client its change.
  EXPECT_EQ(uses, (std::vector<uint32_t>{PRP_FIELD_OF_USE_STORE_OR_TRANSFER_FALSE, PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE}));
}

TEST_F(SubscriptionTableTest, ALeavingClientLosesItsSubscriptionsAndTheCalibrationItOwned) {
  // SetUp's record lists commands 3 and 4. Resetting the count makes the loop overwrite it from
  // the start, giving 0, 3, 4.
  script.devices_at_start[0].change->commands.count = 0;
  for (uint32_t command : {0u, 3u, 4u}) {
    auto& commands = script.devices_at_start[0].change->commands;
    commands.values[commands.count++] = command;
  }
  // The device list was read at start: report the device again with calibration commands.
  auto& change = *script.devices_at_start[0].change;
  // The same record is reported as removed and then as added, in that order, so the device is set
  // up anew with the longer list. Clients connect only after the pump, and the unchanged id keeps
  // their URL valid.
  change.change = PLATMOD_DEVICE_REMOVED;
  script.report_change(0, change);
  change.change = PLATMOD_DEVICE_ADDED;
  script.report_change(0, change);
  pump(service);

  Subscriber& owner = connect();
  Subscriber& other = connect();
  ASSERT_EQ(prp_client_stream_start(owner.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  ASSERT_EQ(prp_client_command(owner.client(), PRP_COMMAND_ENUM_CALIBRATION_START, nullptr, nullptr, nullptr),
            PRP_ERROR_ENUM_NO_ERROR);
  // The other client leaves first, to show that a departure stops the calibration only if the
  // leaving client started it.
  other.harness.destroy();
  pump(service);
  EXPECT_EQ(script.count("platmod_command_calibration_stop"), 0u);  // not the owner
  owner.harness.destroy();
  pump(service);
  EXPECT_EQ(script.count("platmod_stream_gaze_point_unsubscribe"), 1u);
  EXPECT_EQ(script.count("platmod_command_calibration_stop"), 1u);
  EXPECT_EQ(device()->subscription_count, 0);
}

TEST_F(SubscriptionTableTest, AClientWhosePackageCannotBeSentIsDropped) {
  Subscriber& a = connect();
  ASSERT_EQ(prp_client_stream_start(a.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  a.harness.destroy();  // the service has not seen it leave yet
  emit_gaze(1);
  // Only the subscription pump runs here. A command pump first would process the departure, and no
  // send to the closed connection would be tried.
  pris_embedded_manually_process_subscriptions(service);
  EXPECT_EQ(recorder.count("Connection failed (client "), 1u);
  // Checked before the next command pump, so the failed send itself must have returned the
  // message.
  expect_pool_full();
  pump(service);
  // Dropping the client after the failed send and processing its departure must together
  // unsubscribe once, not twice.
  EXPECT_EQ(script.count("platmod_stream_gaze_point_unsubscribe"), 1u);
}

// Spends the client's delivery budget on its first package.
struct SlowFirst {
  kavri_test::PayloadRecorder recorder;
  // Limits the delay to the first package; later ones are only recorded.
  bool spent = false;
  static void stream(prp_stream_enum_t kind, const prp_stream_union_t* payload, void* user) {
    auto* self = static_cast<SlowFirst*>(user);
    kavri_test::PayloadRecorder::stream(kind, payload, &self->recorder);
    if (self->spent) return;
    self->spent = true;
    // The receiver runs inside the client's processing call, so this time counts against that
    // call. The test relies on 210 ms being enough to end it after one package.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(210);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
};

TEST_F(SubscriptionTableTest, PackagesAClientKeepsForItsNextCallArriveIntact) {
  Subscriber& a = connect();
  SlowFirst slow;
  a.harness.config.stream_receiver = SlowFirst::stream;
  a.harness.config.stream_user_data = &slow;
  // connect() has already created a client with the usual recorder, so it is created again to take
  // up the changed receiver.
  a.harness.destroy();
  ASSERT_EQ(a.harness.create(), PRP_ERROR_ENUM_NO_ERROR);
  pump(service);
  ASSERT_EQ(prp_client_stream_start(a.client(), PRP_STREAM_ENUM_GAZE_POINT), PRP_ERROR_ENUM_NO_ERROR);
  for (int64_t stamp = 0; stamp < 5; ++stamp) emit_gaze(stamp);
  pris_embedded_manually_process_subscriptions(service);
  ASSERT_EQ(prp_client_process_subscriptions(a.client()), PRP_ERROR_ENUM_NO_ERROR);
  // Of stamps 0 to 4 only 0 was delivered; the other four wait in the client.
  EXPECT_EQ(slow.recorder.received.size(), 1u);
  EXPECT_TRUE(prp_client_subscription_backlog(a.client()));
  // The pool's free messages are reused meanwhile; the kept ones are not.
  for (int64_t stamp = 5; stamp < 150; ++stamp) {
    // Stamps 5 to 149 are sent one by one while the client processes nothing, so 145 more packages
    // line up behind the four it kept.
    emit_gaze(stamp);
    pris_embedded_manually_process_subscriptions(service);
  }
  for (int round = 0; round < 4 && slow.recorder.received.size() < 150; ++round)
    ASSERT_EQ(prp_client_process_subscriptions(a.client()), PRP_ERROR_ENUM_NO_ERROR);
  std::vector<int64_t> stamps;
  for (const Received& r : slow.recorder.received) {
    stamps.push_back(r.payload.stream.gaze_point.timestamp);
    // The stamp shows a message reused for another sample, x one whose content was damaged.
    EXPECT_EQ(r.payload.stream.gaze_point.x, 0.5f);
  }
  // Stamps 0 to 149 in order, so a lost, repeated or overtaken package fails the comparison.
  std::vector<int64_t> expected(150);
  for (int64_t i = 0; i < 150; ++i) expected[i] = i;
  EXPECT_EQ(stamps, expected);
}

// A response that arrives after its request timed out lies unread on the
// command connection; it comes back to the pool once whatever the client
// does next. The service reads (and copies) the request while the client
// waits, as any pump does, but answers only after the client gave up.
class LateResponseTest : public SubscriptionFixture {
 protected:
  static transport_callback_result_t read_only(const transport_server_event_t* event, transport_handshake_data_t*,
                                               void* device) {
    // Requests are taken in but not carried out, so no answer is produced. Other events leave the
    // device untouched, so this must stand in for the full pump only while a connected client
    // waits.
    if (event->kind == TRANSPORT_SERVER_EVENT_DATA)
      pris::device_deserialize_incoming_data_command(static_cast<pris::device_t*>(device), event->data.client,
                                                     event->data.data, event->data.length);
    return 1;
  }
  // The hook's user data is the fixture, not the service as for `pump`, so `answering` is read
  // anew on each call and can change during a client's life.
  static void gated_pump(void* self) {
    auto* test = static_cast<LateResponseTest*>(self);
    if (test->answering) return pump(test->service);
    pris::device_t* device = test->device();
    transport_server_process(pris::server_transport(device->server, pris::CLIENT_TYPE_COMMAND), read_only, device);
  }
  // Going through connect() first puts the subscriber in the fixture's list for TearDown. The
  // client is then created again with the gated hook, which needs `answering` to be true. The 20
  // ms timeout replaces 5000 so that an unanswered request fails quickly.
  Subscriber& connect_gated() {
    Subscriber& a = connect();
    a.harness.destroy();
    a.harness.config.wait_hook = gated_pump;
    a.harness.config.wait_hook_user_data = this;
    a.harness.config.response_timeout_ms = 20;
    EXPECT_EQ(a.harness.create(), PRP_ERROR_ENUM_NO_ERROR);
    return a;
  }
  // Leaves one answer unread on the command connection: the request is read during the wait, times
  // out, and is answered by the pump at the end.
  void answer_late(Subscriber& a) {
    answering = false;
    int use = -1;
    EXPECT_EQ(prp_client_property_get(a.client(), PRP_PROPERTY_ENUM_FIELD_OF_USE, keep_use, &use),
              PRP_ERROR_ENUM_CONNECTION_FAILED);
    // The direct pump below does not look at this flag; it is set for later requests, which go
    // through the gated hook again.
    answering = true;
    pump(service);  // the answer is handed over now, and not read
  }
  bool answering = true;
};

TEST_F(LateResponseTest, AnUnreadLateResponseComesBackWhenTheClientIsDestroyed) {
  Subscriber& a = connect_gated();
  answer_late(a);
  a.harness.destroy();
  pump(service);
  expect_pool_full();
}

TEST_F(LateResponseTest, AnUnreadLateResponseComesBackWhenTheClientReconnects) {
  Subscriber& a = connect_gated();
  answer_late(a);
  // Reconnecting waits through the gated hook too, so it depends on `answer_late` having set
  // `answering` back to true.
  ASSERT_EQ(prp_client_reconnect(a.client(), nullptr, nullptr), PRP_ERROR_ENUM_NO_ERROR);
  pump(service);
  expect_pool_full();
  // A new request has to get its own answer over the new connection, with nothing left of the late
  // one in its way.
  int use = -1;
  EXPECT_EQ(prp_client_property_get(a.client(), PRP_PROPERTY_ENUM_FIELD_OF_USE, keep_use, &use),
            PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(use, PRP_FIELD_OF_USE_NOT_SELECTED);
}

}  // namespace
