// Head-mounted devices against the peer: the wearable records on their own
// compound streams or sharing the older one, and the lens configuration.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "clients/velmo/src/core/device_operations.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/clients/velmo/device/device_fixture.h"
#include "tests/clients/velmo/streams/stream_commands.h"

namespace {

using kavri_test::CommandAndId;
using kavri_test::DeviceOnPeer;
using kavri_test::PrpPeerEvent;
using kavri_test::PrpServicePeer;
using kavri_test::starts_and_stops;

// Empty receivers: the tests examine slots and requests, and no wearable data is delivered.
void on_consumer(const kavri_wearable_consumer_data_t*, void*) {}
void on_advanced(const kavri_wearable_advanced_data_t*, void*) {}

// Plain and compound streams share the array callbacks.streams, with compound ids moved up by the
// base. Each wearable record has a slot under its own id, even while the older compound stream is
// the one that runs.
constexpr uint32_t kConsumerSlot = KAVRI_DEVICE_COMPOUND_SLOT_BASE + PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER;
constexpr uint32_t kAdvancedSlot = KAVRI_DEVICE_COMPOUND_SLOT_BASE + PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED;
constexpr uint32_t kStart = PRP_COMMAND_ENUM_COMPOUND_STREAM_START;
constexpr uint32_t kStop = PRP_COMMAND_ENUM_COMPOUND_STREAM_STOP;

// Replaces the default compound streams by `ids`, in the order given. The order and the choice of
// ids decide which path the wearable subscriptions take.
prp_command_device_connect_response_t device_with_compounds(std::initializer_list<prp_compound_stream_enum_t> ids) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  response.compound_stream_count = 0;
  for (prp_compound_stream_enum_t id : ids) {
    prp_compound_stream_capability_t& compound = response.compound_streams[response.compound_stream_count++];
    // The slot may still hold what the default answer put there, so it is zeroed before the id is
    // set; only the id then differs from zero.
    std::memset(&compound, 0, sizeof compound);
    compound.compound_stream = id;
  }
  return response;
}

using Wearable = DeviceOnPeer;

// Only the older stream is offered, so both records have to come from compound 1. The test follows
// the sharing through its whole life: two starts, no stop while one record is still subscribed,
// and one stop after the last.
TEST_F(Wearable, BothRecordsShareTheOlderCompoundStream) {
  ASSERT_TRUE(peer.set_connect_response(device_with_compounds({PRP_COMPOUND_STREAM_ENUM_WEARABLE})));
  create();
  peer.clear_events();
  ASSERT_EQ(kavri_wearable_consumer_data_subscribe(device, on_consumer, nullptr), KAVRI_ERROR_NO_ERROR);
  // The peer answers this second start "already subscribed": the stream runs.
  ASSERT_EQ(kavri_wearable_advanced_data_subscribe(device, on_advanced, nullptr), KAVRI_ERROR_NO_ERROR) << log_text();
  // The slot is chosen by the record, while stream_id holds the stream that was really started.
  // Here both slots carry 1, not the 3 and 4 of the records' own streams.
  EXPECT_EQ(device->callbacks.streams[kConsumerSlot].stream_id, 1u) << "restarted as compound 1 on reconnection";
  EXPECT_EQ(device->callbacks.streams[kAdvancedSlot].stream_id, 1u);
  // Subscriptions are counted per record: the advanced record was accepted on a stream already
  // running, but a second consumer subscription is refused.
  EXPECT_EQ(kavri_wearable_consumer_data_subscribe(device, on_consumer, nullptr), KAVRI_ERROR_ALREADY_SUBSCRIBED);

  ASSERT_EQ(kavri_wearable_consumer_data_unsubscribe(device), KAVRI_ERROR_NO_ERROR);
  // The log is not cleared between the steps, so the expected list grows: two starts now, and the
  // same two starts plus a stop after the advanced record is gone.
  EXPECT_EQ(starts_and_stops(peer), (std::vector<CommandAndId>{{kStart, 1}, {kStart, 1}}))
      << "the advanced record still needs the stream";
  ASSERT_EQ(kavri_wearable_advanced_data_unsubscribe(device), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(starts_and_stops(peer), (std::vector<CommandAndId>{{kStart, 1}, {kStart, 1}, {kStop, 1}}));
  EXPECT_EQ(kavri_wearable_advanced_data_unsubscribe(device), KAVRI_ERROR_NOT_SUBSCRIBED);
  EXPECT_TRUE(
      logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUBSCRIBED", "kavri_wearable_advanced_data_unsubscribe"}));
  // Neither record is subscribed any more, so the error can only come from the null receiver.
  EXPECT_EQ(kavri_wearable_consumer_data_subscribe(device, nullptr, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
}

TEST_F(Wearable, AFailedStartOfTheOlderStreamLeavesTheSlotEmpty) {
  ASSERT_TRUE(peer.set_connect_response(device_with_compounds({PRP_COMPOUND_STREAM_ENUM_WEARABLE})));
  create();
  // Fails the start itself, with an error other than "already subscribed", which the shared stream
  // would accept as success.
  ASSERT_TRUE(peer.add_fault(
      kavri_test::command_result_fault(PRP_COMMAND_ENUM_COMPOUND_STREAM_START, PRP_ERROR_ENUM_OPERATION_FAILED)));
  EXPECT_EQ(kavri_wearable_advanced_data_subscribe(device, on_advanced, nullptr), KAVRI_ERROR_OPERATION_FAILED);
  // A receiver left in the slot would make the record look subscribed, and a later attempt would
  // be refused.
  EXPECT_EQ(device->callbacks.streams[kAdvancedSlot].function, nullptr);
  EXPECT_TRUE(
      logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_OPERATION_FAILED", "kavri_wearable_advanced_data_subscribe"}));
}

TEST_F(Wearable, EachRecordUsesItsOwnCompoundStreamWhenOffered) {
  // The older stream is offered too, and listed first, so the test shows that a record's own
  // stream is preferred whatever its place in the list.
  ASSERT_TRUE(peer.set_connect_response(
      device_with_compounds({PRP_COMPOUND_STREAM_ENUM_WEARABLE, PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER,
                             PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED})));
  create();
  peer.clear_events();
  ASSERT_EQ(kavri_wearable_consumer_data_subscribe(device, on_consumer, nullptr), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_wearable_advanced_data_subscribe(device, on_advanced, nullptr), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_wearable_consumer_data_unsubscribe(device), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_wearable_advanced_data_unsubscribe(device), KAVRI_ERROR_NO_ERROR);
  // Consumer uses compound 3 and advanced compound 4, and 1 is never started. As nothing is
  // shared, each unsubscribe stops its stream at once, unlike the sharing case above.
  EXPECT_EQ(starts_and_stops(peer), (std::vector<CommandAndId>{{kStart, 3}, {kStart, 4}, {kStop, 3}, {kStop, 4}}));
}

TEST_F(Wearable, ADeviceWithoutWearableStreamsRefusesTheRecords) {
  create();  // the default device offers the user position guide only
  EXPECT_EQ(kavri_wearable_consumer_data_subscribe(device, on_consumer, nullptr), KAVRI_ERROR_NOT_SUPPORTED);
  // The record was never subscribed, but the missing stream is reported first, as with the plain
  // streams.
  EXPECT_EQ(kavri_wearable_advanced_data_unsubscribe(device), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_NOT_SUPPORTED", "kavri_wearable_consumer_data_subscribe"}));
  EXPECT_EQ(kavri_wearable_consumer_data_subscribe(nullptr, on_consumer, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
}

// The lens configuration travels as property 10, left lens then right lens.
TEST_F(Wearable, LensConfigurationIsWrittenAndReadInItsOrder) {
  prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
  // Reading and writing are listed separately. The lens configuration goes into both lists and the
  // extended one into the readable list only, which is what the two writable queries below tell
  // apart.
  response.property_gets[response.property_get_count++] = PRP_PROPERTY_ENUM_LENS_CONFIGURATION;
  response.property_sets[response.property_set_count++] = PRP_PROPERTY_ENUM_LENS_CONFIGURATION;
  response.property_gets[response.property_get_count++] = PRP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED;
  ASSERT_TRUE(peer.set_connect_response(response));
  create();
  // Leaves the write as the latest request in the log, which the check reads with back().
  peer.clear_events();

  // Six different values, positive for the first lens and negative for the second, so a swapped
  // axis or a swapped lens shows up in the comparison.
  const kavri_lens_configuration_t written{1.5f, 2.5f, 3.5f, -4.5f, -5.5f, -6.5f};
  ASSERT_EQ(kavri_set_lens_configuration(device, &written), KAVRI_ERROR_NO_ERROR) << log_text();
  auto message = std::make_unique<prp_message_t>();
  const std::vector<PrpPeerEvent> requests = peer.requests();
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // sent.
  ASSERT_FALSE(requests.empty());
  ASSERT_TRUE(requests.back().decode(message.get()));
  // Points into `message`, so it is valid only as long as that message is neither freed nor
  // decoded into again.
  const prp_property_point3_t* lenses = message->payload.property.lens_configuration.lenses;
  EXPECT_EQ(message->kind, static_cast<uint32_t>(PRP_PROPERTY_ENUM_LENS_CONFIGURATION));
  EXPECT_EQ((std::vector<float>{lenses[0].x, lenses[0].y, lenses[0].z, lenses[1].x, lenses[1].y, lenses[1].z}),
            (std::vector<float>{1.5f, 2.5f, 3.5f, -4.5f, -5.5f, -6.5f}));

  kavri_lens_configuration_t read{};
  ASSERT_EQ(kavri_get_lens_configuration(device, &read), KAVRI_ERROR_NO_ERROR);
  // Compares the records byte by byte: the values must come back unchanged, with no rounding on
  // the way.
  EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0) << "the peer keeps what was written";

  // Starts at 7, neither of the two possible answers, so the 1 below proves that the call wrote
  // its result.
  uint32_t writable = 7;
  EXPECT_EQ(kavri_lens_configuration_writable(device, &writable), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(writable, 1u);
  // The extended record is offered for reading only.
  EXPECT_EQ(kavri_lens_configuration_extended_writable(device, &writable), KAVRI_ERROR_NO_ERROR);
  // The variable still held 1 from the query before, so this 0 was written too.
  EXPECT_EQ(writable, 0u);
  kavri_lens_configuration_extended_t extended{};
  // The client refuses the write of a property that is listed for reading only, while the read
  // just after it succeeds.
  EXPECT_EQ(kavri_set_lens_configuration_extended(device, &extended), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(kavri_get_lens_configuration_extended(device, &extended), KAVRI_ERROR_NO_ERROR) << log_text();

  // Clears the earlier refusal, so the lines found below come from the three null arguments.
  capture.clear();
  EXPECT_EQ(kavri_set_lens_configuration(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_get_lens_configuration(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_lens_configuration_writable(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_INVALID_PARAMETER", "\"kavri_set_lens_configuration\""}));
  EXPECT_TRUE(
      logged(KAVRI_LOG_LEVEL_ERROR, {"KAVRI_ERROR_INVALID_PARAMETER", "\"kavri_lens_configuration_writable\""}));
  capture.clear();
  // With no device the same error is returned silently, even though the other argument is valid.
  EXPECT_EQ(kavri_lens_configuration_writable(nullptr, &writable), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_set_lens_configuration(nullptr, &written), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
