// The peer as its own process, driven with raw socket calls (no client
// library): the handshakes and a device connect and property get byte for
// byte against golden frames, the log, the script, each fault on the wire,
// the device clock, a restart under the same name, packages on the
// subscription connection (joined, split, at a rate, stamped, only while
// started), held time-sync answers, and the timing rules of late
// time-sync answers (windows, easing, a bus hold, a growing delay, on-time
// answers) request by request.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"
#include "tests/peers/control_protocol.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/peers/prp_service_peer/clock_answers.h"
#include "tests/peers/prp_service_peer/device_clock.h"
#include "tests/peers/prp_service_peer/peer_logging.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/support/golden.h"

namespace {

using kavri_test::Fd;
using kavri_test::golden;
using kavri_test::PrpChannel;
using kavri_test::PrpFault;
using kavri_test::PrpFaultAction;
using kavri_test::PrpPackages;
using kavri_test::PrpPeerEvent;
using kavri_test::PrpPeerEventKind;
using kavri_test::raw_read;
using kavri_test::raw_send_all;

std::vector<uint8_t> word(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> left, const std::vector<uint8_t>& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// Bytes queued for reading on `fd` right now.
int queued(int fd) {
  int bytes = -1;
  ioctl(fd, FIONREAD, &bytes);
  return bytes;
}

// A device time stamp as the wire carries it at `offset`: two little-endian words, high half first.
int64_t stamp_at(const std::vector<uint8_t>& frame, size_t offset) {
  uint32_t high = 0, low = 0;
  std::memcpy(&high, frame.data() + offset, 4);
  std::memcpy(&low, frame.data() + offset + 4, 4);
  return static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                              bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// Reads a zero-terminated text byte by byte.
std::string read_text(int fd) {
  std::string value;
  for (;;) {
    const std::vector<uint8_t> byte = raw_read(fd, 1);
    if (byte.size() != 1 || byte[0] == 0) return value;
    value.push_back(static_cast<char>(byte[0]));
  }
}

struct HandshakeReply {
  std::vector<uint8_t> accepted;
  uint32_t integer = 0;
  std::string text_1, text_2;
};

// The client's side of the PRP handshake: {1, mode, ""}, then the process id.
Fd handshake(const std::string& name, uint32_t mode, HandshakeReply* reply) {
  Fd fd = kavri_test::raw_unix_connect(name);
  if (!fd.valid()) return fd;
  const std::vector<uint8_t> first = word(1) + word(mode) + std::vector<uint8_t>{0};
  raw_send_all(fd.get(), first.data(), first.size());
  reply->accepted = raw_read(fd.get(), 4);
  const std::vector<uint8_t> pid = word(static_cast<uint32_t>(getpid()));
  raw_send_all(fd.get(), pid.data(), pid.size());
  const std::vector<uint8_t> integer = raw_read(fd.get(), 4);
  if (integer.size() == 4) std::memcpy(&reply->integer, integer.data(), 4);
  reply->text_1 = read_text(fd.get());
  reply->text_2 = read_text(fd.get());
  return fd;
}

std::vector<uint8_t> read_frame(int fd) {
  std::vector<uint8_t> frame = raw_read(fd, 12);
  if (frame.size() != 12) return frame;
  uint32_t body = 0;
  std::memcpy(&body, frame.data() + 4, 4);
  return frame + raw_read(fd, body);
}

std::unique_ptr<prp_message_t> decode(const std::vector<uint8_t>& frame) {
  auto message = std::make_unique<prp_message_t>();
  size_t consumed = 0;
  EXPECT_EQ(prp_deserialize(frame.data(), frame.size(), message.get(), &consumed, kavri_test::quiet_logging()),
            PRP_ERROR_NO_ERROR);
  return message;
}

// A request whose payload, if any, is the single word `word` (start and stop commands).
std::vector<uint8_t> request(prp_operation_enum_t operation, uint32_t kind, uint32_t id, uint32_t word = 0) {
  auto message = std::make_unique<prp_message_t>();
  prp_init_message(message.get());
  message->transaction_id = id;
  message->operation = operation;
  message->kind = kind;
  std::memcpy(&message->payload, &word, sizeof word);
  std::vector<uint8_t> frame(256);
  size_t size = 0;
  EXPECT_EQ(prp_serialize(message.get(), frame.size(), frame.data(), &size, kavri_test::quiet_logging()),
            PRP_ERROR_NO_ERROR);
  frame.resize(size);
  return frame;
}

size_t count(const std::vector<PrpPeerEvent>& events, PrpPeerEventKind kind, PrpChannel channel) {
  size_t found = 0;
  for (const PrpPeerEvent& event : events) found += event.kind == kind && event.channel == channel;
  return found;
}

class PeerProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.start()) << peer.error(); }

  // Command and subscription connections, paired by a device connect.
  void connect() {
    HandshakeReply reply;
    command = handshake(peer.socket_name(), 20001, &reply);
    ASSERT_TRUE(command.valid());
    subscription = handshake(peer.subscription_name(), 20002, &reply);
    ASSERT_TRUE(subscription.valid());
    const std::vector<uint8_t> connect = golden("prp/peer/device_connect_request.frame");
    ASSERT_TRUE(raw_send_all(command.get(), connect.data(), connect.size()));
    ASSERT_EQ(decode(read_frame(command.get()))->result, 0u);
  }

  std::vector<uint8_t> exchange(const std::vector<uint8_t>& frame) {
    EXPECT_TRUE(raw_send_all(command.get(), frame.data(), frame.size()));
    return read_frame(command.get());
  }

  // One time-stamp exchange on a time-sync connection, answered at least
  // `held_us` later: with the clock of the arrival, or (read_in_hold) of
  // any moment before the answer, which then comes well before 200 ms.
  void clock_exchange(int timesync, int64_t held_us, bool read_in_hold = false) {
    const std::vector<uint8_t> clock = request(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_TIMESTAMP_GET, 1);
    const int64_t before = kavri_test::monotonic_us();
    ASSERT_TRUE(raw_send_all(timesync, clock.data(), clock.size()));
    const auto answer = decode(read_frame(timesync));
    const int64_t after = kavri_test::monotonic_us();
    ASSERT_TRUE(answer);
    EXPECT_GE(after - before, held_us);
    const int64_t read = answer->payload.command_response.timestamp_get.timestamp;
    EXPECT_GE(read, peer.device_time(before));
    EXPECT_LE(read, peer.device_time(read_in_hold ? after : after - held_us));
    if (read_in_hold) {
      EXPECT_LT(after - before, 200'000) << "on time";
    }
  }

  kavri_test::PrpServicePeer peer;
  Fd command, subscription;
};

TEST_F(PeerProcess, HandshakesDeviceConnectAndGetGiveTheGoldenBytes) {
  HandshakeReply reply;
  command = handshake(peer.socket_name(), 20001, &reply);
  ASSERT_TRUE(command.valid());
  EXPECT_EQ(reply.accepted, word(1));
  EXPECT_EQ(reply.integer, 0u);  // the slot
  EXPECT_EQ(reply.text_1, "prp-internal://prp-peer-subscription-" + peer.id());
  EXPECT_EQ(reply.text_2, "prp-internal://prp-peer-timesync-" + peer.id());
  EXPECT_EQ(reply.text_1, peer.subscription_url());

  subscription = handshake(peer.subscription_name(), 20002, &reply);
  ASSERT_TRUE(subscription.valid());
  EXPECT_EQ(reply.integer, 1u);  // the first client id
  EXPECT_EQ(reply.text_1, "");
  EXPECT_EQ(reply.text_2, "");

  EXPECT_EQ(exchange(golden("prp/peer/device_connect_request.frame")),
            golden("prp/peer/device_connect_response_default.frame"));
  EXPECT_EQ(exchange(golden("prp/peer/property_get_request_device_name.frame")),
            golden("prp/peer/property_get_response_device_name.frame"));

  const std::vector<PrpPeerEvent> events = peer.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, PrpPeerEventKind::connected);
  EXPECT_EQ(events[0].channel, PrpChannel::command);
  EXPECT_EQ(events[0].process_id, getpid());
  EXPECT_EQ(events[1].channel, PrpChannel::subscription);
  EXPECT_EQ(events[1].client_id, 1);
  EXPECT_EQ(events[2].kind, PrpPeerEventKind::request);
  EXPECT_EQ(events[2].bytes, golden("prp/peer/device_connect_request.frame"));
  EXPECT_EQ(events[2].transaction_id, 1u);
  EXPECT_EQ(events[2].operation, 9);
  EXPECT_EQ(events[2].request_kind, 1);
  const auto connect = kavri_test::device_connect_of(events[2]);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->client_version.minor, 24u);
  EXPECT_EQ(connect->process_id, 4242u);
  EXPECT_EQ(connect->process_name, U"kv");
  EXPECT_EQ(connect->process_name_bytes, 12u);
  EXPECT_EQ(events[3].transaction_id, 2u);
  EXPECT_EQ(events[3].operation, 5);
  EXPECT_EQ(events[3].request_kind, 8);
  EXPECT_FALSE(kavri_test::device_connect_of(events[3]));
}

TEST_F(PeerProcess, DeviceConnectNamingAnUnknownClientIdIsRefused) {
  HandshakeReply reply;
  command = handshake(peer.socket_name(), 20001, &reply);
  EXPECT_EQ(decode(exchange(golden("prp/peer/device_connect_request.frame")))->result,
            static_cast<uint32_t>(PRP_ERROR_ENUM_CONNECTION_FAILED));
}

TEST_F(PeerProcess, ScriptAppliesToTheRunningPeerAndHandshakes) {
  prp_property_union_t name = kavri_test::PrpServicePeer::default_property(PRP_PROPERTY_ENUM_DEVICE_NAME);
  std::strcpy(name.device_name.text, "scripted");
  ASSERT_TRUE(peer.set_property(PRP_PROPERTY_ENUM_DEVICE_NAME, name));
  prp_command_device_connect_response_t device = kavri_test::PrpServicePeer::default_connect_response();
  std::strcpy(device.device_info.serial_number, "SN-42");
  ASSERT_TRUE(peer.set_connect_response(device));
  std::vector<prp_enumerable_property_union_t> frequencies(2);
  frequencies[0].advanced_gaze_output_frequency = 250.0f;
  frequencies[1].advanced_gaze_output_frequency = 500.0f;
  ASSERT_TRUE(peer.set_enumeration(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, frequencies));
  prp_command_response_union_t calibration{};
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_CALIBRATION_START, PRP_ERROR_ENUM_CALIBRATION_INPROGRESS,
                                        calibration));
  ASSERT_TRUE(peer.set_handshake({"kavri-vlp://elsewhere", std::nullopt, 77}));

  HandshakeReply reply;
  command = handshake(peer.socket_name(), 20001, &reply);
  EXPECT_EQ(reply.text_1, "kavri-vlp://elsewhere");
  EXPECT_EQ(reply.text_2, peer.timesync_url());
  subscription = handshake(peer.subscription_name(), 20002, &reply);
  EXPECT_EQ(reply.integer, 77u);

  std::vector<uint8_t> connect = golden("prp/peer/device_connect_request.frame");
  connect[44] = 77;  // w1, the subscription client id
  const auto connected = decode(exchange(connect));
  EXPECT_EQ(connected->result, 0u);
  EXPECT_STREQ(connected->payload.command_response.device_connect.device_info.serial_number, "SN-42");
  EXPECT_STREQ(decode(exchange(request(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 8, 2)))->payload.property.device_name.text,
               "scripted");
  const auto listed = decode(exchange(request(PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST, 9, 3)));
  ASSERT_EQ(listed->element_count, 2);
  EXPECT_EQ(listed->payload.elements[1].advanced_gaze_output_frequency, 500.0f);
  EXPECT_EQ(decode(exchange(request(PRP_OPERATION_ENUM_COMMAND_REQUEST, 9, 4)))->result,
            static_cast<uint32_t>(PRP_ERROR_ENUM_CALIBRATION_INPROGRESS));
}

TEST_F(PeerProcess, FaultsShowOnTheWire) {
  connect();
  PrpFault silence;
  silence.action = PrpFaultAction::silence;
  ASSERT_TRUE(peer.add_fault(silence));
  const std::vector<uint8_t> first = request(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 8, 2);
  ASSERT_TRUE(raw_send_all(command.get(), first.data(), first.size()));
  // Nothing for the silenced request: the next answer is the next request's.
  EXPECT_EQ(decode(exchange(request(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 8, 3)))->transaction_id, 3u);

  PrpFault late;
  late.action = PrpFaultAction::late_then_real;
  late.value = 1;
  late.delay_ms = 200;
  ASSERT_TRUE(peer.add_fault(late));
  EXPECT_EQ(decode(exchange(request(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 8, 4)))->transaction_id, 3u);
  EXPECT_EQ(decode(read_frame(command.get()))->transaction_id, 4u);
  const int64_t answered = kavri_test::monotonic_us();
  EXPECT_GE(answered - peer.requests().back().host_time_us, 200000);

  PrpFault garbage;
  garbage.operation = PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
  garbage.action = PrpFaultAction::garbage;
  garbage.bytes = {1, 2, 3};
  ASSERT_TRUE(peer.add_fault(garbage));
  const std::vector<uint8_t> next = request(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 8, 5);
  ASSERT_TRUE(raw_send_all(command.get(), next.data(), next.size()));
  EXPECT_EQ(raw_read(command.get(), 3), (std::vector<uint8_t>{1, 2, 3}));

  // A held close waits for the driver.
  PrpFault close;
  close.action = PrpFaultAction::close_held;
  close.value = 20;
  ASSERT_TRUE(peer.add_fault(close));
  const std::vector<uint8_t> last = request(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 8, 6);
  ASSERT_TRUE(raw_send_all(command.get(), last.data(), last.size()));
  ASSERT_TRUE(peer.wait_for([](const std::vector<PrpPeerEvent>& events) {
    return std::any_of(events.begin(), events.end(), [](const PrpPeerEvent& event) {
      return event.kind == PrpPeerEventKind::request && event.transaction_id == 6;
    });
  }));
  EXPECT_EQ(queued(command.get()), 0);
  ASSERT_TRUE(peer.release_held());
  EXPECT_EQ(raw_read(command.get(), 20).size(), 20u);
  EXPECT_TRUE(kavri_test::raw_wait_end_of_stream(command.get()));
  EXPECT_TRUE(peer.wait_for([](const std::vector<PrpPeerEvent>& events) {
    return count(events, PrpPeerEventKind::disconnected, PrpChannel::command) == 1;
  }));
}

TEST_F(PeerProcess, UndecodableBytesAreLoggedAndCloseTheConnection) {
  connect();
  const std::vector<uint8_t> junk(16, 0x5A);
  ASSERT_TRUE(raw_send_all(command.get(), junk.data(), junk.size()));
  EXPECT_TRUE(kavri_test::raw_wait_end_of_stream(command.get()));
  ASSERT_TRUE(peer.wait_for([](const std::vector<PrpPeerEvent>& events) {
    return count(events, PrpPeerEventKind::undecodable, PrpChannel::command) == 1;
  }));
  for (const PrpPeerEvent& event : peer.events()) {
    if (event.kind == PrpPeerEventKind::undecodable) {
      EXPECT_EQ(event.bytes, junk);
    }
  }
}

TEST_F(PeerProcess, TimeSyncAnswersWithTheDeviceClock) {
  const int64_t anchor = kavri_test::monotonic_us();
  ASSERT_TRUE(peer.set_device_clock(-3000000, 250.0, anchor));
  HandshakeReply reply;
  Fd timesync = handshake(peer.timesync_name(), 20003, &reply);
  ASSERT_TRUE(timesync.valid());
  const std::vector<uint8_t> clock = request(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_TIMESTAMP_GET, 1);
  const int64_t before = kavri_test::monotonic_us();
  ASSERT_TRUE(raw_send_all(timesync.get(), clock.data(), clock.size()));
  const auto answer = decode(read_frame(timesync.get()));
  const int64_t after = kavri_test::monotonic_us();
  EXPECT_EQ(answer->result, 0u);
  EXPECT_GE(answer->payload.command_response.timestamp_get.timestamp, peer.device_time(before));
  EXPECT_LE(answer->payload.command_response.timestamp_get.timestamp, peer.device_time(after));
  EXPECT_EQ(peer.requests(PrpChannel::timesync).size(), 1u);
}

// Within a window the answers go out 2, 3, 2 ms late (delay 2, spread 1),
// carrying the device clock of the request's arrival.
TEST_F(PeerProcess, TimeSyncAnswersWithinALateWindowGoOutLateWithTheClockOfTheArrival) {
  const int64_t anchor = kavri_test::monotonic_us();
  ASSERT_TRUE(peer.set_device_clock(-3000000, 250.0, anchor));
  kavri_test::PrpLateWindows windows;
  windows.first_us = anchor;
  windows.length_us = 3'600'000'000;
  windows.delay_ms = 2;
  windows.spread_ms = 1;
  ASSERT_TRUE(peer.set_late_windows(windows));
  HandshakeReply reply;
  Fd timesync = handshake(peer.timesync_name(), 20003, &reply);
  ASSERT_TRUE(timesync.valid());
  auto exchange_late = [&](int64_t late_us) { clock_exchange(timesync.get(), late_us); };
  for (const int64_t late_us : {2000, 3000, 2000}) exchange_late(late_us);
  // By count: the second and third requests after the setting.
  kavri_test::PrpLateWindows requests;
  requests.first_request = 1;
  requests.request_count = 2;
  ASSERT_TRUE(peer.set_late_windows(requests));
  for (const int64_t late_us : {0, 2000, 2000, 0}) exchange_late(late_us);
  // A second window of requests, and the easing hold of a window of time
  // that ended half a second ago: 8 ms x 0.5 in its first step (an hour).
  requests.second_first_request = 3;
  requests.second_request_count = 1;
  requests.first_us = kavri_test::monotonic_us() - 1'500'000;
  requests.length_us = 1'000'000;
  requests.delay_ms = 8;
  requests.ease_factor = 0.5;
  requests.ease_step_us = 3'600'000'000;
  ASSERT_TRUE(peer.set_late_windows(requests));
  for (const int64_t late_us : {4000, 8000, 8000, 8000, 4000}) exchange_late(late_us);
}

// Request numbers count from the setting of the windows; an at-request
// window opens at the first request from first_us on (opened_us), whenever
// it comes.
TEST(LateWindows, ContainTheirOpeningAndNotTheirEnd) {
  kavri_test::PrpLateWindows windows;
  windows.first_us = 1'000;
  windows.length_us = 500;
  windows.period_us = 2'000;
  const std::pair<int64_t, bool> cases[] = {{999, false}, {1'000, true}, {1'499, true}, {1'500, false},
                                            {3'000, true}, {3'600, false}, {5'499, true}};
  for (const auto& [at, inside] : cases) EXPECT_EQ(windows.contains(at, 0, -1), inside) << at;
  windows.period_us = 0;
  EXPECT_FALSE(windows.contains(3'000, 0, -1)) << "one window";

  windows.at_request = true;
  EXPECT_FALSE(windows.contains(1'200, 0, -1)) << "not opened yet";
  EXPECT_TRUE(windows.contains(1'700, 0, 1'300)) << "opened at a request at 1300";
  EXPECT_FALSE(windows.contains(1'800, 0, 1'300));

  kavri_test::PrpLateWindows requests;
  requests.first_request = 2;
  requests.request_count = 3;
  for (int64_t request = 0; request < 7; ++request)
    EXPECT_EQ(requests.contains(0, request, -1), request >= 2 && request < 5) << request;
}

// Once a window of time ends the hold shrinks by the factor every step,
// then answers are on time; a window that opens again holds in full, and
// without a factor nothing is held after a window.
TEST(LateWindows, EaseOffStepByStepOnceAWindowEnds) {
  kavri_test::PrpLateWindows windows;
  windows.first_us = 1'000'000;
  windows.length_us = 500'000;
  windows.period_us = 2'000'000;
  windows.delay_ms = 3;
  windows.ease_factor = 0.5;
  windows.ease_step_us = 100'000;
  const std::pair<int64_t, int64_t> cases[] = {
      {999'999, 0},       {1'200'000, 0},   {1'500'000, 1'500}, {1'599'999, 1'500}, {1'600'000, 750},
      {1'700'000, 375},   {1'800'000, 187}, {1'900'000, 0},     {2'900'000, 0},     {3'500'000, 1'500}};
  for (const auto& [at, held] : cases) EXPECT_EQ(windows.eased_us(at, -1), held) << at;
  EXPECT_EQ(windows.ease_length_us(), 400'000) << "1.5, 0.75, 0.375, 0.1875 ms";
  EXPECT_TRUE(windows.contains(3'100'000, 0, -1));

  windows.at_request = true;
  EXPECT_EQ(windows.eased_us(1'600'000, -1), 0) << "not opened yet";
  EXPECT_EQ(windows.eased_us(1'900'000, 1'300'000), 750) << "opened at a request at 1300";

  windows.ease_factor = 0;
  EXPECT_EQ(windows.eased_us(1'850'000, 1'300'000), 0);
  EXPECT_EQ(windows.ease_length_us(), 0);
}

// The answers' timing under one setting, request by request: how long
// each is held, and whether it reads the clock on arrival (else somewhere
// within the hold).
struct ClockAnswerCase {
  const char* name;
  kavri_test::PrpLateWindows windows;
  std::vector<int64_t> arrivals;
  std::vector<int64_t> delays;
  bool read_on_arrival = true;  // of every answer; else of the late ones only
};

void PrintTo(const ClockAnswerCase& c, std::ostream* out) { *out << c.name; }

// `count` times `value`, then `rest`.
std::vector<int64_t> repeated(size_t count, int64_t value, std::vector<int64_t> rest = {}) {
  std::vector<int64_t> values(count, value);
  values.insert(values.end(), rest.begin(), rest.end());
  return values;
}

kavri_test::PrpLateWindows growing(int64_t first_us, int64_t step_us, int64_t period_us, int64_t max_us) {
  kavri_test::PrpLateWindows windows;
  windows.growth_first_us = first_us;
  windows.growth_step_us = step_us;
  windows.growth_period_us = period_us;
  windows.growth_max_us = max_us;
  return windows;
}

kavri_test::PrpLateWindows late_from(int64_t first_us, int64_t length_us, int32_t delay_ms) {
  kavri_test::PrpLateWindows windows;
  windows.first_us = first_us;
  windows.length_us = length_us;
  windows.delay_ms = delay_ms;
  windows.spread_ms = 0;
  return windows;
}

kavri_test::PrpLateWindows with(kavri_test::PrpLateWindows windows,
                                const std::function<void(kavri_test::PrpLateWindows&)>& change) {
  change(windows);
  return windows;
}

class ClockAnswersTiming : public ::testing::TestWithParam<ClockAnswerCase> {};

TEST_P(ClockAnswersTiming, HoldEachAnswerAsScripted) {
  const ClockAnswerCase& c = GetParam();
  ASSERT_EQ(c.arrivals.size(), c.delays.size());
  kavri_test::ClockAnswers answers(c.windows);
  for (size_t i = 0; i < c.arrivals.size(); ++i) {
    const kavri_test::ClockAnswerTiming timing = answers.next(c.arrivals[i]);
    EXPECT_EQ(timing.delay_us, c.delays[i]) << "request " << i << " at " << c.arrivals[i];
    if (c.read_on_arrival || timing.delay_us > c.windows.read_hold_us) {
      EXPECT_EQ(timing.read_us, c.arrivals[i]) << "request " << i;
    } else {
      EXPECT_GE(timing.read_us, c.arrivals[i]) << "request " << i;
      EXPECT_LE(timing.read_us, c.arrivals[i] + c.windows.read_hold_us) << "request " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ClockAnswersTiming,
    ::testing::Values(
        // 200 us more every 4 s from 25 s: 3 ms at 81 s, and no more after.
        ClockAnswerCase{"GrowingDelay",
                        growing(25'000'000, 200, 4'000'000, 3'000),
                        {24'999'999, 25'000'000, 28'999'999, 29'000'000, 80'999'999, 81'000'000, 500'000'000},
                        {0, 200, 200, 400, 2'800, 3'000, 3'000}},
        // 3 ms late for 60 s but for the sixth measurement's three requests.
        ClockAnswerCase{"OnTimeByCount",
                        with(late_from(0, 60'000'000, 3),
                             [](auto& w) {
                               w.on_time_first_request = 15;
                               w.on_time_request_count = 3;
                             }),
                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 60'000'000},
                        repeated(15, 3'000, {0, 0, 0, 3'000, 0})},
        // 2 ms late from 5 s for good; after each 20 s since then the next
        // three are on time, once per period however late they come.
        ClockAnswerCase{"OnTimeAfterEachPeriod",
                        with(late_from(5'000'000, int64_t{1} << 50, 2),
                             [](auto& w) {
                               w.on_time_period_us = 20'000'000;
                               w.on_time_requests = 3;
                             }),
                        {4'999'999, 5'000'000, 24'999'999, 25'000'000, 25'040'000, 25'080'000, 25'120'000,
                         44'000'000, 100'000'000, 100'000'001, 100'000'002, 100'000'003},
                        {0, 2'000, 2'000, 0, 0, 0, 2'000, 2'000, 0, 0, 0, 2'000}},
        // The larger of a window's delay and the growing one; an on-time
        // request is on time whatever holds it.
        ClockAnswerCase{"GrowthUnderAWindow",
                        with(late_from(0, 10'000'000, 2),
                             [](auto& w) {
                               w.growth_step_us = 1'500;
                               w.growth_max_us = 3'000;
                               w.on_time_first_request = 3;
                               w.on_time_request_count = 1;
                             }),
                        {0, 1'000'000, 10'000'000, 10'000'001},
                        {2'000, 3'000, 3'000, 0}},
        // Behind a bus: every answer held 300 us, read within the hold; a
        // late one reads on arrival and is held on top.
        ClockAnswerCase{"HeldAndLate",
                        with(late_from(1'000'000, 1'000'000, 2), [](auto& w) { w.read_hold_us = 300; }),
                        {0, 999'999, 1'000'000, 1'999'999, 2'000'000},
                        {300, 300, 2'300, 2'300, 300},
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

// The read within the hold is spread over all of it, and the same seed
// gives the same moments.
TEST(ClockAnswers, ReadsSpreadOverTheHoldAsSeeded) {
  kavri_test::PrpLateWindows windows;
  windows.read_hold_us = 300;
  windows.read_seed = 7;
  kavri_test::ClockAnswers first(windows), again(windows);
  windows.read_seed = 8;
  kavri_test::ClockAnswers other(windows);
  int64_t lowest = 300, highest = 0, sum = 0;
  size_t differ = 0;
  constexpr int kAnswers = 1000;
  for (int i = 0; i < kAnswers; ++i) {
    const kavri_test::ClockAnswerTiming timing = first.next(i * 1000);
    ASSERT_EQ(timing.delay_us, 300);
    const int64_t at = timing.read_us - i * 1000;
    ASSERT_GE(at, 0);
    ASSERT_LE(at, 300);
    lowest = std::min(lowest, at);
    highest = std::max(highest, at);
    sum += at;
    EXPECT_EQ(again.next(i * 1000).read_us, timing.read_us);
    differ += other.next(i * 1000).read_us != timing.read_us ? 1 : 0;
  }
  EXPECT_LE(lowest, 10);
  EXPECT_GE(highest, 290);
  EXPECT_NEAR(static_cast<double>(sum) / kAnswers, 150, 15);
  EXPECT_GT(differ, kAnswers / 2);
}

// The settings cross the control channel: a hold, on-time answers by
// count and by period inside a window of 200 ms late answers, then a grown
// delay, each on the wire (on time means well before the window's delay).
TEST_F(PeerProcess, TimeSyncAnswersAreHeldGrownOrOnTimeAsSet) {
  const int64_t anchor = kavri_test::monotonic_us();
  ASSERT_TRUE(peer.set_device_clock(0, 0, anchor));
  // The window opened 10.5 s ago: the first period since has just ended, the next ends in 9.5 s.
  kavri_test::PrpLateWindows windows = late_from(anchor - 10'500'000, 3'600'000'000, 200);
  windows.read_hold_us = 3'000;
  windows.on_time_period_us = 10'000'000;
  windows.on_time_requests = 1;
  windows.on_time_first_request = 2;
  windows.on_time_request_count = 1;
  ASSERT_TRUE(peer.set_late_windows(windows));
  HandshakeReply reply;
  Fd timesync = handshake(peer.timesync_name(), 20003, &reply);
  ASSERT_TRUE(timesync.valid());
  clock_exchange(timesync.get(), 3'000, true);  // the first after a period
  clock_exchange(timesync.get(), 203'000);
  clock_exchange(timesync.get(), 3'000, true);  // by count
  clock_exchange(timesync.get(), 203'000);
  ASSERT_TRUE(peer.set_late_windows(growing(anchor - 10'000'000, 2'000, 1'000'000, 7'000)));
  clock_exchange(timesync.get(), 7'000);
}

TEST_F(PeerProcess, RestartKeepsTheNameTheScriptAndTheLog) {
  prp_property_union_t name = kavri_test::PrpServicePeer::default_property(PRP_PROPERTY_ENUM_DEVICE_NAME);
  std::strcpy(name.device_name.text, "kept");
  ASSERT_TRUE(peer.set_property(PRP_PROPERTY_ENUM_DEVICE_NAME, name));
  connect();
  ASSERT_TRUE(peer.restart()) << peer.error();
  EXPECT_TRUE(kavri_test::raw_wait_end_of_stream(command.get()));

  connect();
  EXPECT_STREQ(decode(exchange(request(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 8, 2)))->payload.property.device_name.text,
               "kept");
  const std::vector<PrpPeerEvent> connects = peer.requests();
  ASSERT_EQ(connects.size(), 3u);
  EXPECT_EQ(connects[0].instance, 0);
  EXPECT_EQ(connects[1].instance, 1);
  EXPECT_EQ(connects[1].transaction_id, 1u);
}

// ---- Packages on the subscription connection.

TEST_F(PeerProcess, PackageFramesAreTheCodecsGoldenBytes) {
  prp_stream_union_t gaze{};
  gaze.gaze_point = {0x123456789, 1, 0.5f, 0.25f};
  EXPECT_EQ(peer.stream_package(PRP_STREAM_ENUM_GAZE_POINT, gaze, 7), golden("prp/stream/03_gaze_point.frame"));
  const std::vector<uint8_t> notice = golden("prp/frame/op02_property_notification_remote_camera_listener.frame");
  EXPECT_EQ(peer.notification(PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER, prp_property_union_t{}, 3), notice);
}

TEST_F(PeerProcess, PackagesGoOnlyToAPairedSubscriptionConnection) {
  PrpPackages packages;
  packages.frames = {golden("prp/stream/03_gaze_point.frame")};
  EXPECT_FALSE(peer.send_packages(packages));  // nobody connected
  HandshakeReply reply;
  subscription = handshake(peer.subscription_name(), 20002, &reply);
  ASSERT_TRUE(subscription.valid());
  EXPECT_FALSE(peer.send_packages(packages));  // connected, but no device connect named it
  command = handshake(peer.socket_name(), 20001, &reply);
  ASSERT_EQ(decode(exchange(golden("prp/peer/device_connect_request.frame")))->result, 0u);
  EXPECT_TRUE(peer.send_packages(packages)) << peer.error();
  PrpPackages wrong = packages;
  wrong.client_id = 99;
  EXPECT_FALSE(peer.send_packages(wrong));
  PrpPackages bad;
  bad.frames = {std::vector<uint8_t>(12, 0)};
  EXPECT_FALSE(peer.send_packages(bad));
  EXPECT_FALSE(peer.send_packages(PrpPackages{}));
}

// Joined frames leave in one write, as given or stamped with the device clock
// at the moment of the write; every other byte stays as encoded.
TEST_F(PeerProcess, JoinedPackagesAreOneWriteStampedWithTheDeviceClock) {
  ASSERT_TRUE(peer.set_device_clock(5000000, 0, 0));
  connect();
  const std::vector<uint8_t> gaze = golden("prp/stream/03_gaze_point.frame");
  const std::vector<uint8_t> guide = golden("prp/compound/02_user_position_guide_xyz.frame");
  const std::vector<uint8_t> notice = golden("prp/frame/op02_property_notification_remote_camera_listener.frame");

  PrpPackages given;
  given.frames = {gaze, notice};
  given.joined = 2;
  given.stamp = false;
  given.logged = false;  // goes out, but only the next write is logged
  ASSERT_TRUE(peer.send_packages(given)) << peer.error();
  EXPECT_EQ(raw_read(subscription.get(), gaze.size() + notice.size()), gaze + notice);

  PrpPackages stamped;
  stamped.frames = {gaze, guide, notice};
  stamped.joined = 3;
  const int64_t before = kavri_test::monotonic_us();
  ASSERT_TRUE(peer.send_packages(stamped)) << peer.error();
  const int64_t after = kavri_test::monotonic_us();
  const std::vector<uint8_t> got = raw_read(subscription.get(), gaze.size() + guide.size() + notice.size());
  ASSERT_EQ(got.size(), gaze.size() + guide.size() + notice.size());
  const int64_t gaze_stamp = stamp_at(got, 44);
  const int64_t guide_stamp = stamp_at(got, gaze.size() + 44);
  EXPECT_GE(gaze_stamp, peer.device_time(before));
  EXPECT_LE(gaze_stamp, peer.device_time(after));
  EXPECT_EQ(guide_stamp, gaze_stamp);  // one write, one moment
  std::vector<uint8_t> expected = gaze + guide + notice;
  std::copy(got.begin() + 44, got.begin() + 52, expected.begin() + 44);
  std::copy(got.begin() + static_cast<std::ptrdiff_t>(gaze.size()) + 44,
            got.begin() + static_cast<std::ptrdiff_t>(gaze.size()) + 52,
            expected.begin() + static_cast<std::ptrdiff_t>(gaze.size()) + 44);
  EXPECT_EQ(got, expected);  // the notification has no time stamp and stays as given

  std::vector<PrpPeerEvent> sent;
  for (const PrpPeerEvent& event : peer.events()) {
    if (event.kind == PrpPeerEventKind::sent) sent.push_back(event);
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, got);
  EXPECT_EQ(sent[0].channel, PrpChannel::subscription);
  EXPECT_EQ(sent[0].client_id, 1);
  EXPECT_EQ(sent[0].operation, PRP_OPERATION_ENUM_STREAM_PACKAGE);
  EXPECT_EQ(sent[0].request_kind, PRP_STREAM_ENUM_GAZE_POINT);
}

// The rest of a split write, and all that follows it, waits for the driver.
TEST_F(PeerProcess, SplitPointsHoldTheRestUntilReleased) {
  connect();
  const std::vector<uint8_t> first = golden("prp/stream/03_gaze_point.frame");
  const std::vector<uint8_t> second = golden("prp/stream/04_gaze_origin.frame");
  PrpPackages packages;
  packages.frames = {first, second};
  packages.stamp = false;
  packages.split_at = {20, first.size() + 10};
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  const std::vector<uint8_t> all = first + second;
  EXPECT_EQ(raw_read(subscription.get(), 20), slice(all, 0, 20));
  EXPECT_EQ(queued(subscription.get()), 0);  // the call returned after the write: nothing more is on its way

  ASSERT_TRUE(peer.release_held());
  EXPECT_EQ(raw_read(subscription.get(), first.size() + 10 - 20), slice(all, 20, first.size() + 10));
  EXPECT_EQ(queued(subscription.get()), 0);
  ASSERT_TRUE(peer.release_held());
  EXPECT_EQ(raw_read(subscription.get(), second.size() - 10), slice(all, first.size() + 10, all.size()));
  EXPECT_FALSE(peer.release_held());  // nothing left

  // A split point between two writes holds the second whole.
  packages.split_at = {first.size()};
  ASSERT_TRUE(peer.send_packages(packages));
  EXPECT_EQ(raw_read(subscription.get(), first.size()), first);
  EXPECT_EQ(queued(subscription.get()), 0);
  ASSERT_TRUE(peer.release_held());
  EXPECT_EQ(raw_read(subscription.get(), second.size()), second);
}

// At a rate, writes keep their schedule; only_while_started drops what the
// paired command connection has not started.
TEST_F(PeerProcess, PackagesAtARateOnlyWhileTheStreamIsStarted) {
  connect();
  const std::vector<uint8_t> gaze = golden("prp/stream/03_gaze_point.frame");
  PrpPackages packages;
  packages.frames = {gaze};
  packages.count = 10;
  packages.rate_hz = 500;
  packages.only_while_started = true;
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  ASSERT_TRUE(peer.wait_for([](const std::vector<PrpPeerEvent>& events) {
    return count(events, PrpPeerEventKind::dropped, PrpChannel::subscription) == 10;
  }));
  EXPECT_EQ(queued(subscription.get()), 0);

  ASSERT_EQ(decode(exchange(request(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_STREAM_START, 2,
                                    PRP_STREAM_ENUM_GAZE_POINT)))->result,
            0u);
  const int64_t asked = kavri_test::monotonic_us();
  ASSERT_TRUE(peer.send_packages(packages));
  int64_t previous = 0;
  for (int index = 0; index < 10; ++index) {
    const std::vector<uint8_t> frame = read_frame(subscription.get());
    ASSERT_EQ(frame.size(), gaze.size());
    EXPECT_GE(stamp_at(frame, 44), previous);
    previous = stamp_at(frame, 44);
  }
  std::vector<int64_t> written;
  ASSERT_TRUE(peer.wait_for([](const std::vector<PrpPeerEvent>& events) {
    return count(events, PrpPeerEventKind::sent, PrpChannel::subscription) == 10;
  }));
  for (const PrpPeerEvent& event : peer.events()) {
    if (event.kind == PrpPeerEventKind::sent) written.push_back(event.host_time_us);
  }
  // The tenth write is due nine intervals of 2 ms after the request: never ahead of the rate.
  EXPECT_GE(written.back() - asked, 18000);
}

// A paced package held at its start and written later carries the device
// time of its place on the grid, or, asked to, of its actual write: a
// recording then sees the sender's own pauses in the stamps.
TEST_F(PeerProcess, PacedPackagesAreStampedOnTheGridOrAtTheirWrite) {
  connect();
  ASSERT_EQ(decode(exchange(request(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_STREAM_START, 2,
                                    PRP_STREAM_ENUM_GAZE_POINT)))->result,
            0u);
  const std::vector<uint8_t> gaze = golden("prp/stream/03_gaze_point.frame");
  for (const bool at_write : {false, true}) {
    SCOPED_TRACE(at_write ? "at the write" : "on the grid");
    PrpPackages packages;
    packages.frames = {gaze};
    packages.count = 1;
    packages.rate_hz = 1000;
    packages.split_at = {0};
    packages.stamp_at_write = at_write;
    ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
    const int64_t queued_by = kavri_test::monotonic_us();
    // The write comes measurably later than the grid's place.
    while (kavri_test::monotonic_us() < queued_by + 2000) {
    }
    const int64_t released = kavri_test::monotonic_us();
    ASSERT_TRUE(peer.release_held());
    const int64_t stamp = stamp_at(read_frame(subscription.get()), 44);
    if (at_write)
      EXPECT_GE(stamp, peer.device_time(released));
    else
      EXPECT_LE(stamp, peer.device_time(queued_by));
  }
}

// Minutes of paced writes take a while to make: their grid starts once they
// are made. Started before, every write whose place passed meanwhile would go
// out at once, a burst that a latency measurement would blame on the receiver.
TEST_F(PeerProcess, ALongPacedRunStartsItsGridOnceItsWritesAreMade) {
  connect();
  ASSERT_EQ(decode(exchange(request(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_STREAM_START, 2,
                                    PRP_STREAM_ENUM_GAZE_POINT)))->result,
            0u);
  PrpPackages packages;
  packages.frames = {golden("prp/stream/03_gaze_point.frame")};
  packages.count = 100000;  // making them takes 70-250 ms here
  packages.rate_hz = 1000;
  packages.logged = false;
  const int64_t asked = kavri_test::monotonic_us();
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  const int64_t answered = kavri_test::monotonic_us();
  // The first write carries its place on the grid: the grid's start.
  const int64_t start = stamp_at(read_frame(subscription.get()), 44);
  EXPECT_GT(start - peer.device_time(asked), peer.device_time(answered) - start)
      << "the grid started before the writes were made";
  subscription.reset();  // the rest of the run fails at once
}

// ---- Time-sync misbehaviour.

TEST_F(PeerProcess, HeldTimeSyncAnswersGoOutInOrderWhenReleased) {
  PrpFault hold;
  hold.channel = PrpChannel::timesync;
  hold.action = PrpFaultAction::hold;
  ASSERT_TRUE(peer.add_fault(hold));
  HandshakeReply reply;
  Fd timesync = handshake(peer.timesync_name(), 20003, &reply);
  ASSERT_TRUE(timesync.valid());
  for (uint32_t id : {1u, 2u}) {
    const std::vector<uint8_t> clock = request(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_TIMESTAMP_GET, id);
    ASSERT_TRUE(raw_send_all(timesync.get(), clock.data(), clock.size()));
  }
  ASSERT_TRUE(peer.wait_for_requests(2, PrpChannel::timesync));
  EXPECT_EQ(queued(timesync.get()), 0);  // the second answer waits behind the first

  ASSERT_TRUE(peer.release_held());
  EXPECT_EQ(decode(read_frame(timesync.get()))->transaction_id, 1u);
  EXPECT_EQ(decode(read_frame(timesync.get()))->transaction_id, 2u);
  const std::vector<uint8_t> clock = request(PRP_OPERATION_ENUM_COMMAND_REQUEST, PRP_COMMAND_ENUM_TIMESTAMP_GET, 3);
  ASSERT_TRUE(raw_send_all(timesync.get(), clock.data(), clock.size()));
  EXPECT_EQ(decode(read_frame(timesync.get()))->transaction_id, 3u);
}

// A client that met the peer before its scripts were in would keep the
// default device for its whole connection (a library's local browser does
// connect to every service it sees), so none of the servers listens before
// the driver says so.
TEST(PeerProcessStart, NoServerListensBeforeTheDriverHasSentItsScripts) {
  const std::string id = "peer-listen-" + std::to_string(getpid());
  const std::string names[] = {"KAVRIPRP-" + id, "prp-peer-subscription-" + id, "prp-peer-timesync-" + id};
  kavri_test::PeerProcess process;
  ASSERT_TRUE(process.spawn(KAVRI_PRP_SERVICE_PEER_PATH, {id})) << process.error();
  for (const std::string& name : names) EXPECT_FALSE(kavri_test::raw_unix_connect(name).valid()) << name;
  ASSERT_TRUE(process.request(kavri_test::control::ControlWriter(kavri_test::control::kListen).body()))
      << process.error();
  for (const std::string& name : names) EXPECT_TRUE(kavri_test::raw_unix_connect(name).valid()) << name;
  EXPECT_FALSE(process.request(kavri_test::control::ControlWriter(kavri_test::control::kListen).body()));
}

}  // namespace
