// Stream subscriptions against the simulated tracker's log: one tracker gaze
// stream for every gaze-based subscriber, the answers of refused and broken
// starts, the device engine's subscriptions and the streams a legacy
// tracker does not have.
#include <cstring>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/platmod_stream_subscriptions.h"
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

namespace kavri_test {
namespace {

// Message ids of the gaze start and stop requests. The tests count them in the peer's request log,
// and the start id also selects which request gets a scripted answer or fault.
constexpr uint32_t kGazeStart = 1220;
constexpr uint32_t kGazeStop = 1230;
// Scripted as the answer to a gaze start, this word comes back as PLATMOD_ERROR_NOT_SUPPORTED from
// the service's calls and KAVRI_ERROR_NOT_SUPPORTED from the engine's. Setting the answer to 0
// lets starts succeed again.
constexpr uint32_t kNotSupportedWord = 0x20000500;

// These callbacks do nothing because their tests look at return codes, slots, counts and requests,
// not at samples. They still have to be real functions, since a null callback in a slot is how the
// tests recognise an empty one.
void on_gaze_point(const platmod_stream_gaze_point_t*, void*) {}
void on_eye_points(const platmod_stream_eye_points_t*, void*) {}
void on_raw(const kavri_gaze_raw_t*, void*) {}
void on_syncport(uint32_t, int64_t, int64_t, void*) {}
void on_image(const kavri_image_t*, void*) {}
void on_notification(const kavri_notification_t*, void*) {}
// Copies the record into the vector passed as user data, so that vector has to outlive the
// subscription.
void on_presence(const platmod_stream_user_presence_t* record, void* user_data) {
  static_cast<std::vector<platmod_stream_user_presence_t>*>(user_data)->push_back(*record);
}

class PlatmodSubscriptions : public PlatmodTest {
 protected:
  void SetUp() override {
    PlatmodTest::SetUp();
    ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
    // Forgets the requests made while creating and starting the module, so each test counts only
    // what its own calls send.
    peer_.clear_events();
  }
  // Requests of one message the peer received since the last look.
  size_t sent(uint32_t message_id) {
    size_t n = 0;
    // The comparison adds 1 for a matching request and 0 for any other.
    for (const LegacyPeerEvent& e : peer_.requests()) n += e.message_id == message_id;
    return n;
  }
};

// Follows the start count through 1, 2, 1, 0: only the step from 0 to 1 sends a start to the
// tracker, and only the step back to 0 sends a stop.
TEST_F(PlatmodSubscriptions, OneGazeStreamForAllItsUsers) {
  EXPECT_EQ(platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, nullptr), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_stream_gaze_origin_subscribe(module_, 0, on_eye_points, nullptr), PLATMOD_ERROR_NO_ERROR);
  // The refused duplicate must not be counted. A count of 3 here would leave the stream running
  // after both subscribers had gone.
  EXPECT_EQ(platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, nullptr),
            PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(sent(kGazeStart), 1u);
  EXPECT_EQ(module_->gaze_start_count, 2);
  EXPECT_EQ(module_->warm_up, 25);
  EXPECT_EQ(platmod_stream_gaze_point_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR);
  // Gaze origin still uses the stream, so the first unsubscribe must stay local.
  EXPECT_EQ(sent(kGazeStop), 0u);
  EXPECT_EQ(platmod_stream_gaze_origin_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(sent(kGazeStop), 1u);
  // The service gets no error for an empty slot, unlike the engine's unsubscribe calls, and the
  // count must not fall below 0.
  EXPECT_EQ(platmod_stream_gaze_origin_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR);  // empty slot
  EXPECT_EQ(module_->gaze_start_count, 0);
}

TEST_F(PlatmodSubscriptions, RefusedAndBrokenStarts) {
  // Refused as not supported: 3, nothing counted, the next start asks again.
  ASSERT_TRUE(peer_.set_answer(kGazeStart, kNotSupportedWord));
  EXPECT_EQ(platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(module_->gaze_start_count, 0);
  // If the slot stayed filled after the refusal, a later attempt would be answered as already
  // subscribed.
  EXPECT_EQ(module_->slots[PLATMOD_SLOT_GAZE_POINT].callback, nullptr);
  EXPECT_EQ(platmod_stream_gaze_origin_subscribe(module_, 0, on_eye_points, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
  // Two refused subscriptions give two requests, because a refusal leaves the count at 0 and the
  // next subscriber is again the first.
  EXPECT_EQ(sent(kGazeStart), 2u);
  // The device engine hears the same refusal as its own code.
  EXPECT_EQ(platmod_vlp_gaze_raw_subscribe(module_, on_raw, nullptr), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(module_->slots[PLATMOD_SLOT_RAW_GAZE].callback, nullptr);

  // A start answered by a closed connection still subscribes.
  ASSERT_TRUE(peer_.set_answer(kGazeStart, 0));
  // The peer closes the connection on the gaze start. Unlike a refusal, this leaves the slot
  // filled and the start counted.
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::close, static_cast<int32_t>(kGazeStart)}));
  EXPECT_EQ(platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, nullptr), PLATMOD_ERROR_NO_ERROR);
  EXPECT_NE(module_->slots[PLATMOD_SLOT_GAZE_POINT].callback, nullptr);
  EXPECT_EQ(module_->gaze_start_count, 1);
}

TEST_F(PlatmodSubscriptions, TheDeviceEnginesStreams) {
  // In mode 0 the syncport subscription takes a share of the gaze stream, so with raw gaze the
  // count reaches 2 after a single start request. Mode 2, set further down, refuses the
  // subscription.
  module_->syncport_mode = 0;
  EXPECT_EQ(platmod_vlp_digital_syncport_subscribe(module_, on_syncport, nullptr), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_vlp_gaze_raw_subscribe(module_, on_raw, nullptr), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_vlp_gaze_raw_subscribe(module_, on_raw, nullptr), KAVRI_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(sent(kGazeStart), 1u);
  EXPECT_EQ(module_->gaze_start_count, 2);
  EXPECT_EQ(platmod_vlp_digital_syncport_unsubscribe(module_), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_vlp_digital_syncport_unsubscribe(module_), KAVRI_ERROR_NOT_SUBSCRIBED);
  EXPECT_EQ(platmod_vlp_foveated_rendering_gaze_point_unsubscribe(module_), KAVRI_ERROR_NOT_SUBSCRIBED);
  module_->syncport_mode = 2;
  EXPECT_EQ(platmod_vlp_digital_syncport_subscribe(module_, on_syncport, nullptr), KAVRI_ERROR_NOT_SUPPORTED);

  EXPECT_EQ(platmod_vlp_notifications_unsubscribe(module_), KAVRI_ERROR_NOT_SUBSCRIBED);
  EXPECT_EQ(platmod_vlp_notifications_subscribe(module_, on_notification, nullptr), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_vlp_notifications_subscribe(module_, on_notification, nullptr), KAVRI_ERROR_ALREADY_SUBSCRIBED);

  // Images need the stream type, and never on the "QV501" model.
  EXPECT_EQ(platmod_vlp_image_subscribe(module_, on_image, nullptr), KAVRI_ERROR_NOT_SUPPORTED);
  // Appends the stream type and raises the count together, so the next refusal can no longer come
  // from a missing type.
  module_->stream_types[module_->stream_type_count++].id = 2;
  strcpy(module_->serial_number, "QV501-7");
  EXPECT_EQ(platmod_vlp_image_subscribe(module_, on_image, nullptr), KAVRI_ERROR_NOT_SUPPORTED);

  // After a reconnection the engine's raw gaze runs again on its own; the
  // service's slots are empty.
  EXPECT_EQ(platmod_stream_gaze_point_subscribe(module_, 0, on_gaze_point, nullptr), PLATMOD_ERROR_NO_ERROR);
  // Clears the log so that the one start counted below is the one the reconnection itself sent.
  peer_.clear_events();
  ASSERT_EQ(platmod_reconnect(module_), PLATMOD_ERROR_NO_ERROR);
  // Two subscribers shared the stream before the reconnection; only raw gaze is counted
  // afterwards, so the service has to subscribe again.
  EXPECT_EQ(module_->gaze_start_count, 1);
  EXPECT_EQ(sent(kGazeStart), 1u);
  EXPECT_EQ(module_->slots[PLATMOD_SLOT_GAZE_POINT].callback, nullptr);
  EXPECT_NE(module_->slots[PLATMOD_SLOT_RAW_GAZE].callback, nullptr);
}

// User presence from the tracker's own stream (mode 1) or derived from gaze
// (mode 0). Its slot is filled before the start, as every slot is: a refused
// start empties it again and calls nothing back; an accepted one reports
// undetermined once, at once.
TEST_F(PlatmodSubscriptions, PresenceCallsBackOnlyOnceItsStartIsAccepted) {
  // Both modes must pass the same checks, and each round ends unsubscribed so the next begins with
  // an empty slot.
  for (const int32_t mode : {1, 0}) {
    SCOPED_TRACE(mode);
    module_->presence_mode = mode;
    std::vector<platmod_stream_user_presence_t> got;
    ASSERT_TRUE(peer_.set_answer(kGazeStart, kNotSupportedWord));
    EXPECT_EQ(platmod_stream_user_presence_subscribe(module_, 0, on_presence, &got), PLATMOD_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(module_->slots[PLATMOD_SLOT_USER_PRESENCE].callback, nullptr);
    EXPECT_EQ(module_->presence_held, 0);
    EXPECT_EQ(module_->gaze_start_count, 0);

    ASSERT_TRUE(peer_.set_answer(kGazeStart, 0));
    // Drops the refused start from the log, leaving only the accepted one to count.
    peer_.clear_events();
    EXPECT_EQ(platmod_stream_user_presence_subscribe(module_, 0, on_presence, &got), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(platmod_stream_user_presence_subscribe(module_, 0, on_presence, &got),
              PLATMOD_ERROR_ALREADY_SUBSCRIBED);
    // One record after two calls: the refused duplicate must not report undetermined again.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].timestamp_us, 0);
    EXPECT_EQ(got[0].presence, 0u);
    EXPECT_EQ(module_->presence_held, 0);
    // The initial report is not recorded as a delivered presence; the field still holds -1, not
    // the 0 just reported.
    EXPECT_EQ(module_->last_delivered_presence, -1);
    EXPECT_EQ(module_->derived_presence, -1);
    // Even mode 1 sends a gaze start, so presence holds the gaze stream in both modes.
    EXPECT_EQ(sent(kGazeStart), 1u);
    EXPECT_EQ(platmod_stream_user_presence_unsubscribe(module_, 0), PLATMOD_ERROR_NO_ERROR);
    EXPECT_EQ(sent(kGazeStop), 1u);
  }
}

TEST_F(PlatmodSubscriptions, AnswersWithoutTheTracker) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture and receive the module as an
    // argument.
    platmod_error_t (*call)(platmod_t*);
    platmod_error_t expected;
    bool logged;
  };
  const Case cases[] = {
      {"multiple faces", [](platmod_t* m) { return platmod_stream_multiple_faces_unsubscribe(m, 0); },
       PLATMOD_ERROR_NOT_SUPPORTED, true},
      {"wearable image", [](platmod_t* m) { return platmod_stream_wearable_image_subscribe(m, 0, nullptr, nullptr); },
       PLATMOD_ERROR_NOT_SUPPORTED, true},
      {"device log", [](platmod_t* m) { return platmod_stream_device_log_subscribe(m, 0, nullptr, nullptr); },
       PLATMOD_ERROR_NOT_SUPPORTED, false},
      {"diagnostics image unsubscribed",
       [](platmod_t* m) { return platmod_stream_diagnostics_image_unsubscribe(m, 0); }, PLATMOD_ERROR_NOT_SUBSCRIBED,
       true},
      {"image collection unsubscribed",
       [](platmod_t* m) { return platmod_stream_image_collection_unsubscribe(m, 0); }, PLATMOD_ERROR_NO_ERROR, false},
      {"custom id 1",
       [](platmod_t* m) {
         // A real callback is passed so that the refusal cannot be put down to a missing one.
         return platmod_stream_custom_subscribe(m, 0, 1, [](const platmod_stream_custom_t*, void*) {}, nullptr);
       },
       PLATMOD_ERROR_NOT_SUPPORTED, true},
      {"head pose without the service",
       [](platmod_t* m) {
         return platmod_stream_head_pose_subscribe(m, 0, [](const platmod_stream_head_pose_t*, void*) {}, nullptr);
       },
       PLATMOD_ERROR_NOT_SUPPORTED, true},
  };
  for (const Case& c : cases) {
    // Emptied before each call so that the log check concerns that call alone.
    capture_.clear();
    EXPECT_EQ(c.call(module_), c.expected) << c.name;
    // Checked both ways: a case marked false fails if anything at all is logged.
    EXPECT_EQ(!capture_.lines().empty(), c.logged) << c.name;
  }
  // One check after the loop covers every case, since nothing clears the peer's log in between.
  EXPECT_TRUE(peer_.requests().empty());
}

}  // namespace
}  // namespace kavri_test
