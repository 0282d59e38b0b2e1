// A device on the PRP service peer: the peer runs as its own process and
// speaks the real protocol over real sockets; the API context records every
// log line and counts every block.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavri/kavri_device.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/peers/prp_service_peer.h"

namespace kavri_test {

class DeviceOnPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(capture.api, nullptr);
    baseline = capture.allocator.live();
    ASSERT_TRUE(peer.start()) << peer.error();
  }
  void TearDown() override {
    if (device) {
      EXPECT_EQ(kavri_device_destroy(device), KAVRI_ERROR_NO_ERROR);
    }
    EXPECT_EQ(capture.allocator.live(), baseline) << "every block of the device is released";
  }
  // Creates the device on the peer, then forgets what creation logged.
  void create() {
    ASSERT_EQ(kavri_device_create(capture.api, peer.url().c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device),
              KAVRI_ERROR_NO_ERROR)
        << log_text();
    capture.clear();
  }
  // The connect response with the command list replaced.
  static prp_command_device_connect_response_t with_commands(std::vector<prp_command_enum_t> commands) {
    prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
    response.command_count = 0;
    for (prp_command_enum_t command : commands) response.commands[response.command_count++] = command;
    return response;
  }
  std::string log_text() const {
    std::string text;
    for (const ApiLogLine& line : capture.lines()) text += std::to_string(line.level) + " " + line.text + "\n";
    return text;
  }
  // Whether some logged line at the level holds every part.
  bool logged(kavri_log_level_t level, std::initializer_list<std::string> parts) const {
    for (const ApiLogLine& line : capture.lines()) {
      if (line.level != level) continue;
      bool all = true;
      for (const std::string& part : parts) all = all && line.text.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  }

  ApiLogCapture capture;
  PrpServicePeer peer;
  kavri_device_t* device = nullptr;
  size_t baseline = 0;  // blocks of the API context itself
};

}  // namespace kavri_test
