// A device on the PRP service peer that offers what the configuration and
// internal-property operations use, and the helpers their tests share: the
// last request the peer logged, decoded, and the frame bytes with the
// transaction id blanked, for comparison with hand-written frames.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tests/clients/velmo/delivery/delivery_fixture.h"

namespace kavri_test {

template <class T, size_t N>
void set_list(T (&list)[N], uint32_t* count, std::initializer_list<T> values) {
  *count = 0;
  for (T value : values) list[(*count)++] = value;
}

class ConfigOnPeer : public DeliveryOnPeer {
 protected:
  void SetUp() override {
    DeliveryOnPeer::SetUp();
    ASSERT_TRUE(peer.set_connect_response(offering())) << peer.error();
    create();
    peer.clear_events();
  }

  // The properties and commands of both interfaces, beside the default device's.
  static prp_command_device_connect_response_t offering() {
    prp_command_device_connect_response_t r = PrpServicePeer::default_connect_response();
    using P = prp_property_enum_t;
    const std::initializer_list<P> readable = {PRP_PROPERTY_ENUM_DISPLAY_AREA,
                                               PRP_PROPERTY_ENUM_DEVICE_NAME,
                                               PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                                               PRP_PROPERTY_ENUM_ENABLED_EYE,
                                               PRP_PROPERTY_ENUM_DISPLAY_ID,
                                               PRP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS,
                                               PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION,
                                               PRP_PROPERTY_ENUM_FACE_ID_STATE,
                                               PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS,
                                               PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE,
                                               PRP_PROPERTY_ENUM_FIELD_OF_USE,
                                               PRP_PROPERTY_ENUM_FAULTS,
                                               PRP_PROPERTY_ENUM_CALIBRATION_ID};
    set_list(r.property_gets, &r.property_get_count, readable);
    set_list(
        r.property_sets, &r.property_set_count,
        {PRP_PROPERTY_ENUM_DISPLAY_AREA, PRP_PROPERTY_ENUM_DEVICE_NAME,
         PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, PRP_PROPERTY_ENUM_ENABLED_EYE, PRP_PROPERTY_ENUM_DISPLAY_ID,
         PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, PRP_PROPERTY_ENUM_DEVICE_PAUSED,
         PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, PRP_PROPERTY_ENUM_REMOTE_CAMERA_DEVICE_PATH});
    set_list(r.property_notifications, &r.property_notification_count,
             {PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, PRP_PROPERTY_ENUM_DISPLAY_ID,
              PRP_PROPERTY_ENUM_FACE_ID_STATE, PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, PRP_PROPERTY_ENUM_FIELD_OF_USE,
              PRP_PROPERTY_ENUM_PRESENCE, PRP_PROPERTY_ENUM_FAULTS, PRP_PROPERTY_ENUM_WARNINGS,
              PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL, PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER});
    using C = prp_command_enum_t;
    set_list(
        r.commands, &r.command_count,
        std::initializer_list<C>{
            PRP_COMMAND_ENUM_DEVICE_CONNECT, PRP_COMMAND_ENUM_STREAM_START, PRP_COMMAND_ENUM_STREAM_STOP,
            PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START, PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP,
            PRP_COMMAND_ENUM_CALIBRATION_START, PRP_COMMAND_ENUM_CALIBRATION_STOP,
            PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D,
            PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D,
            PRP_COMMAND_ENUM_CALIBRATION_CLEAR, PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY,
            PRP_COMMAND_ENUM_CALIBRATION_RETRIEVE, PRP_COMMAND_ENUM_CALIBRATION_APPLY, PRP_COMMAND_ENUM_TIMESTAMP_GET,
            PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D,
            PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE});
    return r;
  }

  // The command-channel requests logged since the events were last cleared.
  size_t request_count() { return peer.requests().size(); }
  // The last one, decoded (an all-zero message when there is none).
  std::unique_ptr<prp_message_t> last_request() {
    auto message = std::make_unique<prp_message_t>();
    const std::vector<PrpPeerEvent> requests = peer.requests();
    if (requests.empty() || !requests.back().decode(message.get())) std::memset(message.get(), 0, sizeof *message);
    return message;
  }
  // Its frame with the transaction id (bytes 16 to 19) set to zero.
  std::vector<uint8_t> last_frame() {
    const std::vector<PrpPeerEvent> requests = peer.requests();
    if (requests.empty()) return {};
    std::vector<uint8_t> bytes = requests.back().bytes;
    if (bytes.size() >= 20) std::fill(bytes.begin() + 16, bytes.begin() + 20, 0);
    return bytes;
  }
  // The lean library logs an enumeration's failures once, in the name of its
  // generic enumeration; the full library in the operation's own.
  static const char* enumeration_named(const char* function) {
    return KAVRI_LEAN ? "kavri_property_enumerate" : function;
  }
  // The log lines that name `function`.
  size_t lines_naming(const std::string& function) const {
    size_t count = 0;
    for (const ApiLogLine& line : capture.lines())
      count += line.text.find("\"" + function + "\"") != std::string::npos ? 1 : 0;
    return count;
  }
  // Reconnects to a device that offers what `response` lists, then forgets
  // the requests and lines of the reconnection.
  void reconnect_offering(const prp_command_device_connect_response_t& response) {
    ASSERT_TRUE(peer.set_connect_response(response)) << peer.error();
    ASSERT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_NO_ERROR) << log_text();
    peer.clear_events();
    capture.clear();
  }
  void set_value(prp_property_enum_t property, const prp_property_union_t& value) {
    ASSERT_TRUE(peer.set_property(property, value)) << peer.error();
  }
};

}  // namespace kavri_test
