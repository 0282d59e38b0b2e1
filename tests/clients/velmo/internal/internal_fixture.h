// A device on the PRP service peer that offers the internal commands and the
// keyed streams, and what the peer logged of the device's command requests.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "clients/velmo/src/core/internal.h"
#include "tests/clients/velmo/delivery/delivery_fixture.h"

namespace kavri_test {

class InternalOnPeer : public DeliveryOnPeer {
 protected:
  // The default device plus the internal commands and the custom and
  // algorithm-debug streams.
  static prp_command_device_connect_response_t internal_device() {
    prp_command_device_connect_response_t response = PrpServicePeer::default_connect_response();
    for (prp_command_enum_t command :
         {PRP_COMMAND_ENUM_CUSTOM, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE, PRP_COMMAND_ENUM_LOGS_RETRIEVE,
          PRP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR, PRP_COMMAND_ENUM_FACE_ID_ENROLL,
          PRP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE, PRP_COMMAND_ENUM_SET_ALGO_BOX_MODE})
      response.commands[response.command_count++] = command;
    response.streams[response.stream_count++] = PRP_STREAM_ENUM_CUSTOM;
    response.streams[response.stream_count++] = PRP_STREAM_ENUM_ALGO_DEBUG;
    return response;
  }
  void create_internal() {
    ASSERT_TRUE(peer.set_connect_response(internal_device()));
    create();
    peer.clear_events();
  }
  // The decoded command requests the peer logged since its events were cleared.
  std::vector<std::unique_ptr<prp_message_t>> command_requests() {
    std::vector<std::unique_ptr<prp_message_t>> out;
    for (const PrpPeerEvent& event : peer.requests()) {
      auto message = std::make_unique<prp_message_t>();
      if (event.operation == PRP_OPERATION_ENUM_COMMAND_REQUEST && event.decode(message.get()))
        out.push_back(std::move(message));
    }
    return out;
  }
  // Whether the engine logged exactly two failure lines (lower layers may add
  // their own), the second this unit's, naming `function`.
  bool two_lines_naming(const char* function, kavri_error_t error) const {
    std::vector<std::string> failures;
    for (const ApiLogLine& line : capture.lines())
      if (line.text.find("): error \"") != std::string::npos) failures.push_back(line.text);
    char wrapper[160];
    snprintf(wrapper, sizeof wrapper, "error \"%s\" (%08x) in function \"%s\"", string_from_kavri_error(error),
             static_cast<unsigned>(error), function);
    return failures.size() == 2 && failures[1].rfind("kavri_internal.cpp(", 0) == 0 &&
           failures[1].find(wrapper) != std::string::npos;
  }
  // One custom or algorithm-debug package of the id, with three bytes of data.
  std::vector<uint8_t> keyed_package(prp_stream_enum_t stream, uint32_t id) {
    static const uint8_t kData[] = {0xC0, 0xFF, 0xEE};
    prp_stream_union_t record{};
    if (stream == PRP_STREAM_ENUM_CUSTOM) {
      record.custom = {id, kData, sizeof kData};
    } else {
      record.algo_debug = {id, kData, sizeof kData};
    }
    return peer.stream_package(stream, record);
  }
};

}  // namespace kavri_test
