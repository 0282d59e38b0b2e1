// The records handed to the owner, converted from the decoded messages, and
// the effect of each answer.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "protocols/velmo_service_protocol/src/services/services_internal.h"

namespace kavri::services {
namespace {

// Turns decoded vesp messages into the owner's structs and each answer into one services result
// code. handle_response checks the type before it touches a target in the ResponseWait, then hands
// the payload to the conversion that fits. The same conversions serve subscription samples and the
// outgoing profile, so both directions fold unknown kinds alike. Record texts go through
// copy_text, which cuts to the smaller array less one byte and terminates: "abcdef" into a 4-byte
// array becomes "abc". The display name is refused instead of cut.
template <size_t N, size_t M>
void copy_text(char (&to)[N], const char (&from)[M]) {
  const size_t length = strnlen(from, std::min(N, M) - 1);
  std::memcpy(to, from, length);
  to[length] = '\0';
}

// Values above 7 fold to 7, so 9 is reported as 7 and the owner sees 0 to 7.
uint32_t readiness_of(uint32_t readiness) { return readiness > 7 ? 7 : readiness; }
// 1 and 2 pass through and the rest becomes 0, so a kind of 3 is reported as 0.
uint32_t kind_of(uint32_t kind) { return kind == 1 || kind == 2 ? kind : 0; }

// A null name counts as an empty one. The name is measured before anything is written, so a
// refusal leaves the caller's record as it was.
int display_info(ResponseWait& wait, const vesp_op_response_get_display_info_t& answer) {
  const char* name = answer.display_name ? answer.display_name : "";
  const size_t length = strnlen(name, sizeof wait.display->name);
  // A length equal to the array size means no terminator was found within it. In a 4-byte array
  // "abc" fits and "abcd" is refused.
  if (length >= sizeof wait.display->name) return SERVICES_DOES_NOT_FIT;
  std::memcpy(wait.display->name, name, length + 1);
  wait.display->first_value = answer.first_value;
  wait.display->second_value = answer.second_value;
  return SERVICES_OK;
}

// The callback runs while the answer is being parsed, so it delays the end of the exchange. Its
// device is a local of one turn: the pointer is good only during the call, and the owner must copy
// what it keeps.
void list_devices(ResponseWait& wait, const vesp_op_response_list_devices_t& answer) {
  for (uint32_t i = 0; i < answer.count && wait.device_callback; ++i) {
    services_enumerated_device_t device{};
    device_from_record(answer.devices[i], device);
    wait.device_callback(&device, wait.device_user_data);
  }
}

// A negative capacity is raised to 0 before the cast, since -1 would otherwise become 4294967295
// and let the loop write past the caller's array. A refusal leaves both the profiles and the count
// untouched.
int list_profiles(ResponseWait& wait, const vesp_op_response_list_profiles_t& answer) {
  if (answer.count >= static_cast<uint32_t>(std::max(wait.capacity, 0))) return SERVICES_DOES_NOT_FIT;
  for (uint32_t i = 0; i < answer.count; ++i) profile_from_record(answer.profiles[i], wait.profiles[i]);
  *wait.count = static_cast<int>(answer.count);
  return SERVICES_OK;
}

}  // namespace

// The place in this list is the index that request() looks up by feature, so the order must match
// services_feature_t. Only a flag of exactly 1 turns a feature on; 2 reads as off.
void features_from_flags(const vesp_feature_flags_t& flags, bool (&features)[services_feature_count]) {
  const uint32_t by_feature[services_feature_count] = {
      flags.head_pose,  flags.display_info,        flags.stream_status, flags.device_list,
      flags.fw_upgrade_permission, flags.device_list_changes, flags.statistics, flags.profiles};
  for (int i = 0; i < services_feature_count; ++i) features[i] = by_feature[i] == 1;
}

void device_from_record(const vesp_device_info_t& record, services_enumerated_device_t& device) {
  copy_text(device.text_1, record.text_1);
  copy_text(device.text_2, record.text_2);
  copy_text(device.text_3, record.text_3);
  copy_text(device.text_4, record.text_4);
  copy_text(device.text_5, record.text_5);
  copy_text(device.text_6, record.text_6);
  device.readiness = readiness_of(record.readiness);
}

void profile_from_record(const vesp_profile_t& record, services_profile_t& profile) {
  copy_text(profile.name, record.name);
  profile.kind = kind_of(record.first_value);
}

// The record starts zeroed, so fields not set here go out as zero.
vesp_profile_t record_from_profile(const services_profile_t& profile) {
  vesp_profile_t record{};
  copy_text(record.name, profile.name);
  record.first_value = kind_of(profile.kind);
  return record;
}

void change_from_record(const vesp_op_subscription_device_list_change_t& record, engine_device_list_change_t& change) {
  change.device_id = record.device_id;
  copy_text(change.device_text, record.device_text);
  change.change_kind = kind_of(record.change_kind);
  change.readiness = readiness_of(record.readiness);
}

// The result ends up in wait.result through on_response. An invalid-operation answer is tested
// first because its type would otherwise count as unexpected. Targets are used without null checks
// here, so the request must have refused missing ones before sending.
int handle_response(ResponseWait& wait, const vesp_message_t& message) {
  if (message.type == VESP_MESSAGE_INVALID_OPERATION) return SERVICES_NOT_SUPPORTED;
  // Another type than the request's would fill a record the caller did not give.
  if (message.type != wait.expected_type) return SERVICES_UNEXPECTED_TYPE;
  const auto& p = message.payload;
  switch (message.type) {
    case VESP_MESSAGE_RESPONSE_INITIALIZE:
      features_from_flags(p.response_initialize.flags, *wait.features);
      return services_error_from_vesp_op_error(p.response_initialize.error);
    case VESP_MESSAGE_RESPONSE_GET_DISPLAY_INFO:
      if (p.display_info.error) return services_error_from_vesp_op_error(p.display_info.error);
      return display_info(wait, p.display_info);
    case VESP_MESSAGE_RESPONSE_LIST_DEVICES:
      if (p.list_devices.error) return services_error_from_vesp_op_error(p.list_devices.error);
      list_devices(wait, p.list_devices);
      return SERVICES_OK;
    case VESP_MESSAGE_RESPONSE_LIST_PROFILES:
      if (p.list_profiles.error) return services_error_from_vesp_op_error(p.list_profiles.error);
      return list_profiles(wait, p.list_profiles);
    case VESP_MESSAGE_RESPONSE_GET_CURRENT_PROFILE:
      if (p.current_profile.error) return services_error_from_vesp_op_error(p.current_profile.error);
      // An answer without a profile still succeeds and leaves the caller's record unchanged.
      if (p.current_profile.profile) profile_from_record(*p.current_profile.profile, *wait.profile);
      return SERVICES_OK;
    case VESP_MESSAGE_RESPONSE_NOTIFY_STREAM_STATUS:
      return SERVICES_OK;
    default:  // the answers that carry only an operation error
      return services_error_from_vesp_op_error(p.error.error);
  }
}

}  // namespace kavri::services

// The error is the index into the table, and a value past its end maps to SERVICES_NOT_SENT. Error
// 7 gives SERVICES_OPERATION_FAILED_10, and 8 falls outside.
int services_error_from_vesp_op_error(vesp_op_error_t error) {
  static constexpr int by_error[] = {SERVICES_OK, SERVICES_NOT_SENT, SERVICES_NOT_SUPPORTED,
                                     SERVICES_TRANSPORT_FAILED, SERVICES_OPERATION_FAILED_8,
                                     SERVICES_OPERATION_FAILED_9, SERVICES_NOT_SUPPORTED,
                                     SERVICES_OPERATION_FAILED_10};
  return error < std::size(by_error) ? by_error[error] : SERVICES_NOT_SENT;
}
