// The peer as its own process, driven with raw socket calls (no client
// library): the handshakes and a device connect and property get byte for
// byte against golden frames, the log, the script, each fault on the wire,
// the device clock, and a restart under the same name.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"
#include "tests/peers/prp_service_peer.h"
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

std::vector<uint8_t> request(prp_operation_enum_t operation, uint32_t kind, uint32_t id) {
  auto message = std::make_unique<prp_message_t>();
  prp_init_message(message.get());
  message->transaction_id = id;
  message->operation = operation;
  message->kind = kind;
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

  PrpFault close;
  close.action = PrpFaultAction::close;
  close.value = 20;
  ASSERT_TRUE(peer.add_fault(close));
  const std::vector<uint8_t> last = request(PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 8, 6);
  ASSERT_TRUE(raw_send_all(command.get(), last.data(), last.size()));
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

}  // namespace
