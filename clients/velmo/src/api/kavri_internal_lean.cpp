// What the internal interface has in this library alone: facial landmarks
// and their groups, the gaze stream of an in-process runtime, and the
// diagnostics and configuration-key commands of a platform runtime service.
#include <cstring>

#include "kavri/kavri_internal.h"
#include "kavri/kavri_subscriptions.h"

#include "clients/velmo/src/api/internal_operation.h"
#include "clients/velmo/src/api/property_enumeration.h"
#include "clients/velmo/src/api/subscription_wrapper.h"

namespace {

// Operations report through internal_operation, which logs a failure in the exported function's
// name. The landmark stream calls its helper first and passes the finished result through this
// function, which only returns it. Landmark groups come from a property enumeration whose elements
// are converted one at a time into the public structure. The diagnostics and configuration-key
// calls send a command and, where data comes back, hand it over in a lambda that runs before the
// call returns.
kavri_error_t pair_result(kavri_device_t* device, kavri_error_t result, const char* function) {
  return internal_operation(function, device, {}, [&] { return result; });
}

// Zeroed first; an absent entry reads {0, 0x7FFFFFFF, 0, 0}.
void deliver_group(const prp_enumerable_property_union_t& element, kavri_facial_landmark_group_receiver_t to,
                   void* user_data) {
  const prp_enumerable_facial_landmark_group_t& in = element.facial_landmark_group;
  kavri_facial_landmark_group_t group{};
  group.group_id = in.group_id;
  for (int i = 0; i < KAVRI_FACIAL_LANDMARK_GROUP_ENTRIES; ++i) {
    const prp_facial_landmark_group_entry_t& e = in.entries[i];
    // A present entry is reported as exactly 1 with its kind and values. For an absent one the
    // incoming fields are ignored, so leftovers in them do not reach the application.
    group.entries[i] = e.present ? kavri_facial_landmark_group_entry_t{1, e.kind, e.value_1, e.value_2}
                                 : kavri_facial_landmark_group_entry_t{0, KAVRI_FACIAL_LANDMARK_KIND_ABSENT, 0, 0};
  }
  // Reduces a flag to 0 or 1, whatever non-zero value arrived.
  for (int i = 0; i < KAVRI_FACIAL_LANDMARK_GROUP_FLAGS; ++i) group.flags[i] = in.flags[i] ? 1 : 0;
  // The group is a local variable, so the receiver must copy it to keep it.
  to(&group, user_data);
}

// At most 511 characters of `in` into `out`, terminated.
void copy_text(char* out, const char* in) {
  // Reads no further than the limit, even in an unterminated source. A text of 600 characters
  // gives 511 and the terminator lands in the last byte, so the target needs the full
  // PRP_COMMAND_TEXT_CAPACITY.
  const size_t length = strnlen(in, PRP_COMMAND_TEXT_CAPACITY - 1);
  std::memcpy(out, in, length);
  out[length] = '\0';
}

}  // namespace

STREAM_PAIR_REPORTED_BY(pair_result, facial_landmarks_3d, internal_stream, KAVRI_INTERNAL_STREAM_FACIAL_LANDMARKS_3D,
                        kavri_facial_landmarks_3d_callback_t)

// The generic stream operation refuses stream 13 where the client cannot carry it.
STREAM_PAIR(gaze, stream, KAVRI_STREAM_GAZE, kavri_gaze_point_callback_t)

KAVRI_EXPORT kavri_error_t kavri_facial_landmarks_groups_enumerate(kavri_device_t* device,
                                                                   kavri_facial_landmark_group_receiver_t receiver,
                                                                   void* user_data) KAVRI_NOEXCEPT {
  return enumerate_property<deliver_group>(__func__, device, PRP_PROPERTY_ENUM_FACIAL_LANDMARK_GROUPS, receiver,
                                           user_data);
}

KAVRI_EXPORT kavri_error_t kavri_diagnostics_dump_images(kavri_device_t* device, int32_t first,
                                                         int32_t second) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {}, [&] {
    prp_command_request_union_t request{};
    // The casts keep the bits of negative numbers: -1 is sent as 0xFFFFFFFF.
    request.value_pair_36 = {static_cast<uint32_t>(first), static_cast<uint32_t>(second)};
    return command(device, PRP_COMMAND_ENUM_VALUE_PAIR_36, request);
  });
}

KAVRI_EXPORT kavri_error_t kavri_diagnostics_get_data(kavri_device_t* device, int32_t selector,
                                                      kavri_data_receiver_t receiver, void* user_data) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {receiver != nullptr}, [&] {
    prp_command_request_union_t request{};
    // The selector is the whole request; it is not range-checked here.
    request.diagnostics_data_get = static_cast<uint32_t>(selector);
    auto deliver = [&](const prp_command_response_union_t& response) {
      const prp_command_data_block_t& block = response.diagnostics_data_get;
      // The block is passed on without a copy, so the receiver should not hold the pointer after
      // it returns.
      receiver(block.data, static_cast<size_t>(block.length), user_data);
    };
    return command(device, PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET, request, deliver);
  });
}

KAVRI_EXPORT kavri_error_t kavri_get_configuration_key(kavri_device_t* device, unsigned char value[512],
                                                       const char* key) KAVRI_NOEXCEPT {
  return internal_operation(__func__, device, {value != nullptr, key != nullptr}, [&] {
    prp_command_request_union_t request{};
    // A key must stay within 511 characters to be sent whole; a longer one is cut without an
    // error.
    copy_text(request.configuration_key_get.text, key);
    auto deliver = [&](const prp_command_response_union_t& response) {
      // Written only when a response arrives. The value is treated as text: copying ends at the
      // first zero byte, and the bytes behind the terminator keep their old contents.
      copy_text(reinterpret_cast<char*>(value), response.configuration_key_get.text);
    };
    return command(device, PRP_COMMAND_ENUM_CONFIGURATION_KEY_GET, request, deliver);
  });
}
