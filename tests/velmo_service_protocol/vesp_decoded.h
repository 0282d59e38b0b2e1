// A handler for the vesp parser that keeps a copy of every decoded message,
// with what its pointers pointed at (they live only during the call).
#pragma once

#include <string>
#include <vector>

#include "protocols/velmo_service_protocol/src/service_protocol_parser.h"
#include "tests/support/counting_allocator.h"

namespace kavri_test {

struct Decoded {
  vesp_message_t message;
  std::string text;  // the client or display name, "(null)" when absent
  std::vector<vesp_device_info_t> devices;
  std::vector<vesp_profile_t> profiles;  // the list, or the one profile
  std::vector<uint32_t> started, stopped;
  size_t live_in_handler = 0;  // allocations held while the handler ran
};

struct DecodedSink {
  std::vector<Decoded> messages;
  const CountingAllocator* counter = nullptr;

  static void handle(const vesp_message_t* message, void* user_data) {
    auto* sink = static_cast<DecodedSink*>(user_data);
    Decoded d{*message, {}, {}, {}, {}, {}, sink->counter ? sink->counter->live() : 0};
    const auto& p = message->payload;
    auto text = [](const char* t) { return t ? std::string(t) : std::string("(null)"); };
    switch (message->type) {
      case VESP_MESSAGE_REQUEST_INITIALIZE: d.text = text(p.request_initialize.client_name); break;
      case VESP_MESSAGE_RESPONSE_GET_DISPLAY_INFO: d.text = text(p.display_info.display_name); break;
      case VESP_MESSAGE_RESPONSE_LIST_DEVICES:
        d.devices.assign(p.list_devices.devices, p.list_devices.devices + p.list_devices.count);
        break;
      case VESP_MESSAGE_RESPONSE_LIST_PROFILES:
        d.profiles.assign(p.list_profiles.profiles, p.list_profiles.profiles + p.list_profiles.count);
        break;
      case VESP_MESSAGE_RESPONSE_GET_CURRENT_PROFILE: d.profiles.push_back(*p.current_profile.profile); break;
      case VESP_MESSAGE_REQUEST_SET_CURRENT_PROFILE: d.profiles.push_back(*p.set_current_profile.profile); break;
      case VESP_MESSAGE_REQUEST_NOTIFY_STREAM_STATUS:
        d.started.assign(p.stream_status.started, p.stream_status.started + p.stream_status.started_count);
        d.stopped.assign(p.stream_status.stopped, p.stream_status.stopped + p.stream_status.stopped_count);
        break;
      default: break;
    }
    sink->messages.push_back(d);
  }
};

}  // namespace kavri_test
