// Subscription processing in embedded mode against the stand-in for the
// embedded service: 24-byte records gathered across reads, dispatched by
// operation, every handed-over message released exactly once, and records
// kept whole when a call stops for its budget.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "tests/clients/velmo/prp_client/embedded_service_stand_in.h"
#include "tests/clients/velmo/prp_client/prp_client_test_support.h"
#include "tests/clients/velmo/prp_client/subscription_recorder.h"

namespace {

using kavri_test::ClientHarness;
using kavri_test::Delivery;
using kavri_test::EmbeddedServiceStandIn;
using kavri_test::messages;
using kavri_test::SlowRecorder;
using kavri_test::SubscriptionRecorder;

// Sends hand-built message records over a client's subscription connection and checks both what
// reaches the receivers and what is given back to the service. The three builders cover three
// operations, which the recorder notes as 's', 'n' and 'c'. A test puts its receivers into the
// harness config and only then calls connect(), which creates the client; send_subscription then
// hands messages over and processing delivers them. TearDown destroys the client before it
// compares the release counts, so every test checks ownership as well.
prp_message_t gaze(int64_t stamp) {
  prp_message_t message;
  prp_init_message(&message);
  message.operation = PRP_OPERATION_ENUM_STREAM_PACKAGE;
  message.kind = PRP_STREAM_ENUM_GAZE_POINT;
  message.payload.stream.gaze_point = {stamp, 1, 0.5f, 0.25f};
  return message;
}

// The value doubles as the mark a test recognises the notification by: frequency(60) is expected
// back as a delivery ending in 60.
prp_message_t frequency(float hz) {
  prp_message_t message;
  prp_init_message(&message);
  message.operation = PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  message.kind = PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  message.payload.property.advanced_gaze_output_frequency = hz;
  return message;
}

// Only the timestamp is filled in, as it is what the expected delivery compares: guide(2) comes
// back as a 'c' entry ending in 2.
prp_message_t guide(int64_t stamp) {
  prp_message_t message;
  prp_init_message(&message);
  message.operation = PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE;
  message.kind = PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ;
  message.payload.compound_stream.user_position_guide_xyz.timestamp = stamp;
  return message;
}

class EmbeddedSubscriptions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.ok()); }
  void connect() {
    harness.config.wait_hook = EmbeddedServiceStandIn::pump;
    harness.config.wait_hook_user_data = &service;
    ASSERT_EQ(harness.create(), PRP_ERROR_ENUM_NO_ERROR) << ::testing::PrintToString(messages(harness.log));
    // Drops what creation logged, so a later look at the log shows only what the test itself
    // caused.
    harness.log.clear();
  }
  void TearDown() override {
    harness.destroy();
    EXPECT_EQ(service.unknown_releases(), 0u);
    EXPECT_EQ(service.outstanding(), 0u) << "a handed-over message was never released";
    EXPECT_EQ(service.released(), service.handed_over());
  }
  prp_client_t* client() { return harness.client(); }
  // Leaves the recorder empty, so each call returns just the deliveries since the one before.
  std::vector<Delivery> take() { return std::exchange(recorder.deliveries, {}); }

  EmbeddedServiceStandIn service;
  // Declared after service, whose URL it needs and whose address the wait hook holds; it is
  // therefore destroyed first.
  ClientHarness harness{service.url()};
  SubscriptionRecorder recorder;
};

TEST_F(EmbeddedSubscriptions, RecordsSplitAcrossReadsAreGatheredAndEachReleasedOnce) {
  recorder.attach(harness.config);
  connect();
  const size_t released = service.released();  // the device-connect answer
  // 60 bytes: two whole records and 12 bytes of the third.
  ASSERT_TRUE(service.send_subscription({gaze(1), frequency(60), guide(2)}, 60));
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(take(), (std::vector<Delivery>{{'s', PRP_STREAM_ENUM_GAZE_POINT, 1},
                                           {'n', PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, 60}}));
  EXPECT_EQ(service.released() - released, 2u);
  // The 12 bytes of the third record wait in the client. Its message is neither delivered nor
  // released until the record is complete.
  EXPECT_EQ(client()->subscription_record.count, 12u);

  ASSERT_TRUE(service.send_subscription_rest());
  // The embedded function is called directly this time. The missing 12 bytes complete the record
  // (12 + 12 = 24), so the count falls back to 0.
  EXPECT_EQ(prp_client_process_subscriptions_embedded(client()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(take(), (std::vector<Delivery>{{'c', PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, 2}}));
  EXPECT_EQ(service.released() - released, 3u);
  EXPECT_EQ(client()->subscription_record.count, 0u);
  EXPECT_TRUE(harness.log.entries().empty());
}

TEST_F(EmbeddedSubscriptions, UndeliverableMessagesAreReleasedWithoutDispatch) {
  recorder.attach(harness.config);
  // Cleared after attach() and before connect(), so the client is created with no receiver for
  // gaze packages.
  harness.config.stream_receiver = nullptr;
  connect();
  prp_message_t response;
  prp_init_message(&response);
  response.operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
  response.response_kind = PRP_COMMAND_ENUM_STREAM_START;
  const size_t released = service.released();
  ASSERT_TRUE(service.send_subscription({response, gaze(1), frequency(30)}));
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(take(), (std::vector<Delivery>{{'n', PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, 30}}));
  // One message was delivered and two were not, yet all three go back: the client owes the release
  // whether or not anyone received the message.
  EXPECT_EQ(service.released() - released, 3u);
}

TEST_F(EmbeddedSubscriptions, AServiceThatWentAwayBreaksTheConnection) {
  connect();
  service.drop_subscription_clients();
  // The loss shows twice: as the result of this call and as a state that can be queried
  // afterwards.
  EXPECT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_TRUE(prp_client_subscription_broken(client()));
}

TEST_F(EmbeddedSubscriptions, ACallStoppedByItsBudgetKeepsTheOtherRecordsWholeForTheNext) {
  // 30 records at 20 ms each are three budgets.
  SlowRecorder slow;
  harness.config.stream_receiver = SlowRecorder::stream;
  harness.config.stream_user_data = &slow;
  connect();
  const size_t released = service.released();
  std::vector<prp_message_t> sent;
  std::vector<Delivery> expected;
  for (int i = 0; i < 30; ++i) {
    sent.push_back(gaze(i));
    // The loop index serves as timestamp, so comparing with this list checks order as well as
    // completeness.
    expected.push_back({'s', PRP_STREAM_ENUM_GAZE_POINT, i});
  }
  // Split inside the 21st record, so that a partial one is kept too.
  ASSERT_TRUE(service.send_subscription(sent, 20 * 24 + 10));
  ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  const size_t first = slow.recorder.deliveries.size();
  EXPECT_GE(first, 1u);
  // Thirty records of 20 ms take 600 ms, or three budgets of 200 ms, so one call should stop after
  // roughly ten of the twenty whole records.
  EXPECT_LT(first, 20u) << "one call delivered every record it had read";
  EXPECT_EQ(service.released() - released, first) << "only delivered records are released";
  EXPECT_TRUE(prp_client_subscription_backlog(client()));
  // With the delay gone, the remaining records no longer use up the budget.
  slow.delay = std::chrono::milliseconds(0);
  ASSERT_TRUE(service.send_subscription_rest());
  // The limit of ten calls makes a client that stops delivering fail the comparison below instead
  // of looping forever.
  for (int call = 0; call < 10 && slow.recorder.deliveries.size() < 30; ++call)
    ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  EXPECT_EQ(slow.recorder.deliveries, expected);
  EXPECT_EQ(service.released() - released, 30u);
  EXPECT_FALSE(prp_client_subscription_backlog(client()));
  EXPECT_EQ(client()->subscription_record.count, 0u);
}


TEST_F(EmbeddedSubscriptions, RecordsKeptForTheNextCallAreReleasedByADestruction) {
  SlowRecorder slow;
  harness.config.stream_receiver = SlowRecorder::stream;
  harness.config.stream_user_data = &slow;
  connect();
  std::vector<prp_message_t> sent;
  for (int i = 0; i < 30; ++i) sent.push_back(gaze(i));
  ASSERT_TRUE(service.send_subscription(sent));
  ASSERT_EQ(prp_client_process_subscriptions(client()), PRP_ERROR_ENUM_NO_ERROR);
  // This and the next check secure the precondition: had everything been delivered, the
  // destruction would have no kept records to release.
  ASSERT_LT(slow.recorder.deliveries.size(), 30u);
  ASSERT_TRUE(prp_client_subscription_backlog(client()));
  // TearDown destroys the client and counts every handed-over message released.
}

}  // namespace
