// The decoding rules of every message type: defaults for what is absent,
// wire values mapped back, texts cut to their arrays, lists capped.
#include "protocols/velmo_service_protocol/src/vesp_decode.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace flatbuf;
using kavri::vesp::FrameLists;

// A table with no fields (its vtable lies right before it): what an absent
// operation or nested table decodes as, so every field reads its default.
alignas(4) const uint8_t empty_table_bytes[8] = {4, 0, 4, 0, 4, 0, 0, 0};

// Lets callers read fields without null checks. Nested tables missing from the empty table come
// back as null in turn, so each level passes through here again. Stepping 4 bytes in skips the
// vtable to reach the table itself.
template <class T>
const T& or_empty(const T* table) {
  return table ? *table : *reinterpret_cast<const T*>(empty_table_bytes + 4);
}

// Codes 0 to 7 pass and any larger one becomes 1, so 9 reads as 1 and an unknown error is never
// taken for success. It is the same rule as wire_op_error on the building side.
uint32_t op_error(uint32_t wire) { return wire > 7 ? 1 : wire; }
uint32_t flag(bool wire) { return wire ? 1 : 0; }
// Stricter than flag: it takes a number, and 2 or any other value than 1 counts as 0.
uint32_t only_one(uint32_t wire) { return wire == 1 ? 1 : 0; }
// Clamps to the top of the range, so 9 becomes 7, where op_error would fall back to 1.
uint32_t readiness(uint32_t wire) { return wire > 7 ? 7 : wire; }
// Mirrors wire_profile_value: 1 and 2 pass, anything else is 0.
uint32_t profile_value(uint32_t wire) { return wire == 1 || wire == 2 ? wire : 0; }
// Property ids 0 and 1 are kinds 1 and 2.
uint32_t property_kind(uint32_t wire) { return wire == 0 ? 1 : wire == 1 ? 2 : 0; }

// Copies at most N - 1 bytes and always ends the text, so a text of 70 bytes in an array of 64
// keeps its first 63. An absent text becomes an empty one.
template <size_t N>
void copy_text(char (&to)[N], const flatbuffers::String* text) {
  const size_t length = text ? std::min<size_t>(text->size(), N - 1) : 0;
  if (length) std::memcpy(to, text->data(), length);
  to[length] = '\0';
}

// Returns a pointer into the frame's own bytes without copying, so it is good only as long as
// those bytes are. Null tells an absent text from an empty one.
const char* text_in_frame(const flatbuffers::String* text) { return text ? text->c_str() : nullptr; }

// The first field (id 0) of an operation table, the operation error of every
// table that has one.
uint32_t error_of(const void* table) {
  // Offset 4 is the vtable slot of field id 0, the first after the vtable's two size words.
  // Reading through the generic Table lets one function serve every table with its error there; an
  // absent table reads as 0, no error.
  return table ? op_error(static_cast<const flatbuffers::Table*>(table)->GetField<uint32_t>(4, 0)) : 0;
}

// A template because the two head pose operations have separate wire types with the same field
// names; both fill the one record.
template <class Table>
vesp_op_subscription_headpose_t decode_headpose(const Table& t) {
  vesp_op_subscription_headpose_t h{};
  // The shift binds tighter than the OR, so high 1 and low 5 give 4294967301. Without the cast to
  // 64 bits the high half would be lost.
  h.timestamp = static_cast<uint64_t>(t.timestamp_high()) << 32 | t.timestamp_low();
  h.position[0] = t.position_x();
  h.position[1] = t.position_y();
  h.position[2] = t.position_z();
  h.rotation[0] = t.rotation_x();
  h.rotation[1] = t.rotation_y();
  h.rotation[2] = t.rotation_z();
  // Position has one validity for all three axes, rotation one for each axis. They are passed on
  // as they came, without mapping.
  h.position_validity = t.position_validity();
  h.rotation_validity[0] = t.rotation_validity_x();
  h.rotation_validity[1] = t.rotation_validity_y();
  h.rotation_validity[2] = t.rotation_validity_z();
  return h;
}

// Fills one entry of the device list. Texts are copied into the record, unlike those read with
// text_in_frame, and out-of-range values are mapped instead of failing the message.
void decode_device(const device_info& wire, vesp_device_info_t& d) {
  copy_text(d.text_1, wire.text_1());
  copy_text(d.text_2, wire.text_2());
  copy_text(d.text_3, wire.text_3());
  copy_text(d.text_4, wire.text_4());
  copy_text(d.text_5, wire.text_5());
  copy_text(d.text_6, wire.text_6());
  // Kinds 1 to 3 pass; any other value is reported as 0.
  d.kind = wire.kind() >= 1 && wire.kind() <= 3 ? wire.kind() : 0;
  const display_info& display = or_empty(wire.display());
  copy_text(d.display.name, display.name());
  d.display.first_value = display.first_value();
  d.display.second_value = display.second_value();
  d.display.flag = only_one(display.flag());
  // With no display, its bounds are absent too, and this second or_empty makes the four rectangle
  // values read their defaults.
  const rectangle& bounds = or_empty(display.bounds());
  d.display.rectangle[0] = bounds.first();
  d.display.rectangle[1] = bounds.second();
  d.display.rectangle[2] = bounds.third();
  d.display.rectangle[3] = bounds.fourth();
  d.readiness = readiness(wire.readiness());
}

// The profile list passes false for map_values and keeps the raw numbers; the single-profile
// messages pass true. A wire value of 5 therefore stays 5 in a list but becomes 0 in the current
// profile.
void decode_profile(const flatbuf::profile& wire, vesp_profile_t& p, bool map_values) {
  copy_text(p.name, wire.name());
  p.first_value = map_values ? profile_value(wire.first_value()) : wire.first_value();
  p.second_value = map_values ? profile_value(wire.second_value()) : wire.second_value();
}

// Decoded list of table entries, capped; false when memory ran out.
template <class Record, class Wire, class Fill>
bool table_list(const flatbuffers::Vector<flatbuffers::Offset<Wire>>* wire, FrameLists& lists, const Record*& out,
                uint32_t& count, Fill fill) {
  // Entries beyond vesp_max_list_entries are dropped without an error. An absent list counts as 0,
  // which also keeps the loop below from touching the null vector.
  count = wire ? std::min<uint32_t>(wire->size(), vesp_max_list_entries) : 0;
  bool failed = false;
  Record* records = lists.allocate<Record>(count, failed);
  // `count` is already set here while `out` is not, so after a false return the pair must not be
  // read as a list.
  if (failed) return false;
  for (uint32_t i = 0; i < count; ++i) fill(or_empty(wire->Get(i)), records[i]);
  out = records;
  return true;
}

// Works like table_list for plain numbers. An id outside 1 to 14 becomes 0 but keeps its place, so
// 3, 20, 14 decodes as 3, 0, 14 and the count still matches the wire.
bool stream_ids(const flatbuffers::Vector<uint32_t>* wire, FrameLists& lists, const vesp_stream_t*& out,
                uint32_t& count) {
  count = wire ? std::min<uint32_t>(wire->size(), vesp_max_list_entries) : 0;
  bool failed = false;
  vesp_stream_t* ids = lists.allocate<vesp_stream_t>(count, failed);
  if (failed) return false;
  for (uint32_t i = 0; i < count; ++i) ids[i] = wire->Get(i) >= 1 && wire->Get(i) <= 14 ? wire->Get(i) : 0;
  out = ids;
  return true;
}

// Each value travels with its own valid flag and is copied whatever the flag says, so readers must
// check the flag first.
void wearable_eye(const TypeWearableEye& wire, vesp_wearable_package_t::eye_t& eye) {
  eye.first_valid = wire.first_valid();
  deserialize_float3(wire.first_vector(), eye.first_vector);
  eye.second_valid = wire.second_valid();
  deserialize_float3(wire.second_vector(), eye.second_vector);
  eye.third_valid = wire.third_valid();
  eye.third_value = wire.third_value();
  eye.fifth_valid = wire.fifth_valid();
  deserialize_float2(wire.fifth_point(), eye.fifth_point);
}

// second_vector and fourth_point have no valid flag of their own, unlike the other values here.
void advanced_gaze_eye(const TypeAdvancedGazeEye& wire, vesp_advanced_gaze_eye_t& eye) {
  eye.first_valid = wire.first_valid();
  deserialize_float3(wire.first_vector(), eye.first_vector);
  deserialize_float3(wire.second_vector(), eye.second_vector);
  eye.third_valid = wire.third_valid();
  deserialize_float3(wire.third_vector(), eye.third_vector);
  deserialize_float2(wire.fourth_point(), eye.fourth_point);
  eye.fifth_valid = wire.fifth_valid();
  deserialize_float3(wire.fifth_vector(), eye.fifth_vector);
  eye.sixth_valid = wire.sixth_valid();
  eye.sixth_value = wire.sixth_value();
}

// Kinds 6 and 8 only; false for any other member (delivered as type 1).
bool decode_stream_package(const StreamPackage& wire, vesp_op_stream_package_t& out) {
  // The typed accessor returns null unless the union's tag names that member, so these tests
  // choose the kind as well as fetch the table.
  if (const StreamWearable* w = wire.stream_as_StreamWearable()) {
    out.kind = 6;
    vesp_wearable_package_t& p = out.wearable;
    p.timestamp = timestamp64_from_fbs(w->first_timestamp());
    wearable_eye(or_empty(w->first_eye()), p.eyes[0]);
    wearable_eye(or_empty(w->second_eye()), p.eyes[1]);
    p.first_valid = w->first_valid();
    deserialize_float3(w->first_vector(), p.first_vector);
    p.second_valid = w->second_valid();
    deserialize_float3(w->second_vector(), p.second_vector);
    return true;
  }
  if (const StreamAdvancedGaze* g = wire.stream_as_StreamAdvancedGaze()) {
    out.kind = 8;
    vesp_advanced_gaze_sample_t& p = out.advanced_gaze;
    p.first_timestamp = timestamp64_from_fbs(g->first_timestamp());
    p.second_timestamp = timestamp64_from_fbs(g->second_timestamp());
    advanced_gaze_eye(or_empty(g->first_eye()), p.eyes[0]);
    advanced_gaze_eye(or_empty(g->second_eye()), p.eyes[1]);
    return true;
  }
  // Nothing has been written to `out` on this path; decode_message turns the result into an
  // invalid operation.
  return false;
}

// Serves both the set request and the get response. A tag other than these two leaves the zeroed
// record as it was, so kind 0 means no known property.
void decode_property(PropertyUnion tag, const void* member, vesp_property_t& out) {
  if (tag == PropertyUnion_PropertyDisplayInfo) {
    // A known tag with an absent member still sets the kind, and the values then read as defaults.
    const auto& info = or_empty(static_cast<const PropertyDisplayInfo*>(member));
    out.kind = 1;
    copy_text(out.value.display_info.name, info.name());
    out.value.display_info.first_value = info.first_value();
    out.value.display_info.second_value = info.second_value();
  } else if (tag == PropertyUnion_PropertyDisplayArea) {
    const auto& area = or_empty(static_cast<const PropertyDisplayArea*>(member));
    out.kind = 2;
    deserialize_float3(area.first_corner(), out.value.display_area[0]);
    deserialize_float3(area.second_corner(), out.value.display_area[1]);
    deserialize_float3(area.third_corner(), out.value.display_area[2]);
  }
}

// Stream start (tag 3) and stop (tag 4) members carry the stream 0-based in
// field 0; it comes back 1-based.
void decode_command(uint8_t tag, const void* member, vesp_op_command_t& out) {
  if (tag != 3 && tag != 4) return;
  // Start becomes command 1 and stop command 2. For any other tag the function has already
  // returned, leaving command and stream at 0.
  out.command = tag == 3 ? 1 : 2;
  // The same slot 4 holds the stream in both members, so one generic read serves start and stop.
  const uint32_t wire = member ? static_cast<const flatbuffers::Table*>(member)->GetField<uint32_t>(4, 0) : 0;
  // Wire 0 is stream 1 and wire 7 is stream 8; anything larger becomes 0. The 0xFFFFFFFF that
  // wire_command_stream sends for an invalid stream therefore comes back as 0. An absent field or
  // member reads as wire 0, which is stream 1.
  out.stream = wire <= 7 ? wire + 1 : 0;
}

}  // namespace

// Joins the halves that timestamp_table splits. An absent table gives 0, which can't be told from
// a timestamp of 0.
uint64_t timestamp64_from_fbs(const flatbuf::TypeTimestamp* timestamp) {
  return timestamp ? static_cast<uint64_t>(timestamp->high()) << 32 | timestamp->low() : 0;
}

// Writes all three values even when the table is absent, so the result never depends on what the
// array held before.
void deserialize_float3(const flatbuf::Float3* table, float out[3]) {
  out[0] = table ? table->x() : 0.0f;
  out[1] = table ? table->y() : 0.0f;
  out[2] = table ? table->z() : 0.0f;
}

void deserialize_float2(const flatbuf::Float2* table, float out[2]) {
  out[0] = table ? table->x() : 0.0f;
  out[1] = table ? table->y() : 0.0f;
}

// Tags 1 to 44 are their own message types, while the later ones are mapped by hand. Tags with no
// entry, such as 0, 52 or 64, become NO_OPERATION.
vesp_message_type_t vesp_message_type_of_tag(uint32_t tag) {
  if (tag >= 1 && tag <= 44) return static_cast<vesp_message_type_t>(tag);
  // These five tags share types with lower ones: 45 becomes 4 and 49 becomes 8. Two tags can thus
  // give one type, which is why decode_message picks the table by tag and not by type.
  if (tag >= 45 && tag <= 49) return static_cast<vesp_message_type_t>(tag - 41);
  switch (tag) {
    case 50: return VESP_MESSAGE_REQUEST_SEND_STATISTICS;
    case 51: return VESP_MESSAGE_RESPONSE_SEND_STATISTICS;
    case 54: return VESP_MESSAGE_STREAM_PACKAGE;
    case 56: return VESP_MESSAGE_PROPERTY_SET_REQUEST;
    case 57: return VESP_MESSAGE_PROPERTY_SET_RESPONSE;
    case 58: return VESP_MESSAGE_PROPERTY_GET_REQUEST;
    case 59: return VESP_MESSAGE_PROPERTY_GET_RESPONSE;
    case 62: return VESP_MESSAGE_COMMAND_REQUEST;
    case 63: return VESP_MESSAGE_COMMAND_RESPONSE;
    default: return VESP_MESSAGE_NO_OPERATION;
  }
}

namespace kavri::vesp {

// A recorded block can be null when the list was empty, so each one is checked before it is
// released.
FrameLists::~FrameLists() {
  for (int i = 0; i < used_; ++i)
    if (blocks_[i]) record_.release(record_.user_data, blocks_[i]);
}

// `failed` is only ever set to true, so callers must start it at false. Each block that is
// obtained is recorded here and released by the destructor, never by the caller.
void* FrameLists::allocate_bytes(size_t size, bool empty, bool& failed) {
  // Two is the size of blocks_; a message type with a third list needs a larger array and a new
  // limit here.
  if (used_ == 2) {  // no message carries more than two lists
    failed = true;
    return nullptr;
  }
  void* block = record_.allocate(record_.user_data, size);
  if (block) std::memset(block, 0, size);
  // An allocator may answer a request for 0 bytes with null, which is fine for an empty list; only
  // a list with entries counts as failed.
  if (!block && !empty) failed = true;
  blocks_[used_++] = block;
  return block;
}

// Picks the table by the wire tag first, then handles the error-only messages by type. False comes
// only from a list that got no memory; odd or absent wire values never fail. The result can point
// into the frame, into `lists` and at `own_profile`, so all three must outlive its use.
bool decode_message(const flatbuf::message& message, vesp_message_t& out, FrameLists& lists,
                    vesp_profile_t& own_profile) {
  out.id = message.id();
  out.type = vesp_message_type_of_tag(message.op_type());
  const void* op = message.op();
  auto& p = out.payload;
  switch (message.op_type()) {
    case op_type_request_initialize: {
      const auto& t = or_empty(static_cast<const request_initialize*>(op));
      // The client name is not copied but points into the frame.
      p.request_initialize = {text_in_frame(t.client_name()), t.subscription_id()};
      return true;
    }
    case op_type_response_initialize: {
      const auto& t = or_empty(static_cast<const response_initialize*>(op));
      p.response_initialize.error = op_error(t.error());
      vesp_feature_flags_t& f = p.response_initialize.flags;
      // The fields are matched by hand and not in wire order: stream_status comes from flag 3,
      // profiles from flag 7 and statistics from flag 13. A new flag needs its own line here.
      f.head_pose = flag(t.flag_1());
      f.display_info = flag(t.flag_2());
      f.flag_15 = flag(t.flag_15());
      f.stream_status = flag(t.flag_3());
      f.profiles = flag(t.flag_7());
      f.device_list = flag(t.flag_8());
      f.device_list_changes = flag(t.flag_9());
      f.fw_upgrade_permission = flag(t.flag_10());
      f.flag_11 = flag(t.flag_11());
      f.flag_12 = flag(t.flag_12());
      f.statistics = flag(t.flag_13());
      return true;  // wire flags 4, 5, 6 and 14 are not decoded
    }
    case op_type_subscription_headpose:
      p.headpose = decode_headpose(or_empty(static_cast<const subscription_headpose*>(op)));
      return true;
    // Version 2 has its own tag and table but fills the same payload field as the first, so
    // readers need not tell them apart.
    case op_type_subscription_head_pose_v2:
      p.headpose = decode_headpose(or_empty(static_cast<const subscription_head_pose_v2*>(op)));
      return true;
    case op_type_response_get_display_info: {
      const auto& t = or_empty(static_cast<const response_get_display_info*>(op));
      // The name stays in the frame here, whereas decode_device copies a display's name into its
      // record.
      p.display_info = {op_error(t.error()), text_in_frame(t.display_name()), t.first_value(), t.second_value()};
      return true;
    }
    case op_type_subscription_gaze_point: {
      const auto& t = or_empty(static_cast<const subscription_gaze_point*>(op));
      // Braced values go in by position, so their order has to follow the fields of the record.
      p.gaze_point = {only_one(t.validity()), static_cast<uint64_t>(t.timestamp_high()) << 32 | t.timestamp_low(),
                      t.x(), t.y()};
      return true;
    }
    case op_type_response_list_devices: {
      const auto& t = or_empty(static_cast<const response_list_devices*>(op));
      p.list_devices.error = op_error(t.error());
      // decode_device fills each entry, and a failed allocation is returned straight to the caller
      // as false.
      return table_list<vesp_device_info_t>(t.devices(), lists, p.list_devices.devices, p.list_devices.count, decode_device);
    }
    case op_type_request_launch_config_tool:
      p.launch_config_tool.tool =
          flatbuf_config_tool_from_vesp_config_tool(or_empty(static_cast<const request_launch_config_tool*>(op)).tool());
      return true;
    case op_type_response_list_profiles: {
      const auto& t = or_empty(static_cast<const response_list_profiles*>(op));
      p.list_profiles.error = op_error(t.error());
      return table_list<vesp_profile_t>(t.profiles(), lists, p.list_profiles.profiles, p.list_profiles.count,
                                        [](const flatbuf::profile& w, vesp_profile_t& r) { decode_profile(w, r, false); });
    }
    case op_type_response_get_current_profile: {
      const auto& t = or_empty(static_cast<const response_get_current_profile*>(op));
      // The payload holds only a pointer, so the profile itself is decoded into the caller's
      // own_profile. With no current profile in the message it still points there, at one with an
      // empty name and default values.
      decode_profile(or_empty(t.current()), own_profile, true);
      p.current_profile = {op_error(t.error()), &own_profile};
      return true;
    }
    case op_type_request_set_current_profile:
      // Two levels can be absent, the operation and the profile in it, and each needs its own
      // or_empty.
      decode_profile(or_empty(or_empty(static_cast<const request_set_current_profile*>(op)).wanted()), own_profile, true);
      p.set_current_profile.profile = &own_profile;
      return true;
    case op_type_request_notify_stream_status: {
      const auto& t = or_empty(static_cast<const request_notify_stream_status*>(op));
      auto& s = p.stream_status;
      // This message uses both blocks of FrameLists. If the first list fails the second isn't
      // tried, and whatever was allocated is freed when `lists` ends.
      return stream_ids(t.started(), lists, s.started, s.started_count) &&
             stream_ids(t.stopped(), lists, s.stopped, s.stopped_count);
    }
    case op_type_subscription_wearable: {
      const auto& t = or_empty(static_cast<const subscription_wearable*>(op));
      p.wearable = {static_cast<uint64_t>(t.timestamp_high()) << 32 | t.timestamp_low(),
                    only_one(t.first_validity()),
                    {t.first_x(), t.first_y(), t.first_z()},
                    only_one(t.second_validity()),
                    {t.second_x(), t.second_y(), t.second_z()}};
      return true;
    }
    case op_type_subscription_device_list_change: {
      const auto& t = or_empty(static_cast<const subscription_device_list_change*>(op));
      auto& c = p.device_list_change;
      c.device_id = static_cast<uint64_t>(t.device_id_high()) << 32 | t.device_id_low();
      copy_text(c.device_text, t.device_text());
      // Values above 2 are held at 2, so a change kind of 5 reads as 2 and not as 0.
      c.change_kind = std::min<uint32_t>(t.change_kind(), 2);
      c.readiness = readiness(t.readiness());
      return true;
    }
    case op_type_request_set_fw_upgrade_allowed:
      p.fw_upgrade_allowed.allowed = flag(or_empty(static_cast<const request_set_fw_upgrade_allowed*>(op)).allowed());
      return true;
    case op_type_subscription_user_presence: {
      const auto& t = or_empty(static_cast<const subscription_user_presence*>(op));
      // Only 1 and 2 pass; any other number becomes 0 before the cast, so the enum gets no value
      // from outside that range.
      const uint32_t presence = t.presence() == 1 || t.presence() == 2 ? t.presence() : 0;
      p.user_presence = {static_cast<uint64_t>(t.timestamp_high()) << 32 | t.timestamp_low(),
                         static_cast<vesp_user_presence_status_t>(presence)};
      return true;
    }
    case op_type_request_send_statistics: {
      const auto& t = or_empty(static_cast<const request_send_statistics*>(op));
      // Key and value are both copied and cut to their arrays, so a long one arrives shortened and
      // the message is still accepted.
      copy_text(p.statistics.key, t.key());
      copy_text(p.statistics.value, t.value());
      return true;
    }
    case op_type_StreamPackage:
      // A package of another kind is still a decoded message: its type becomes invalid operation,
      // its payload is cleared and the result stays true, since false stands for lack of memory.
      if (!decode_stream_package(or_empty(static_cast<const StreamPackage*>(op)), p.stream_package)) {
        out.type = VESP_MESSAGE_INVALID_OPERATION;
        p.stream_package = {};
      }
      return true;
    case op_type_PropertySetRequest: {
      const auto& t = or_empty(static_cast<const PropertySetRequest*>(op));
      decode_property(t.property_type(), t.property(), p.property_set);
      return true;
    }
    case op_type_PropertySetResponse: {
      const auto& t = or_empty(static_cast<const PropertySetResponse*>(op));
      // The property id goes back to its kind, 0 to 1 and 1 to 2; any other id gives kind 0.
      p.property_set_response = {op_error(t.error()), property_kind(t.property_id())};
      return true;
    }
    case op_type_PropertyGetRequest:
      p.property_get.property = property_kind(or_empty(static_cast<const PropertyGetRequest*>(op)).property_id());
      return true;
    case op_type_PropertyGetResponse: {
      const auto& t = or_empty(static_cast<const PropertyGetResponse*>(op));
      p.property_get_response.error = op_error(t.error());
      // The property is decoded whatever the error says, so readers should look at the error
      // first.
      decode_property(t.property_type(), t.property(), p.property_get_response.property);
      return true;
    }
    case op_type_CommandRequest: {
      const auto& t = or_empty(static_cast<const CommandRequest*>(op));
      // Request and response share the `command` payload; a request has no error to read, so that
      // field keeps the caller's zero.
      decode_command(t.request_type(), t.request(), p.command);
      return true;
    }
    case op_type_CommandResponse: {
      const auto& t = or_empty(static_cast<const CommandResponse*>(op));
      p.command.error = op_error(t.error());
      decode_command(t.response_type(), t.response(), p.command);
      return true;
    }
    // Tags without a case above go on to the second switch, which works on the mapped type. A tag
    // such as 45 is therefore handled there like the type 4 it maps to.
    default:
      break;
  }
  // The types whose payload is the operation error alone (1, 5, 7, ...: their
  // tables hold it at id 0), and those without a payload.
  switch (out.type) {
    case VESP_MESSAGE_INVALID_OPERATION:
    case VESP_MESSAGE_RESPONSE_HEADPOSE_START:
    case VESP_MESSAGE_RESPONSE_HEADPOSE_STOP:
    case VESP_MESSAGE_RESPONSE_GAZE_POINT_START:
    case VESP_MESSAGE_RESPONSE_GAZE_POINT_STOP:
    case VESP_MESSAGE_RESPONSE_LAUNCH_CONFIG_TOOL:
    case VESP_MESSAGE_RESPONSE_SET_CURRENT_PROFILE:
    case VESP_MESSAGE_RESPONSE_WEARABLE_START:
    case VESP_MESSAGE_RESPONSE_WEARABLE_STOP:
    case VESP_MESSAGE_RESPONSE_DEVICE_LIST_CHANGES_START:
    case VESP_MESSAGE_RESPONSE_DEVICE_LIST_CHANGES_STOP:
    case VESP_MESSAGE_RESPONSE_SET_FW_UPGRADE_ALLOWED:
    case VESP_MESSAGE_RESPONSE_USER_PRESENCE_START:
    case VESP_MESSAGE_RESPONSE_USER_PRESENCE_STOP:
    case VESP_MESSAGE_RESPONSE_SEND_STATISTICS:
      // error_of accepts a null operation, so a response sent without its table reads as error 0.
      p.error.error = error_of(op);
      break;
    default:
      break;
  }
  // Unknown tags end here too: they are reported as NO_OPERATION with the payload left zeroed, not
  // as a failure.
  return true;
}

}  // namespace kavri::vesp
