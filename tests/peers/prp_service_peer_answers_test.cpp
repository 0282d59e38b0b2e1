// The peer's answers in process: the frames it sends for its default device
// against hand-written golden bytes (so that a fault the peer shares with the
// client cannot hide), and the answers a test relies on when it refuses or
// misbehaves, and how packages a test sends are cut into writes.
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "tests/peers/prp_service_peer/fault_rules.h"
#include "tests/peers/prp_service_peer/package_writes.h"
#include "tests/peers/prp_service_peer/peer_logging.h"
#include "tests/peers/prp_service_peer/responder.h"
#include "tests/support/golden.h"

namespace {

using kavri_test::golden;
using kavri_test::PrpChannel;

// Checks that the decoder accepts the bytes and uses up the whole frame, so trailing bytes fail
// the test too. The checks are non-fatal, so the message is returned even after a failure. A
// decoded message can point into `frame`, so the caller must keep the bytes alive while it reads
// such fields.
std::unique_ptr<prp_message_t> decode(const std::vector<uint8_t>& frame) {
  auto message = std::make_unique<prp_message_t>();
  size_t consumed = 0;
  EXPECT_EQ(prp_deserialize(frame.data(), frame.size(), message.get(), &consumed, kavri_test::quiet_logging()),
            PRP_ERROR_NO_ERROR);
  EXPECT_EQ(consumed, frame.size());
  return message;
}

// Initialises the message first and sets the header fields afterwards, so a caller that needs a
// payload must fill it in after this call. The default id of 5 is the one PeerRefusals expects to
// find in every answer.
std::unique_ptr<prp_message_t> message(prp_operation_enum_t operation, uint32_t kind, uint32_t id = 5) {
  auto request = std::make_unique<prp_message_t>();
  prp_init_message(request.get());
  request->transaction_id = id;
  request->operation = operation;
  request->kind = kind;
  return request;
}

// Holds one peer's state for a test: the script, the session and the context stay the same across
// calls to answer(), so a stream started by one request is still started for the next. GoogleTest
// builds a new fixture for each test, so nothing carries over between tests.
class PeerAnswers : public ::testing::Test {
 protected:
  PeerAnswers() {
    context.session = &session;
    // Looks the id up at the time of the call, so a test can change `subscriptions` after
    // construction and the next answer follows it. Capturing `this` is fine here because the
    // context is a member and lives no longer than the fixture.
    context.subscription_connected = [this](int32_t id) { return subscriptions.count(id) > 0; };
  }

  std::unique_ptr<prp_message_t> answer(const prp_message_t& request) {
    auto reply = std::make_unique<prp_message_t>();
    kavri_test::answer_request(script, context, request, reply.get());
    return reply;
  }

  // Encodes with the script's own protocol version, so the bytes are what a peer with this script
  // would send and can be compared with a golden frame.
  std::vector<uint8_t> encoded(const prp_message_t& reply) {
    std::vector<uint8_t> frame;
    EXPECT_EQ(kavri_test::encode_answer(script.version(), reply, &frame), PRP_ERROR_NO_ERROR);
    return frame;
  }

  kavri_test::DeviceScript script;
  kavri_test::Session session;
  kavri_test::RequestContext context;
  // Id 1 is the subscription client id that the golden device connect request names.
  std::set<int32_t> subscriptions{1};
};

TEST_F(PeerAnswers, DeviceConnectOfTheGoldenRequestGivesTheGoldenResponse) {
  const std::vector<uint8_t> frame = golden("prp/peer/device_connect_request.frame");
  const auto request = decode(frame);  // its process name points into the frame
  const prp_command_device_connect_request_t& connect = request->payload.command_request.device_connect;
  ASSERT_EQ(request->operation, PRP_OPERATION_ENUM_COMMAND_REQUEST);
  EXPECT_EQ(connect.subscription_client_id, 1);
  EXPECT_EQ(connect.client_version.major, 4u);
  EXPECT_EQ(connect.client_version.build, 33u);
  EXPECT_EQ(connect.process_id, 4242u);
  ASSERT_EQ(connect.process_name.length, 12u);
  // The length counts bytes, not characters: 12 bytes are three 4-byte units, of which the first
  // two are compared.
  const std::u32string name(static_cast<const char32_t*>(connect.process_name.data), 2);
  EXPECT_EQ(name, U"kv");

  const auto reply = answer(*request);
  EXPECT_EQ(encoded(*reply), golden("prp/peer/device_connect_response_default.frame"));
  // A successful connect records the client id in the session; the refused connect in the next
  // test leaves it at -1.
  EXPECT_EQ(session.paired_client_id, 1);
}

TEST_F(PeerAnswers, DeviceConnectNamingNoSubscriptionIsRefused) {
  subscriptions.clear();
  // The golden bytes and the decoded message are temporaries that last until the end of this full
  // expression, so pointers into the frame are still good while answer() runs.
  const auto reply = answer(*decode(golden("prp/peer/device_connect_request.frame")));
  EXPECT_EQ(reply->operation, PRP_OPERATION_ENUM_COMMAND_RESPONSE);
  EXPECT_EQ(reply->result, PRP_ERROR_ENUM_CONNECTION_FAILED);
  EXPECT_EQ(session.paired_client_id, -1);
}

TEST_F(PeerAnswers, PropertyGetOfTheGoldenRequestGivesTheGoldenResponse) {
  const auto reply = answer(*decode(golden("prp/peer/property_get_request_device_name.frame")));
  EXPECT_EQ(encoded(*reply), golden("prp/peer/property_get_response_device_name.frame"));
}

TEST_F(PeerAnswers, SetStoresTheValueThatTheNextGetAnswers) {
  auto set = message(PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY);
  set->payload.property.advanced_gaze_output_frequency = 120.0f;
  const auto set_reply = answer(*set);
  EXPECT_EQ(set_reply->operation, PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE);
  EXPECT_EQ(set_reply->result, 0u);
  EXPECT_EQ(set_reply->response_kind, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY);
  // The get names the property by its number, 9, where the set used the enumerator. Both go
  // through the same fixture script, which is how the 120 stored by the set comes back.
  const auto get = answer(*message(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 9));
  EXPECT_EQ(get->payload.property.advanced_gaze_output_frequency, 120.0f);
}

// What the default device does not offer, and starts and stops out of turn.
struct Refusal {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits or underscores.
  const char* name;
  prp_operation_enum_t operation;
  uint32_t kind;
  uint32_t id;  // the started id of a command
  // Must be at least 1, or there is no reply to check.
  int repeat;   // requests sent; the last one's answer counts
  prp_operation_enum_t answer_operation;
  uint32_t result;
};

// PeerAnswers already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PeerRefusals : public PeerAnswers, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PeerRefusals, AnswerWithTheServicesResult) {
  const Refusal& refusal = GetParam();
  auto request = message(refusal.operation, refusal.kind);
  // Writes the id over the first four bytes of the command payload, where the start and stop
  // commands read it, so one line serves every command without naming its union member.
  std::memcpy(&request->payload.command_request, &refusal.id, sizeof refusal.id);
  std::unique_ptr<prp_message_t> reply;
  // Earlier answers are overwritten. For StreamStartedTwice the first start opens the stream, and
  // the second one's answer, result 4, is what gets checked.
  for (int sent = 0; sent < refusal.repeat; ++sent) reply = answer(*request);
  EXPECT_EQ(reply->transaction_id, 5u);
  EXPECT_EQ(reply->operation, refusal.answer_operation);
  EXPECT_EQ(reply->result, refusal.result);
}

// Each row gives name, operation, kind, id, repeat, then the expected operation and result. Result
// 2 goes with what is not offered, 4 with a second start and 5 with a stop before any start.
// NotARequest sends a response operation, and is the one row answered with the invalid operation
// instead of the matching response.
INSTANTIATE_TEST_SUITE_P(
    Default, PeerRefusals,
    ::testing::Values(
        Refusal{"GetNotOffered", PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 2, 0, 1,
                PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE, 2},
        Refusal{"SetNotOffered", PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST, 6, 0, 1,
                PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE, 2},
        Refusal{"EnumerationNotOffered", PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST, 8, 0, 1,
                PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE, 2},
        Refusal{"CommandNotOffered", PRP_OPERATION_ENUM_COMMAND_REQUEST, 11, 0, 1,
                PRP_OPERATION_ENUM_COMMAND_RESPONSE, 2},
        Refusal{"ClockOnTheCommandConnection", PRP_OPERATION_ENUM_COMMAND_REQUEST, 22, 0, 1,
                PRP_OPERATION_ENUM_COMMAND_RESPONSE, 2},
        Refusal{"StreamNotOffered", PRP_OPERATION_ENUM_COMMAND_REQUEST, 3, 6, 1, PRP_OPERATION_ENUM_COMMAND_RESPONSE,
                2},
        Refusal{"StreamStartedTwice", PRP_OPERATION_ENUM_COMMAND_REQUEST, 3, 3, 2,
                PRP_OPERATION_ENUM_COMMAND_RESPONSE, 4},
        Refusal{"StreamStoppedUnstarted", PRP_OPERATION_ENUM_COMMAND_REQUEST, 4, 3, 1,
                PRP_OPERATION_ENUM_COMMAND_RESPONSE, 5},
        Refusal{"CompoundStartedTwice", PRP_OPERATION_ENUM_COMMAND_REQUEST, 23, 2, 2,
                PRP_OPERATION_ENUM_COMMAND_RESPONSE, 4},
        Refusal{"NotificationNotOffered", PRP_OPERATION_ENUM_COMMAND_REQUEST, 5, 1, 1,
                PRP_OPERATION_ENUM_COMMAND_RESPONSE, 2},
        Refusal{"NotARequest", PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE, 8, 0, 1,
                PRP_OPERATION_ENUM_INVALID_OPERATION, 6}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(PeerAnswers, NotificationsStartCarriesTheCurrentValue) {
  auto request = message(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START);
  request->payload.command_request.property_notifications_start = PRP_PROPERTY_ENUM_DEVICE_NAME;
  const auto reply = answer(*request);
  EXPECT_EQ(reply->result, 0u);
  EXPECT_EQ(reply->payload.command_response.property_notifications_start.property, PRP_PROPERTY_ENUM_DEVICE_NAME);
  EXPECT_STREQ(reply->payload.command_response.property_notifications_start.value.device_name.text, "peer");
  // Stopped, it can be started again.
  auto stop = message(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP);
  stop->payload.command_request.property_notifications_stop = PRP_PROPERTY_ENUM_DEVICE_NAME;
  EXPECT_EQ(answer(*stop)->result, 0u);
  // The same request message is sent again; answer() takes it as const, so the first round has not
  // changed it.
  EXPECT_EQ(answer(*request)->result, 0u);
}

TEST_F(PeerAnswers, ClockAnswersOnTheTimeSyncConnection) {
  context.channel = PrpChannel::timesync;
  // The host time is handed in, not read from a clock, so the answer can be compared exactly. The
  // default device clock adds nothing to it.
  context.host_now_us = 5000000;
  const auto reply = answer(*message(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_TIMESTAMP_GET));
  EXPECT_EQ(reply->result, 0u);
  EXPECT_EQ(reply->payload.command_response.timestamp_get.timestamp, 5000000);
  // Offset 1 s, 100 ppm fast since host time 1 s: 4 s later the device is 400 µs ahead of the offset.
  kavri_test::DeviceClock moved{1000000, 100.0, 1000000};
  EXPECT_EQ(moved.at(5000000), 5000000 + 1000000 + 400);
}

// Each fault's bytes, read back through the decoder.
TEST(PeerFaults, ChangeTheNormalAnswerAsArmed) {
  kavri_test::DeviceScript script;
  kavri_test::Session session;
  kavri_test::RequestContext context;
  context.session = &session;
  // Id 10 leaves room on both sides, so that an id moved up to 11 or down to 9 can be told from
  // the real one.
  auto request = message(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, PRP_PROPERTY_ENUM_DEVICE_NAME, 10);
  auto normal = std::make_unique<prp_message_t>();
  kavri_test::answer_request(script, context, *request, normal.get());
  const int32_t latest = PRP_PROTOCOL_VERSION_LATEST;

  // Plans the same normal answer under a new fault each time. The delay of 7 ms is there to show
  // which of the planned writes it lands on.
  auto with = [&](kavri_test::PrpFaultAction action, int64_t value) {
    kavri_test::PrpFault fault;
    fault.action = action;
    fault.value = value;
    fault.delay_ms = 7;
    return kavri_test::plan_answer(latest, *request, *normal, fault);
  };
  using Action = kavri_test::PrpFaultAction;

  auto plan = with(Action::result, 11);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].delay_ms, 7);
  EXPECT_EQ(decode(plan[0].bytes)->result, 11u);

  // For a refusal the value goes into `kind`, while the request's transaction id is kept so that
  // the answer still matches its request.
  plan = with(Action::refuse, 19);
  auto refused = decode(plan[0].bytes);
  EXPECT_EQ(refused->operation, PRP_OPERATION_ENUM_INVALID_OPERATION);
  EXPECT_EQ(refused->kind, 19u);
  EXPECT_EQ(refused->transaction_id, 10u);

  // The value is added to the id: 10 + 1 = 11.
  EXPECT_EQ(decode(with(Action::wrong_id, 1)[0].bytes)->transaction_id, 11u);

  // Here the value is subtracted: an answer with id 10 - 1 = 9 goes out at once, then the real one
  // with id 10 carries the delay.
  plan = with(Action::late_then_real, 1);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].delay_ms, 0);
  EXPECT_EQ(decode(plan[0].bytes)->transaction_id, 9u);
  EXPECT_EQ(plan[1].delay_ms, 7);
  EXPECT_EQ(decode(plan[1].bytes)->transaction_id, 10u);

  // Only the operation changes; the kind and the id stay those of the real answer. The wrong_kind
  // case below is the reverse.
  auto other = decode(with(Action::wrong_operation, PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE)[0].bytes);
  EXPECT_EQ(other->operation, PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE);
  EXPECT_EQ(other->response_kind, PRP_PROPERTY_ENUM_DEVICE_NAME);
  EXPECT_EQ(other->transaction_id, 10u);

  auto kind = decode(with(Action::wrong_kind, PRP_PROPERTY_ENUM_DISPLAY_ID)[0].bytes);
  EXPECT_EQ(kind->operation, PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE);
  EXPECT_EQ(kind->response_kind, PRP_PROPERTY_ENUM_DISPLAY_ID);

  EXPECT_TRUE(with(Action::silence, 0).empty());

  // The value is the number of bytes that go out before the connection closes, so the plan is
  // checked by size and not decoded.
  plan = with(Action::close, 20);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].bytes.size(), 20u);
  EXPECT_TRUE(plan[0].close_after);

  plan = with(Action::garbage, 0);
  EXPECT_EQ(plan[0].bytes, std::vector<uint8_t>(64, 0xA5));
}

TEST(PeerFaults, ApplyToMatchingRequestsAsOftenAsArmed) {
  kavri_test::FaultRules rules;
  kavri_test::PrpFault fault;
  fault.operation = PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
  fault.kind = 8;
  fault.times = 2;
  rules.add(fault);
  // A request of another kind, or on another connection, must not use up the fault: both matching
  // requests below still get it, and the third finds it spent.
  EXPECT_FALSE(rules.take(PrpChannel::command, 5, 9));
  EXPECT_FALSE(rules.take(PrpChannel::timesync, 5, 8));
  EXPECT_TRUE(rules.take(PrpChannel::command, 5, 8));
  EXPECT_TRUE(rules.take(PrpChannel::command, 5, 8));
  EXPECT_FALSE(rules.take(PrpChannel::command, 5, 8));
}

// ---- Packages: how a request is cut into writes, and what each write needs.

struct WriteCase {
  const char* name;
  int32_t count;
  // Packages put into one write; the last write takes what remains.
  int32_t joined;
  // Packages per second, not writes per second; 0 makes every write due at once.
  double rate_hz;
  // Offsets into the bytes of the whole request, counted across its writes.
  std::vector<uint64_t> split_at;
  // Per write: size, due µs, held, split offsets inside it.
  std::vector<size_t> sizes;
  std::vector<int64_t> due_us;
  std::vector<bool> held;
  std::vector<std::vector<uint32_t>> splits;
};

class PeerPackageWrites : public ::testing::TestWithParam<WriteCase> {};

// Two templates of 88 and 80 bytes, cycled.
TEST_P(PeerPackageWrites, CutTheRequestAsAsked) {
  const WriteCase& c = GetParam();
  kavri_test::PackageRequest request;
  // The second member of each template is 44 or -1, the same values time_stamp_offset gives for
  // frames with and without a time stamp.
  request.templates = {{std::vector<uint8_t>(88, 1), 44}, {std::vector<uint8_t>(80, 2), -1}};
  request.count = c.count;
  request.joined = c.joined;
  request.rate_hz = c.rate_hz;
  request.split_at = c.split_at;
  ASSERT_STREQ(kavri_test::package_request_problem(request), "");
  const auto writes = kavri_test::plan_package_writes(request);
  // Fatal, because the loop indexes the expected vectors by the number of planned writes.
  ASSERT_EQ(writes.size(), c.sizes.size());
  for (size_t index = 0; index < writes.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(writes[index].second.bytes.size(), c.sizes[index]);
    EXPECT_EQ(writes[index].first, c.due_us[index]);
    // A split point on a write's first byte holds the whole write and is not listed among the
    // offsets inside it.
    EXPECT_EQ(writes[index].second.hold, c.held[index]);
    EXPECT_EQ(writes[index].second.split_at, c.splits[index]);
    EXPECT_TRUE(writes[index].second.package);
  }
}

// AtARate joins two packages per write, so the second write starts with the third package, due 2 /
// 1200 s = 1667 µs after the first. In SplitInsideAndAtABoundary the writes cover bytes 0-88,
// 88-168 and 168-256: 20 falls in the first, 88 holds the second, 100 becomes 100 - 88 = 12 inside
// it, and 9999 lies past the end and has no effect.
INSTANTIATE_TEST_SUITE_P(
    Default, PeerPackageWrites,
    ::testing::Values(
        WriteCase{"OneEachAtOnce", 3, 1, 0, {}, {88, 80, 88}, {0, 0, 0}, {false, false, false}, {{}, {}, {}}},
        WriteCase{"JoinedWithAShortLastWrite", 3, 2, 0, {}, {168, 88}, {0, 0}, {false, false}, {{}, {}}},
        WriteCase{"AtARate", 4, 2, 1200, {}, {168, 168}, {0, 1667}, {false, false}, {{}, {}}},
        WriteCase{"SplitInsideAndAtABoundary", 3, 1, 0, {20, 88, 100, 9999}, {88, 80, 88}, {0, 0, 0},
                  {false, true, false}, {{20}, {12}, {}}},
        WriteCase{"SplitAtTheStartHoldsTheFirst", 1, 1, 0, {0}, {88}, {0}, {true}, {{}}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST(PeerPackages, StampsAndStartsAreFoundAtTheirFixedPlaces) {
  const std::vector<uint8_t> gaze = golden("prp/stream/03_gaze_point.frame");
  EXPECT_EQ(kavri_test::time_stamp_offset(gaze), 44);
  // The pair is the command that starts such a package and the id that command takes, here stream
  // 3.
  EXPECT_EQ(kavri_test::start_of_package(gaze), std::make_pair(uint32_t{PRP_COMMAND_ENUM_STREAM_START}, 3u));
  const std::vector<uint8_t> custom = golden("prp/stream/01_custom.frame");
  EXPECT_EQ(kavri_test::time_stamp_offset(custom), -1);
  EXPECT_EQ(kavri_test::start_of_package(custom), std::make_pair(uint32_t{PRP_COMMAND_ENUM_CUSTOM_STREAM_START}, 42u));
  EXPECT_EQ(kavri_test::time_stamp_offset(golden("prp/stream/32_device_log.frame")), -1);
  const std::vector<uint8_t> guide = golden("prp/compound/02_user_position_guide_xyz.frame");
  EXPECT_EQ(kavri_test::time_stamp_offset(guide), 44);
  EXPECT_EQ(kavri_test::start_of_package(guide), std::make_pair(uint32_t{PRP_COMMAND_ENUM_COMPOUND_STREAM_START}, 2u));
  const std::vector<uint8_t> notice = golden("prp/frame/op02_property_notification_remote_camera_listener.frame");
  EXPECT_EQ(kavri_test::time_stamp_offset(notice), -1);
  // A property notification is started by property, so the second number is the property's, 25.
  EXPECT_EQ(kavri_test::start_of_package(notice),
            std::make_pair(uint32_t{PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START}, 25u));

  // High word first, each little-endian.
  uint8_t stamp[8] = {};
  // 0x123456789 splits into the high word 0x1 and the low word 0x23456789, which gives 01 00 00 00
  // and then 89 67 45 23.
  kavri_test::write_time_stamp(stamp, 0x123456789);
  EXPECT_EQ(std::vector<uint8_t>(stamp, stamp + 8), (std::vector<uint8_t>{1, 0, 0, 0, 0x89, 0x67, 0x45, 0x23}));
}

}  // namespace
