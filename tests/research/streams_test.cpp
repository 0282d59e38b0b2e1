// The stream modules against the PRP service peer: gaze data with the
// derived user position guide, order checks, eye openness, notifications and
// a refused device subscription.
#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

// Compares bits, because NaN compares unequal to everything, itself included. Only the positive
// quiet NaN with an empty payload passes; a NaN with another sign or payload does not.
bool is_research_nan(float value) { return std::bit_cast<uint32_t>(value) == 0x7FC00000u; }

// Fixture that plays both ends: the test sends frames from the peer and reads what the library
// delivers for the tracker. A test calls start() first, since the tracker is null until then.
class StreamsOnPeer : public ResearchOnPeer {
 protected:
  // Without the compound user position guide stream, the guide is derived
  // from gaze data.
  void start(std::initializer_list<prp_stream_enum_t> streams, bool own_guide = true) {
    prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
    if (!own_guide) device.compound_stream_count = 0;
    // Appends behind the streams that the default response already lists, so a test names only
    // what it needs on top of them.
    for (prp_stream_enum_t stream : streams) device.streams[device.stream_count++] = stream;
    ASSERT_TRUE(start_peer(peer, "STREAMS1", device)) << peer.error();
    tracker = connect(peer.url());
    // The tracker is passed twice: as the object to register on and as the user data handed back
    // to the callback.
    ASSERT_EQ(add_stream_error_callback(tracker, stream_error_to_recorder, tracker), 0);
  }
  void TearDown() override {
    // The tracker is still null when start() failed before connecting, so there may be no callback
    // to remove. This has to come before the base class teardown.
    if (tracker) remove_stream_error_callback(tracker, stream_error_to_recorder);
    ResearchOnPeer::TearDown();
  }
  void send(std::vector<std::vector<uint8_t>> frames) { send_as_built(peer, std::move(frames)); }
  // Counts the start or stop requests the peer has received so far for one stream. Tests use it to
  // see how many device subscriptions the library really makes, however many callbacks are
  // registered.
  size_t starts_of(prp_stream_enum_t stream, prp_command_enum_t command = PRP_COMMAND_ENUM_STREAM_START) {
    auto message = std::make_unique<prp_message_t>();
    size_t count = 0;
    for (const PrpPeerEvent& event : peer.requests()) {
      // The kind is tested first, so only requests of the wanted command are decoded; one that
      // fails to decode is not counted.
      if (event.request_kind != static_cast<int32_t>(command) || !event.decode(message.get())) continue;
      // The payload member has to match the command of the request. Any command other than a start
      // is read as a stop.
      const auto kind = command == PRP_COMMAND_ENUM_STREAM_START ? message->payload.command_request.stream_start
                                                                 : message->payload.command_request.stream_stop;
      count += kind == stream ? 1 : 0;
    }
    return count;
  }

  PrpServicePeer peer;
  KavriOrvEyeTracker* tracker = nullptr;
};

// Builds one gaze frame with the same values for both eyes. Only the gaze point's validity can be
// chosen; the pupil, origin and track box are always flagged valid, so a bad diameter reaches the
// library with a validity of 1.
std::vector<uint8_t> gaze(const PrpServicePeer& peer, int64_t device_time, float pupil, uint8_t point_validity = 1) {
  prp_stream_union_t record{};
  prp_stream_advanced_gaze_t& g = record.advanced_gaze;
  g.timestamp = device_time;
  for (prp_advanced_gaze_eye_t* eye : {&g.left, &g.right}) {
    eye->gaze_point_validity = point_validity;
    eye->gaze_point[0] = 1;
    eye->gaze_point_on_display[0] = 0.5f;
    eye->pupil_validity = 1;
    eye->pupil_diameter = pupil;
    eye->gaze_origin_validity = 1;
    eye->gaze_origin[0] = 2;
    eye->position_in_track_box_validity = 1;
    eye->position_in_track_box[0] = 0.25f;
  }
  return peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, record);
}

TEST_F(StreamsOnPeer, GazeAndTheDerivedGuideShareOneSubscriptionAndDropLateSamples) {
  // The lean library derives no guide from gaze data.
  constexpr bool derived_guide = !kavri::flavor::lean;
  // With no compound streams on the device, guide records can come only from gaze data.
  start({PRP_STREAM_ENUM_ADVANCED_GAZE}, false);
  Records<KavriOrvGazeData> gaze_records;
  Records<KavriOrvUserPositionGuide> guides;
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, Records<KavriOrvGazeData>::callback, &gaze_records, nullptr), 0);
  if constexpr (derived_guide) {
    ASSERT_EQ(user_position_guide_stream_subscribe(tracker, Records<KavriOrvUserPositionGuide>::callback, &guides,
                                                   nullptr),
              0);
  }
  // Frames are sent only after the start request has arrived. Both subscriptions are made by now,
  // yet one start is expected.
  ASSERT_TRUE(peer.wait_for([&](const auto&) { return starts_of(PRP_STREAM_ENUM_ADVANCED_GAZE) == 1; }));
  // Device times 1000, 2000, 1500 (late: dropped), 2000 (equal: kept).
  send({gaze(peer, 1000, 3, 0), gaze(peer, 2000, -1), gaze(peer, 1500, 3), gaze(peer, 2000, std::nanf(""))});
  // Three of the four frames pass the order check: 1000, the first 2000 and the second 2000.
  ASSERT_TRUE(gaze_records.wait_for(3));
  if constexpr (derived_guide) {
    ASSERT_TRUE(guides.wait_for(3));
  }
  // The waits above are already met by three records, so a wrongly kept fourth could still be on
  // its way. The exact count is taken after this pause.
  settle();
  EXPECT_EQ(gaze_records.count(), 3u);
  // One late frame gives one log line, even with two subscribers fed from it.
  EXPECT_EQ(recorder.count(log_line("Gaze sample arrived in wrong order for tracker " + peer.url() + " (STREAMS1)")),
            1u);
  const KavriOrvGazeData first = gaze_records.at(0);
  EXPECT_EQ(first.device_time_stamp, 1000);
  EXPECT_EQ(first.left.gaze_point_validity, 0);
  // The frame carried 0.5 here, but with a validity of 0 the value is replaced by NaN rather than
  // passed on.
  EXPECT_TRUE(is_research_nan(first.left.gaze_point_on_display_area.x));
  EXPECT_TRUE(is_research_nan(first.right.gaze_point_in_user_coordinates.z));
  EXPECT_EQ(first.left.pupil_diameter, 3) << "other groups unaffected";
#if !KAVRI_LEAN
  // Needs the preprocessor: in a function that is not a template, the untaken branch of an if
  // constexpr must still compile.
  EXPECT_EQ(first.left.gaze_origin_in_track_box_coordinates.x, 0.25f);
#endif
  // Records 1 and 2 are the two frames of time 2000, with diameters -1 and NaN. Both were sent
  // with a pupil validity of 1, which the library has to turn into 0 while leaving the gaze point
  // alone.
  for (size_t i : {1u, 2u}) {
    const KavriOrvGazeData later = gaze_records.at(i);
    EXPECT_EQ(later.device_time_stamp, 2000);
    EXPECT_EQ(later.right.pupil_validity, 0) << "negative or NaN diameter";
    EXPECT_TRUE(is_research_nan(later.right.pupil_diameter));
    EXPECT_EQ(later.right.gaze_point_on_display_area.x, 0.5f);
  }
  // Without a guide, gaze data is the only user of the device stream, so its unsubscribe must lead
  // to the stop request.
  if constexpr (!derived_guide) {
    ASSERT_EQ(gaze_data_stream_unsubscribe(tracker, Records<KavriOrvGazeData>::callback), 0);
    EXPECT_TRUE(peer.wait_for(
        [&](const auto&) { return starts_of(PRP_STREAM_ENUM_ADVANCED_GAZE, PRP_COMMAND_ENUM_STREAM_STOP) == 1; }));
    return;
  }
  // The guide takes its position from the track box values. This first frame had an invalid gaze
  // point, which must not affect the guide's own validity.
  EXPECT_EQ(guides.at(0).left_position.x, 0.25f);
  EXPECT_EQ(guides.at(0).right_validity, 1);

  // The guide stays when gaze data goes, on the same device subscription.
  ASSERT_EQ(gaze_data_stream_unsubscribe(tracker, Records<KavriOrvGazeData>::callback), 0);
  // Time 3000 is later than the last kept 2000, so the order check lets it through.
  send({gaze(peer, 3000, 3)});
  ASSERT_TRUE(guides.wait_for(4));
  EXPECT_EQ(gaze_records.count(), 3u);
  // Checked after the fourth guide record came in: the stream still runs for the remaining
  // subscriber. Only the unsubscribe below, the last one, may stop it.
  EXPECT_EQ(starts_of(PRP_STREAM_ENUM_ADVANCED_GAZE, PRP_COMMAND_ENUM_STREAM_STOP), 0u);
  ASSERT_EQ(user_position_guide_stream_unsubscribe(tracker, Records<KavriOrvUserPositionGuide>::callback), 0);
  EXPECT_TRUE(peer.wait_for(
      [&](const auto&) { return starts_of(PRP_STREAM_ENUM_ADVANCED_GAZE, PRP_COMMAND_ENUM_STREAM_STOP) == 1; }));
}

TEST_F(StreamsOnPeer, EyeOpennessKeepsValiditiesAndARefusedSubscriptionIsReported) {
  start({PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS});
  Records<KavriOrvEyeOpennessData> openness;
  ASSERT_EQ(eye_openness_stream_subscribe(tracker, Records<KavriOrvEyeOpennessData>::callback, &openness), 0);
  ASSERT_TRUE(peer.wait_for([&](const auto&) { return starts_of(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS) == 1; }));
  prp_stream_union_t record{};
  // In order: device time 500, left eye valid with 0.75, right eye invalid with 0.5. The right
  // value must arrive as NaN although a number was sent.
  record.absolute_eye_openness = {500, 1, 0.75f, 0, 0.5f};
  send({peer.stream_package(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, record)});
  ASSERT_TRUE(openness.wait_for(1));
  const KavriOrvEyeOpennessData sample = openness.at(0);
  EXPECT_EQ(sample.device_time_stamp, 500);
  EXPECT_EQ(sample.left_openness, 0.75f);
  EXPECT_EQ(sample.right_validity, 0);
  EXPECT_TRUE(is_research_nan(sample.right_openness));

  // This device has no gaze data stream: the table's source and text.
  Records<KavriOrvGazeData> gaze_records;
  // Subscribing returns 0 even though the device lacks the stream; the refusal arrives later,
  // through the stream error callback and the log.
  ASSERT_EQ(gaze_data_stream_subscribe(tracker, Records<KavriOrvGazeData>::callback, &gaze_records, nullptr), 0);
  const auto refused = [&](const Arrival& a) {
    return a.kind == 'E' && a.number == 2 && a.text.find("Message: Failed to subscribe to gaze data.") != std::string::npos;
  };
  EXPECT_TRUE(recorder.wait_for(refused)) << recorder.dump();
  EXPECT_TRUE(recorder.wait_for(log_line("Failed to subscribe to gaze data for eye tracker " + peer.url() +
                                         " (STREAMS1) Error: KAVRI_ORV_STATUS_VE_NOT_SUPPORTED")));
  // The refused subscription is still registered, so removing it succeeds like any other.
  EXPECT_EQ(gaze_data_stream_unsubscribe(tracker, Records<KavriOrvGazeData>::callback), 0);
  EXPECT_EQ(eye_openness_stream_unsubscribe(tracker, Records<KavriOrvEyeOpennessData>::callback), 0);
}

TEST_F(StreamsOnPeer, NotificationsDropPrpRepeatsAndNeverDeliverType11) {
  start({});
  Records<KavriOrvNotification> notifications;
  ASSERT_EQ(notification_stream_subscribe(tracker, Records<KavriOrvNotification>::callback, &notifications), 0);
  // The id the library already holds. A notification repeating it is no change, while stored + 7
  // below is certain to differ.
  const int stored = eyetracker_get_calibration_id(tracker);
  prp_property_union_t same{};
  same.calibration_id = static_cast<uint32_t>(stored);
  prp_property_union_t changed{};
  changed.calibration_id = static_cast<uint32_t>(stored + 7);
  prp_property_union_t eye{};
  ASSERT_TRUE(eventually([&] { return eyetracker_get_calibration_id(tracker) == stored; }));
  // The initial values of the started notifications tell the subscription is made.
  ASSERT_TRUE(notifications.wait_for(1));
  // Four frames in order: the known id (dropped), the enabled eye (logged, not delivered), a new
  // id (delivered as type 4) and the same new id again (dropped).
  send({peer.notification(PRP_PROPERTY_ENUM_CALIBRATION_ID, same), peer.notification(PRP_PROPERTY_ENUM_ENABLED_EYE, eye),
        peer.notification(PRP_PROPERTY_ENUM_CALIBRATION_ID, changed),
        peer.notification(PRP_PROPERTY_ENUM_CALIBRATION_ID, changed)});
  // The lean library numbers the frequency change 6.
  constexpr int32_t frequency_type = kavri::flavor::lean ? 6 : 7;
  const auto of_type = [](int32_t type) {
    return [type](const KavriOrvNotification& n) { return n.notification_type == type; };
  };
  // Waits for at least one, since a wrongly delivered repeat could follow. The exact count is
  // checked further down, after the frequency change.
  ASSERT_TRUE(eventually([&] { return notifications.count_if(of_type(4)) >= 1; }));
  EXPECT_TRUE(recorder.wait_for(log_line("Unknown notification type (9) received from velmo!")));
  // A frequency change after them: once it is here, the repeat was handled.
  prp_property_union_t frequency{};
  frequency.advanced_gaze_output_frequency = 120;
  // The initial values may already include a frequency notification, so the wait below looks for
  // one more than this count, not for a first one.
  const size_t frequencies = notifications.count_if(of_type(frequency_type));
  send({peer.notification(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, frequency)});
  ASSERT_TRUE(eventually([&] { return notifications.count_if(of_type(frequency_type)) > frequencies; }));
  EXPECT_EQ(notifications.count_if(of_type(4)), 1u) << "the stored id and its repeat are dropped";
  EXPECT_EQ(notifications.count_if(of_type(11)), 0u);
  EXPECT_EQ(notifications.count_if([](const KavriOrvNotification& n) { return n.system_time_stamp <= 0; }), 0u);
  // The notification also updates the id that the getter returns, not just the subscribers.
  EXPECT_EQ(eyetracker_get_calibration_id(tracker), stored + 7);
  EXPECT_EQ(notification_stream_unsubscribe(tracker, Records<KavriOrvNotification>::callback), 0);
}

}  // namespace
}  // namespace kavri_test
