/*
 * Holds the device the peer plays and changes it as script messages arrive. The constructor fills
 * in the defaults, then apply() reads each message: plain settings are decoded field by field,
 * while the connect response, property values, enumerations and command answers come as PRP frames
 * and go on to apply_frame(). New content is read and checked before it replaces the old, so a
 * refused message leaves the device as it was. The offers functions read the scripted connect
 * response, so a new one changes them at once.
 */
#include "tests/peers/prp_service_peer/device_script.h"

#include <algorithm>

#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "tests/peers/prp_service_peer/default_device.h"
#include "tests/peers/prp_service_peer/peer_logging.h"

namespace kavri_test {

namespace {

// Searches the used part of a fixed capability list. The value is cast to the element type because
// the lists hold enums while callers pass plain numbers.
template <class T, size_t N>
bool listed(const T (&list)[N], uint32_t count, uint32_t value) {
  // The count comes from a scripted record, so it is capped at the array size before it is used as
  // a bound.
  const uint32_t held = std::min<uint32_t>(count, N);
  return std::find(list, list + held, static_cast<T>(value)) != list + held;
}

}  // namespace

DeviceScript::DeviceScript()
    : version_(PRP_PROTOCOL_VERSION_LATEST),
      connect_(std::make_unique<prp_command_device_connect_response_t>(default_connect_response())),
      values_(PRP_PROPERTYCOUNT) {
  // values_ has one entry for each property number, which is why the number can serve as the
  // index.
  for (uint32_t property = 0; property < PRP_PROPERTYCOUNT; ++property) {
    values_[property] = default_property(static_cast<prp_property_enum_t>(property));
    std::vector<prp_enumerable_property_union_t> elements =
        default_enumeration(static_cast<prp_property_enum_t>(property));
    // Only filled lists get an entry; enumeration() answers an empty list for the rest.
    if (!elements.empty()) enumerations_[property] = std::move(elements);
  }
}

// The pointer leads into the table itself, so a caller can change the device's value through it.
// It stays valid as long as the script, since values_ is never resized after construction.
prp_property_union_t* DeviceScript::value(uint32_t property) {
  return property < values_.size() ? &values_[property] : nullptr;
}

const std::vector<prp_enumerable_property_union_t>& DeviceScript::enumeration(uint32_t property) const {
  // Static, so that the returned reference outlives the call.
  static const std::vector<prp_enumerable_property_union_t> none;
  const auto found = enumerations_.find(property);
  return found == enumerations_.end() ? none : found->second;
}

// Null when no answer was scripted for the command. Scripting the same command again overwrites
// the record behind an earlier pointer.
const CommandAnswer* DeviceScript::command_answer(uint32_t command) const {
  const auto found = commands_.find(command);
  return found == commands_.end() ? nullptr : &found->second;
}

bool DeviceScript::offers_get(uint32_t property) const {
  return listed(connect_->property_gets, connect_->property_get_count, property);
}
bool DeviceScript::offers_set(uint32_t property) const {
  return listed(connect_->property_sets, connect_->property_set_count, property);
}
bool DeviceScript::offers_notification(uint32_t property) const {
  return listed(connect_->property_notifications, connect_->property_notification_count, property);
}
bool DeviceScript::offers_enumeration(uint32_t property) const {
  return listed(connect_->property_enumerations, connect_->property_enumeration_count, property);
}
bool DeviceScript::offers_stream(uint32_t stream) const {
  return listed(connect_->streams, connect_->stream_count, stream);
}
bool DeviceScript::offers_command(uint32_t command) const {
  return listed(connect_->commands, connect_->command_count, command);
}
bool DeviceScript::offers_compound_stream(uint32_t compound) const {
  const uint32_t held = std::min<uint32_t>(connect_->compound_stream_count, PRP_CONNECT_COMPOUND_STREAM_CAPACITY);
  for (uint32_t index = 0; index < held; ++index) {
    if (connect_->compound_streams[index].compound_stream == compound) return true;
  }
  return false;
}

// Each case reads its fields in the order the driver writes them and tests the reader before it
// stores anything. A break means refusal and leads to the reason after the switch.
bool DeviceScript::apply(uint32_t message, control::ControlReader& reader, std::string* reason) {
  switch (message) {
    case control::kScriptConnect:
    case control::kScriptProperty:
    case control::kScriptEnumeration:
    case control::kScriptCommand: {
      const std::vector<uint8_t> frame = reader.bytes();
      if (!reader.ok()) break;
      return apply_frame(message, frame, reason);
    }
    case control::kScriptVersion: {
      const int32_t version = reader.i32();
      if (!reader.ok()) break;
      version_ = version;
      return true;
    }
    case control::kScriptHandshake: {
      const uint32_t flags = reader.u32();
      const std::string subscription_url = reader.text();
      const std::string timesync_url = reader.text();
      const int32_t client_id = reader.i32();
      if (!reader.ok()) break;
      // Starts from the defaults, so an item whose flag is clear does not keep its value from an
      // earlier script. Flags 5, for example, set the subscription URL and the client id and leave
      // the time-sync URL at its default.
      handshake_ = PrpHandshakeScript{};
      if (flags & 1) handshake_.subscription_url = subscription_url;
      if (flags & 2) handshake_.timesync_url = timesync_url;
      if (flags & 4) handshake_.client_id = client_id;
      return true;
    }
    case control::kScriptClock: {
      DeviceClock clock;
      clock.offset_us = reader.i64();
      clock.drift_ppm = reader.f64();
      clock.anchor_us = reader.i64();
      if (!reader.ok()) break;
      clock_ = clock;
      return true;
    }
    case control::kScriptLateWindows: {
      PrpLateWindows windows;
      windows.first_us = reader.i64();
      windows.length_us = reader.i64();
      windows.period_us = reader.i64();
      windows.delay_ms = reader.i32();
      windows.spread_ms = reader.i32();
      windows.at_request = reader.i32() != 0;
      windows.first_request = reader.i64();
      windows.request_count = reader.i64();
      windows.second_first_request = reader.i64();
      windows.second_request_count = reader.i64();
      windows.ease_factor = reader.f64();
      windows.ease_step_us = reader.i64();
      windows.read_hold_us = reader.i64();
      windows.read_seed = static_cast<uint64_t>(reader.i64());
      windows.growth_first_us = reader.i64();
      windows.growth_step_us = reader.i64();
      windows.growth_period_us = reader.i64();
      windows.growth_max_us = reader.i64();
      windows.on_time_first_request = reader.i64();
      windows.on_time_request_count = reader.i64();
      windows.on_time_period_us = reader.i64();
      windows.on_time_requests = reader.i64();
      // A hold that never falls below the floor would never end.
      const bool easing_ends = windows.ease_factor == 0 ||
                               (windows.ease_factor > 0 && windows.ease_factor < 1 && windows.ease_step_us > 0);
      // A step of 0 turns the growth off and the period is then ignored; with a step of 500, a
      // period of 0 is refused.
      const bool growth_fine = windows.growth_step_us == 0 || (windows.growth_step_us > 0 && windows.growth_period_us > 0);
      // The same rule for on-time turns: ClockAnswers asks for a turn only when the number of
      // requests is above 0, and then the period must be positive.
      const bool on_time_fine = windows.on_time_requests == 0 || (windows.on_time_requests > 0 && windows.on_time_period_us > 0);
      // The signs matter to ClockAnswers, which takes a remainder by spread_ms + 1: a spread of -1
      // would make that a division by zero.
      if (!reader.ok() || windows.delay_ms < 0 || windows.spread_ms < 0 || !easing_ends || windows.read_hold_us < 0 ||
          !growth_fine || !on_time_fine)
        break;
      late_windows_ = windows;
      // Raised even when the same values are sent again, since each setting starts its own count
      // of requests.
      ++late_windows_set_;
      return true;
    }
    case control::kScriptCalibration: {
      PrpCalibrationScript calibration;
      calibration.table_offset = reader.i32();
      const uint32_t count = reader.u32();
      // Testing the reader in each round ends the loop soon after the data runs out, however large
      // the count claims to be.
      for (uint32_t i = 0; i < count && reader.ok(); ++i) {
        PrpCalibrationStatus status;
        status.x = static_cast<float>(reader.f64());
        status.y = static_cast<float>(reader.f64());
        status.left = reader.i32();
        status.right = reader.i32();
        calibration.statuses.push_back(status);
      }
      if (!reader.ok()) break;
      calibration_ = std::move(calibration);
      return true;
    }
    default:
      *reason = "unknown script message";
      return false;
  }
  *reason = "script message cut short";
  return false;
}

// Decodes the frame, checks that its operation fits the kind of script message, and then stores
// the record. The property or command it is for comes from the frame itself.
bool DeviceScript::apply_frame(uint32_t message, const std::vector<uint8_t>& frame, std::string* reason) {
  auto decoded = std::make_unique<prp_message_t>();
  size_t consumed = 0;
  if (prp_deserialize(frame.data(), frame.size(), decoded.get(), &consumed, quiet_logging()) != PRP_ERROR_NO_ERROR) {
    *reason = "script frame does not decode";
    return false;
  }
  const uint32_t kind = decoded->response_kind;
  switch (message) {
    case control::kScriptConnect:
      if (decoded->operation != PRP_OPERATION_ENUM_COMMAND_RESPONSE || kind != PRP_COMMAND_ENUM_DEVICE_CONNECT) break;
      *connect_ = decoded->payload.command_response.device_connect;
      return true;
    case control::kScriptProperty:
      // The kind is used as an index into values_ below, so it has to be inside the table.
      if (decoded->operation != PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE || kind >= values_.size()) break;
      values_[kind] = decoded->payload.property;
      return true;
    case control::kScriptEnumeration: {
      if (decoded->operation != PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE) break;
      // A negative count becomes 0 and a large one stops at the capacity of the record. A count of
      // 0 stores an empty list, which is how a script can take away the default frequencies.
      const int32_t count = std::clamp<int32_t>(decoded->element_count, 0, PRP_ENUMERATION_ELEMENT_CAPACITY);
      enumerations_[kind].assign(decoded->payload.elements, decoded->payload.elements + count);
      return true;
    }
    case control::kScriptCommand: {
      if (decoded->operation != PRP_OPERATION_ENUM_COMMAND_RESPONSE) break;
      // Reuses the entry if the command was scripted before, so the last script wins.
      CommandAnswer& answer = commands_[kind];
      // The caller's frame is a local of apply() and ends with it, so the answer needs its own
      // copy. The same bytes decoded above, which is why the second decoding is not checked.
      answer.frame = frame;
      answer.message = std::make_unique<prp_message_t>();
      // Decoded again from the kept copy, so that byte blocks point into it.
      prp_deserialize(answer.frame.data(), answer.frame.size(), answer.message.get(), &consumed, quiet_logging());
      return true;
    }
    default:
      break;
  }
  *reason = "script frame of the wrong operation";
  return false;
}

}  // namespace kavri_test
