// More stream modules against the PRP service peer: the external signal's
// notification subscription and change types, head-mounted gaze and the
// user position guide's own stream, and device notifications through the
// table with the repeat filter of PRP trackers.
//
// The full library's device engine carries the sync port only through a
// legacy tracker's module, which the peer cannot be: the sync port records
// are handed to the module's device callback here, as the device engine
// would; the notification subscription, the refused sync port subscription
// and the lost and restored connection are real.
#include <bit>
#include <cmath>
#include <mutex>

#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

bool is_research_nan(float value) { return std::bit_cast<uint32_t>(value) == 0x7FC00000u; }

class ModulesOnPeer : public ResearchOnPeer {
 protected:
  void start(prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response()) {
    ASSERT_TRUE(start_peer(peer, "MODULES1", device)) << peer.error();
    tracker = connect(peer.url());
    ASSERT_EQ(add_stream_error_callback(tracker, stream_error_to_recorder, tracker), 0);
  }
  void TearDown() override {
    if (tracker) remove_stream_error_callback(tracker, stream_error_to_recorder);
    ResearchOnPeer::TearDown();
  }
  void send(std::vector<std::vector<uint8_t>> frames) { send_as_built(peer, std::move(frames)); }
  // Commands of one kind the peer logged (for streams: of that stream only).
  size_t commands(prp_command_enum_t command, uint32_t stream = 0) {
    auto message = std::make_unique<prp_message_t>();
    size_t count = 0;
    for (const PrpPeerEvent& event : peer.requests()) {
      if (event.operation != PRP_OPERATION_ENUM_COMMAND_REQUEST || event.request_kind != static_cast<int32_t>(command))
        continue;
      if (stream && event.decode(message.get())) {
        const auto& request = message->payload.command_request;
        const uint32_t kind =
            command == PRP_COMMAND_ENUM_COMPOUND_STREAM_START  ? static_cast<uint32_t>(request.compound_stream_start)
            : command == PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP ? static_cast<uint32_t>(request.compound_stream_stop)
            : command == PRP_COMMAND_ENUM_STREAM_START         ? static_cast<uint32_t>(request.stream_start)
                                                               : static_cast<uint32_t>(request.stream_stop);
        if (kind != stream) continue;
      }
      ++count;
    }
    return count;
  }

  // The tracker's external signal callback id.
  int64_t callback_id() {
    stream_registry_t& registry = external_signal_stream_registry();
    return stream_get_callback_id(&registry.head, registry.mutex, tracker);
  }

  // The head-mounted samples of the test below, the late one dropped.
  void check_head_mounted_gaze(Records<KavriOrvHMDGazeData>& gaze) {
    ASSERT_TRUE(gaze.wait_for(2));
    settle();
    EXPECT_EQ(gaze.count(), 2u);
    EXPECT_EQ(recorder.count(log_line("arrived in wrong order for tracker " + peer.url() + " (MODULES1)")), 1u)
        << recorder.dump();
    const KavriOrvHMDGazeData first = gaze.at(0);
    EXPECT_EQ(first.device_time_stamp, 1000);
    EXPECT_NE(first.system_time_stamp, 0);
    EXPECT_EQ(first.left.gaze_origin.x, 3);
    EXPECT_EQ(first.right.gaze_direction_validity, 0);
    EXPECT_TRUE(is_research_nan(first.right.gaze_direction.x)) << "invalid groups are quiet NaN";
    EXPECT_EQ(first.left.pupil_diameter, 4);
    EXPECT_EQ(first.left.pupil_position.y, 0.5f);
    const KavriOrvHMDGazeData second = gaze.at(1);
    EXPECT_EQ(second.device_time_stamp, 1000);
    EXPECT_EQ(second.right.pupil_diameter_validity, 0);
    EXPECT_TRUE(is_research_nan(second.right.pupil_diameter));
  }

  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = nullptr;
};

using Signals = Records<KavriOrvExternalSignalData>;

TEST_F(ModulesOnPeer, ExternalSignalChangeTypesAndItsNotificationSubscription) {
  start();
  // An internal notification goes to one callback of its tracker: the
  // recorder's gives way to the module's, and the log tells the connection.
  remove_internal_notification_callback(notification_key);
  Signals signals;
  ASSERT_EQ(external_signal_stream_subscribe(tracker, Signals::callback, &signals), 0);
  // The module's notification subscription is made on the device.
  ASSERT_TRUE(peer.wait_for([&](const auto&) { return commands(PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START) >= 1; }));
  // The full device engine refuses the sync port: the table's source and text.
  const auto refused = [&](const Arrival& a) {
    return a.kind == 'E' && a.number == 3 &&
           a.text.find("Message: Failed to subscribe to external signal.") != std::string::npos;
  };
  ASSERT_TRUE(recorder.wait_for(refused)) << recorder.dump();
  EXPECT_TRUE(recorder.wait_for(log_line("Failed to subscribe to external signal for eye tracker " + peer.url() +
                                         " (MODULES1) Error: KAVRI_ORV_STATUS_VE_NOT_SUPPORTED")));
  const int64_t id = callback_id();
  ASSERT_NE(id, 0);

  // Sync port records as the device engine hands them over.
  const auto sample = [&](uint32_t value, int64_t device_time) {
    external_signal_device_callback(value, device_time, device_time + 5, stream_id_as_user_data(id));
  };
  sample(1, 100);
  sample(0, 200);
  // Delivered before the device goes (the lean library's delivery thread
  // discards what it still holds then).
  ASSERT_TRUE(signals.wait_for(2));
  peer.stop();
  ASSERT_TRUE(recorder.wait_for(log_line("Connection to eye tracker lost " + peer.url())));
  ASSERT_TRUE(eventually([&] { return device_gone(tracker); }));
  ASSERT_TRUE(peer.restart()) << peer.error();
  ASSERT_EQ(eyetrackercache_create_or_get_by_address(peer.url().c_str()), tracker);
  EXPECT_EQ(eyetracker_ensure_initialized(tracker), KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(recorder.wait_for(log_line("Connection to eye tracker restored " + peer.url())));
  // The task thread logs the restored connection before it queues the
  // notification: a round trip through it, then the execution thread, and
  // the module's own notification callback has run.
  device_gone(tracker);
  settle();
  sample(1, 300);
  sample(1, 400);
  external_signal_device_callback(9, 500, 505, stream_id_as_user_data(id + 1000));  // no tracker: dropped
  ASSERT_TRUE(signals.wait_for(4));
  settle();
  ASSERT_EQ(signals.count(), 4u);
  const int32_t expected_types[] = {1, 0, 2, 0};
  const uint32_t expected_values[] = {1, 0, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    const KavriOrvExternalSignalData s = signals.at(i);
    EXPECT_EQ(s.change_type, expected_types[i]) << i;
    EXPECT_EQ(s.value, expected_values[i]) << i;
    EXPECT_EQ(s.device_time_stamp, static_cast<int64_t>(i + 1) * 100) << i;
    EXPECT_NE(s.system_time_stamp, 0) << i;
  }

  // The last external signal callback takes the notification subscription
  // with it; a new subscription starts at change type 1 again.
  const size_t stops = commands(PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP);
  ASSERT_EQ(external_signal_stream_unsubscribe(tracker, Signals::callback), 0);
  EXPECT_TRUE(peer.wait_for(
      [&](const auto&) { return commands(PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP) > stops; }));
  sample(1, 600);
  EXPECT_EQ(signals.count(), 4u) << "no callback left";
  settle();
  const size_t refusals = recorder.count(refused);
  ASSERT_EQ(external_signal_stream_subscribe(tracker, Signals::callback, &signals), 0);
  // The node takes its callback id when the device subscription is tried.
  ASSERT_TRUE(recorder.wait_for(refused, refusals + 1)) << recorder.dump();
  const int64_t again = callback_id();
  ASSERT_GT(again, id) << "ids are never reused";
  external_signal_device_callback(1, 700, 705, stream_id_as_user_data(again));
  ASSERT_TRUE(signals.wait_for(5));
  ASSERT_EQ(signals.count(), 5u);
  EXPECT_EQ(signals.at(4).change_type, 1);
  EXPECT_EQ(external_signal_stream_unsubscribe(tracker, Signals::callback), 0);
}

// A device offering head-mounted gaze and the user position guide's own
// compound stream.
prp_command_device_connect_response_t head_mounted_device() {
  prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
  prp_compound_stream_capability_t& compound = device.compound_streams[device.compound_stream_count++];
  compound.compound_stream = PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED;
  compound.streams[compound.stream_count++] = PRP_STREAM_ENUM_WEARABLE_PUPIL_DIAMETER;
  return device;
}

std::vector<uint8_t> hmd(const PrpServicePeer& peer, int64_t device_time, uint8_t pupil_validity) {
  prp_compound_stream_union_t record{};
  prp_compound_stream_wearable_advanced_t& w = record.wearable_advanced;
  w.timestamp = device_time;
  for (prp_wearable_advanced_eye_t* eye : {&w.left, &w.right}) {
    eye->gaze_origin_validity = 1;
    eye->gaze_origin[0] = 3;
    eye->gaze_direction_validity = 0;
    eye->gaze_direction[0] = 9;
    eye->pupil_diameter_validity = pupil_validity;
    eye->pupil_diameter = 4;
    eye->pupil_position_validity = 1;
    eye->pupil_position[1] = 0.5f;
  }
  return peer.compound_package(PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED, record);
}

TEST_F(ModulesOnPeer, HeadMountedGazeAndTheGuidesOwnStream) {
  // The lean library has no head-mounted gaze: the guide alone.
  constexpr bool head_mounted = kavri::research_flavor::has_hmd_gaze;
  start(head_mounted_device());
  Records<KavriOrvHMDGazeData> gaze;
  Records<KavriOrvUserPositionGuide> guides;
  if constexpr (head_mounted) {
    ASSERT_EQ(hmd_gaze_data_stream_subscribe(tracker, Records<KavriOrvHMDGazeData>::callback, &gaze, nullptr), 0);
  }
  ASSERT_EQ(user_position_guide_stream_subscribe(tracker, Records<KavriOrvUserPositionGuide>::callback, &guides,
                                                 nullptr),
            0);
  ASSERT_TRUE(peer.wait_for([&](const auto&) {
    return (!head_mounted ||
            commands(PRP_COMMAND_ENUM_COMPOUND_STREAM_START, PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED) == 1) &&
           commands(PRP_COMMAND_ENUM_COMPOUND_STREAM_START, PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ) == 1;
  }));
  EXPECT_EQ(commands(PRP_COMMAND_ENUM_STREAM_START, PRP_STREAM_ENUM_ADVANCED_GAZE), 0u) << "the guide is not derived";

  prp_compound_stream_union_t guide{};
  guide.user_position_guide_xyz = {700, 1, {0.25f, 0.5f, 0.75f}, 0, {1, 1, 1}};
  // Device times 1000, 900 (late: dropped), 1000 (equal: kept).
  send({hmd(peer, 1000, 1), hmd(peer, 900, 1), hmd(peer, 1000, 0),
        peer.compound_package(PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, guide)});
  ASSERT_TRUE(guides.wait_for(1));
  if constexpr (head_mounted) check_head_mounted_gaze(gaze);

  const KavriOrvUserPositionGuide g = guides.at(0);
  EXPECT_EQ(g.left_validity, 1);
  EXPECT_EQ(g.left_position.x, 0.25f);
  EXPECT_EQ(g.left_position.z, 0.75f);
  EXPECT_EQ(g.right_validity, 0);
  EXPECT_TRUE(is_research_nan(g.right_position.y));

  if constexpr (head_mounted) {
    ASSERT_EQ(hmd_gaze_data_stream_unsubscribe(tracker, Records<KavriOrvHMDGazeData>::callback), 0);
  }
  ASSERT_EQ(user_position_guide_stream_unsubscribe(tracker, Records<KavriOrvUserPositionGuide>::callback), 0);
  EXPECT_TRUE(peer.wait_for([&](const auto&) {
    return (!head_mounted ||
            commands(PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP, PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED) == 1) &&
           commands(PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP, PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ) == 1;
  }));
}

prp_property_union_t display_area(float x) {
  prp_property_union_t value{};
  // Top left, top right, bottom left.
  value.display_area.corners[0] = {x, 2, 0};
  value.display_area.corners[1] = {x + 4, 2, 0};
  value.display_area.corners[2] = {x, -1, 0};
  return value;
}

TEST_F(ModulesOnPeer, DeviceNotificationsByTheTableWithPrpRepeatsDropped) {
  start();
  Records<KavriOrvNotification> notifications;
  ASSERT_EQ(notification_stream_subscribe(tracker, Records<KavriOrvNotification>::callback, &notifications), 0);
  ASSERT_TRUE(peer.wait_for([&](const auto&) { return commands(PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START) >= 1; }));
  // A call on the task thread behind the device subscription: every
  // property's notifications are started once it returns. The frames below
  // are picked out from the first area they send on.
  ASSERT_FALSE(device_gone(tracker));

  prp_property_union_t frequency{};
  frequency.advanced_gaze_output_frequency = 120;
  prp_property_union_t end{};
  end.advanced_gaze_output_frequency = 33;
  // A new area, its repeat (dropped), the frequency twice (not filtered),
  // the first area again (new: kept), and a last frequency to wait on.
  send({peer.notification(PRP_PROPERTY_ENUM_DISPLAY_AREA, display_area(1)),
        peer.notification(PRP_PROPERTY_ENUM_DISPLAY_AREA, display_area(1)),
        peer.notification(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, frequency),
        peer.notification(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, frequency),
        peer.notification(PRP_PROPERTY_ENUM_DISPLAY_AREA, display_area(7)),
        peer.notification(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, end)});
  // The lean library's numbers are one lower from the display area on.
  constexpr int32_t area_type = kavri::flavor::lean ? 5 : 6, frequency_type = area_type + 1;
  ASSERT_TRUE(eventually([&] {
    const size_t n = notifications.count();
    const KavriOrvNotification last = n ? notifications.at(n - 1) : KavriOrvNotification{};
    return last.notification_type == frequency_type && last.value.gaze_output_frequency == 33;
  })) << recorder.dump();
  std::vector<KavriOrvNotification> got;
  for (size_t i = 0; i < notifications.count(); ++i) {
    const KavriOrvNotification n = notifications.at(i);
    if (got.empty() && !(n.notification_type == area_type && n.value.display_area.top_left.x == 1)) continue;
    got.push_back(n);
  }
  const auto arrived = [&] {
    std::string text;
    for (size_t i = 0; i < notifications.count(); ++i) {
      const KavriOrvNotification n = notifications.at(i);
      text += std::to_string(n.notification_type) + ":" + std::to_string(n.value.gaze_output_frequency) + "/" +
              std::to_string(n.value.display_area.top_left.x) + " ";
    }
    return text;
  };
  ASSERT_EQ(got.size(), 5u) << arrived();
  const int32_t types[] = {area_type, frequency_type, frequency_type, area_type, frequency_type};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].notification_type, types[i]) << i;
    EXPECT_GT(got[i].system_time_stamp, 0) << i;
  }
  const KavriResearchDisplayArea& area = got[0].value.display_area;
  EXPECT_EQ(area.top_left.x, 1);
  EXPECT_EQ(area.top_right.x, 5);
  EXPECT_EQ(area.bottom_left.y, -1);
  EXPECT_EQ(area.bottom_right.x, 5);
  EXPECT_EQ(area.bottom_right.y, -1);
  EXPECT_EQ(area.width, 4);
  EXPECT_EQ(area.height, 3);
  EXPECT_EQ(got[1].value.gaze_output_frequency, 120);
  EXPECT_EQ(got[3].value.display_area.top_left.x, 7);
  kavri_display_area_t stored{};
  eyetracker_get_display_area(tracker, &stored);
  EXPECT_EQ(stored.top_left[0], 7) << "the tracker keeps the last area told";
  EXPECT_EQ(notification_stream_unsubscribe(tracker, Records<KavriOrvNotification>::callback), 0);
  EXPECT_TRUE(peer.wait_for([&](const auto&) { return commands(PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP) >= 1; }));
}

}  // namespace
}  // namespace kavri_test
