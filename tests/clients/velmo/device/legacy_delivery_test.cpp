// Delivery from a legacy tracker through the device engine: every stream the
// tracker sends reaches its callback stamped with device time plus the
// device's clock offset (raw gaze keeps device time), the offset is the
// tracker's own as the service's time stamps give it, a reconnection after
// the tracker restarted brings every stream back, and a lost tracker neither
// makes the pump loop spin nor leaves the service's messages behind.
#include <chrono>
#include <cmath>
#include <functional>

#include "clients/velmo/src/core/legacy_runtime.h"
#include "kavri/kavri_internal.h"
#include "kavri/kavri_subscriptions.h"
#include "platform_runtimes/common/ipc_service/src/device.h"
#include "platform_runtimes/common/ipc_service/src/service.h"
#include "tests/clients/velmo/device/legacy_device_fixture.h"

namespace kavri_test {
namespace {

using Times = std::vector<int64_t>;

// Where the callbacks put the stamps they were handed.
struct Arrivals {
  Times gaze_data_device, gaze_data_host, raw, foveated, presence, wearable, images, clean_ir;
  Times syncport_device, syncport_host;
  std::vector<kavri_notification_t> notifications;
  kavri_device_t* device = nullptr;
  kavri_error_t call_from_callback = KAVRI_ERROR_NO_ERROR;
};

void on_gaze_data(const kavri_gaze_data_t* r, void* a) {
  static_cast<Arrivals*>(a)->gaze_data_device.push_back(r->device_time_stamp);
  static_cast<Arrivals*>(a)->gaze_data_host.push_back(r->system_time_stamp);
}
void on_raw(const kavri_gaze_raw_t* r, void* a) {
  auto* arrivals = static_cast<Arrivals*>(a);
  arrivals->raw.push_back(r->timestamp_us);
  // The module's callbacks run with the thread's callback flag set.
  arrivals->call_from_callback = kavri_device_process_callbacks(arrivals->device);
}
void on_foveated(const kavri_foveated_rendering_gaze_point_t* r, void* a) {
  static_cast<Arrivals*>(a)->foveated.push_back(r->timestamp_us);
}
void on_presence(uint32_t, int64_t t, void* a) { static_cast<Arrivals*>(a)->presence.push_back(t); }
void on_wearable(const kavri_wearable_consumer_data_t* r, void* a) {
  static_cast<Arrivals*>(a)->wearable.push_back(r->system_time_stamp);
}
void on_image(const kavri_image_t* r, void* a) { static_cast<Arrivals*>(a)->images.push_back(r->timestamp_us); }
void on_clean_ir(const kavri_clean_ir_image_t* r, void* a) {
  static_cast<Arrivals*>(a)->clean_ir.push_back(r->timestamp_us);
}
void on_syncport(uint32_t, int64_t device_time, int64_t host_time, void* a) {
  static_cast<Arrivals*>(a)->syncport_device.push_back(device_time);
  static_cast<Arrivals*>(a)->syncport_host.push_back(host_time);
}
void on_notification(const kavri_notification_t* n, void* a) { static_cast<Arrivals*>(a)->notifications.push_back(*n); }

bool notified(const Arrivals& a, uint32_t type, uint32_t state) {
  for (const kavri_notification_t& n : a.notifications)
    if (n.type == type && n.value.state == state) return true;
  return false;
}

std::vector<uint8_t> stream_package(uint32_t message_id, const LegacyPayload& payload) {
  return legacy_package(kPackageStream, 0, message_id, 0, payload);
}

// One package the tracker sends, and where its stamp must arrive.
struct StreamRow {
  const char* name;
  std::vector<uint8_t> package;
  Times Arrivals::*times;
  bool host_time;  // device time plus the offset; else device time unchanged
};

class LegacyDelivery : public LegacyDeviceTest {
 protected:
  // The device engine's own streams of the module, through its legacy operations.
  void subscribe_module_streams(bool images, bool syncport = true) {
    EXPECT_EQ(kavri_gaze_raw_subscribe(device_, on_raw, &got_), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(kavri_foveated_rendering_gaze_point_subscribe(device_, on_foveated, &got_), KAVRI_ERROR_NO_ERROR);
    if (syncport) {
      EXPECT_EQ(kavri_digital_syncport_subscribe(device_, on_syncport, &got_), KAVRI_ERROR_NO_ERROR);
    }
    if (!images) return;
    EXPECT_EQ(kavri_image_subscribe(device_, on_image, &got_), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(kavri_clean_ir_subscribe(device_, on_clean_ir, &got_), KAVRI_ERROR_NO_ERROR);
  }

  // Every stream of a tracker that lists them all; the notifications
  // subscription takes the module's own notifications (power save and the
  // others PRP has no property for) too.
  void subscribe_everything() {
    got_.device = device_;
    ASSERT_EQ(kavri_gaze_data_subscribe(device_, on_gaze_data, &got_), KAVRI_ERROR_NO_ERROR);
    ASSERT_EQ(kavri_user_presence_subscribe(device_, on_presence, &got_), KAVRI_ERROR_NO_ERROR);
    ASSERT_EQ(kavri_wearable_consumer_data_subscribe(device_, on_wearable, &got_), KAVRI_ERROR_NO_ERROR);
    ASSERT_EQ(kavri_notifications_subscribe(device_, on_notification, &got_), KAVRI_ERROR_NO_ERROR);
    subscribe_module_streams(true);
  }

  // The rows of a tracker that lists every stream, stamped from first_time
  // on, 1 ms apart.
  static std::vector<StreamRow> all_rows(int64_t first_time) {
    const std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 6};
    int64_t t = first_time;
    const auto next = [&t] { return (t += 1000) - 1000; };
    const int64_t gaze = next(), presence = next(), wearable = next(), image = next(), clean_ir = next(),
                  sync = next();
    const std::vector<uint8_t> gaze_package = stream_package(1280, LegacyPayload().row(1).column(1).s64(gaze));
    return {
        {"gaze data", gaze_package, &Arrivals::gaze_data_host, true},
        {"gaze data, device time", {}, &Arrivals::gaze_data_device, false},
        {"raw gaze", {}, &Arrivals::raw, false},
        {"foveated point", {}, &Arrivals::foveated, true},
        {"user presence", stream_package(1284, LegacyPayload().row(2).column(1).s64(presence).column(2).s32(2)),
         &Arrivals::presence, true},
        {"wearable", stream_package(1285, LegacyPayload().row(1).column(1).s64(wearable)), &Arrivals::wearable, true},
        {"image",
         stream_package(1281, LegacyPayload().row(5).column(1).s64(image).column(2).u32(8).column(3).u32(3)
                                  .column(4).u32(2).column(5).blob(pixels)),
         &Arrivals::images, true},
        {"clean IR image",
         stream_package(1282, LegacyPayload().row(3).column(1).s64(clean_ir).column(6).s32(0).column(5).blob(pixels)),
         &Arrivals::clean_ir, true},
        {"sync port from its stream",
         stream_package(1287, LegacyPayload().row(3).column(1).s64(sync).column(2).u32(1).column(3).u32(1)),
         &Arrivals::syncport_host, true},
        {"sync port, device time", {}, &Arrivals::syncport_device, false},
    };
  }

  // Sends each row, the rows without a package sharing the package before;
  // then the tracker's state changes reach the notifications callback.
  void expect_every_stream(int64_t first_time) {
    const std::vector<StreamRow> rows = all_rows(first_time);
    int64_t t = first_time;
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].name);
      const bool shares = rows[i].package.empty();
      if (!shares) {
        if (i > 0) t += 1000;
        for (size_t j = i; j < rows.size() && (j == i || rows[j].package.empty()); ++j) (got_.*rows[j].times).clear();
        ASSERT_TRUE(peer_.send_raw(rows[i].package));
      }
      Times& times = got_.*rows[i].times;
      ASSERT_TRUE(pump_until([&] { return !times.empty(); })) << "nothing arrived";
      EXPECT_EQ(times.front(), rows[i].host_time ? t + offset() : t);
    }
    got_.notifications.clear();
    ASSERT_TRUE(peer_.notify(1040));  // calibration started: a PRP property of the service
    ASSERT_TRUE(peer_.notify(3020));  // power save on: the module's own notification
    EXPECT_TRUE(pump_until([&] { return notified(got_, 0, 1) && notified(got_, 5, 1); }));
  }

  Arrivals got_;
};

constexpr int64_t kTrackerAheadUs = 7000000000;

TEST_F(LegacyDelivery, EveryStreamArrivesWithTheDevicesOffset) {
  ASSERT_TRUE(peer_.set_device_clock(kTrackerAheadUs));
  connect({1, 2, 3, 4, 5, 9});
  ASSERT_NO_FATAL_FAILURE(subscribe_everything());
  ASSERT_NEAR(static_cast<double>(offset()), -static_cast<double>(kTrackerAheadUs), 1e6) << "the clock was synced";
  expect_every_stream(1000000);
  // A device call from one of the module's callbacks is refused.
  EXPECT_EQ(got_.call_from_callback, KAVRI_ERROR_CALLBACK_IN_PROGRESS);
}

// A tracker without a sync port stream of its own ("QV504" models) reports
// the sync port column of its gaze samples, each change once.
TEST_F(LegacyDelivery, TheSyncPortFromGazeArrivesWithTheDevicesOffset) {
  ASSERT_TRUE(peer_.set_device_clock(kTrackerAheadUs));
  connect({1}, "QV504-1");
  got_.device = device_;
  subscribe_module_streams(false);
  for (const int64_t t : {int64_t{5000000}, int64_t{5001000}}) {
    got_.syncport_host.clear();
    got_.syncport_device.clear();
    ASSERT_TRUE(peer_.send_raw(
        stream_package(1280, LegacyPayload().row(2).column(1).s64(t).column(14).u32(t == 5000000 ? 1 : 0))));
    ASSERT_TRUE(pump_until([&] { return !got_.syncport_host.empty(); }));
    EXPECT_EQ(got_.syncport_device.front(), t);
    EXPECT_EQ(got_.syncport_host.front(), t + offset());
  }
}

// The offset lies within the round trip of the tracker's true one, its clock
// also running 50 ppm fast: each exchange's device time lies between the
// tracker's clock at its start and at its end.
TEST_F(LegacyDelivery, TheOffsetIsTheTrackersWithinTheRoundTrip) {
  const struct {
    int64_t ahead_us;
    double drift_ppm;
  } cases[] = {{kTrackerAheadUs, 0}, {-3000000, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drift_ppm);
    if (device_) {
      EXPECT_EQ(kavri_device_destroy(device_), KAVRI_ERROR_NO_ERROR);
      device_ = nullptr;
      peer_.stop();
    }
    const int64_t set_before = monotonic_us();
    ASSERT_TRUE(peer_.set_device_clock(c.ahead_us, c.drift_ppm));
    connect({1});
    const DeviceClock clock{c.ahead_us, c.drift_ppm, set_before};
    int64_t widest = 0;
    for (int i = 0; i < 5; ++i) {
      kavri_timesync_data_t s{};
      ASSERT_EQ(kavri_timesync(device_, &s), KAVRI_ERROR_NO_ERROR);
      // One microsecond each way for the peer's rounding.
      EXPECT_GE(s.device_time_stamp, clock.at(s.system_request_time_stamp) - 1);
      EXPECT_LE(s.device_time_stamp, clock.at(s.system_response_time_stamp) + 1);
      widest = std::max(widest, s.system_response_time_stamp - s.system_request_time_stamp);
    }
    const int64_t now = monotonic_us();
    EXPECT_LE(std::llabs(offset() - (now - clock.at(now))), widest + 1);
  }
}

// The tracker restarts: the pump reports the lost connection, and a
// reconnection (module first) brings every stream back.
TEST_F(LegacyDelivery, AReconnectionAfterARestartRestoresEveryStream) {
  ASSERT_TRUE(peer_.set_device_clock(kTrackerAheadUs));
  connect({1, 2, 3, 4, 5, 9});
  ASSERT_NO_FATAL_FAILURE(subscribe_everything());
  ASSERT_TRUE(peer_.restart()) << peer_.error();
  kavri_error_t processed = KAVRI_ERROR_NO_ERROR;
  ASSERT_TRUE(pump_until([&] {
    processed = kavri_device_process_callbacks(device_);
    return processed != KAVRI_ERROR_NO_ERROR;
  }));
  EXPECT_EQ(processed, KAVRI_ERROR_CONNECTION_FAILED);
  EXPECT_TRUE(legacy_runtime_failed(device_));
  ASSERT_EQ(kavri_device_reconnect(device_), KAVRI_ERROR_NO_ERROR);
  EXPECT_FALSE(legacy_runtime_failed(device_));
  expect_every_stream(2000000);
}

// Once the tracker is gone its socket polls readable for ever; the pump loop
// still waits out its time-out each turn (about ten turns a second), and
// goes on reporting the failure.
TEST_F(LegacyDelivery, AKilledTrackerDoesNotMakeThePumpLoopSpin) {
  connect({1});
  got_.device = device_;
  subscribe_module_streams(false, false);
  peer_.stop();
  ASSERT_TRUE(pump_until([&] { return legacy_runtime_failed(device_); }));
  constexpr auto kWindow = std::chrono::seconds(1);
  int turns = 0;
  int failures = 0;
  const auto end = std::chrono::steady_clock::now() + kWindow;
  while (std::chrono::steady_clock::now() < end) {
    kavri_wait_for_callbacks(1, &device_);
    if (kavri_device_process_callbacks(device_) == KAVRI_ERROR_CONNECTION_FAILED) ++failures;
    ++turns;
  }
  // Ten a second by the library's 100 ms wait; the bounds only tell a loop
  // that waits from one that spins.
  EXPECT_GE(turns, 2);
  EXPECT_LE(turns, 40);
  EXPECT_EQ(failures, turns);
}

// The service's messages travel as records that point into its pool: those
// still queued in the service or unread on the subscription connection when
// the device reconnects all come back, and destroying frees everything.
TEST_F(LegacyDelivery, AReconnectionWithPackagesInFlightLeavesTheServicesPoolWhole) {
  LegacyStreamScript gaze;
  gaze.message_id = 1280;
  gaze.rate_hz = 1200;
  gaze.per_write = 4;
  ASSERT_TRUE(peer_.script_stream(gaze));
  connect({1});
  ASSERT_EQ(kavri_gaze_data_subscribe(device_, on_gaze_data, &got_), KAVRI_ERROR_NO_ERROR);
  ASSERT_TRUE(pump_until([&] { return got_.gaze_data_host.size() > 100; }));
  // The legacy half of processing only: the module hands its samples to the
  // service, which queues them and sends some; the PRP client reads nothing.
  for (int i = 0; i < 20; ++i) {
    kavri_wait_for_callbacks(1, &device_);
    ASSERT_EQ(platmod_process(device_->legacy_module, offset()), PLATMOD_ERROR_NO_ERROR);
    if (i % 2) legacy_runtime_process_subscriptions(device_);
  }
  ASSERT_EQ(kavri_device_reconnect(device_), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_gaze_data_unsubscribe(device_), KAVRI_ERROR_NO_ERROR);
  // Two passes: the service drops what its former client held.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(kavri_device_process_callbacks(device_), KAVRI_ERROR_NO_ERROR);
  pris::device_t* service_device = device_->legacy_runtime->devices;
  ASSERT_NE(service_device, nullptr);
  std::vector<pris::client_message_t> all(pris::kMessagePoolSize);
  for (auto& entry : all) ASSERT_TRUE(pris::message_pool_acquire_client_message(&service_device->pool, &entry));
  for (auto& entry : all) pris::message_pool_release_client_message(&service_device->pool, &entry);
}

}  // namespace
}  // namespace kavri_test
