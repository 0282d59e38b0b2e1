// The builders of the service operations (op_type tags 1 to 51).
#include "protocols/velmo_service_protocol/src/service_protocol.h"

#include <new>

#include "protocols/velmo_service_protocol/src/vesp_build.h"

using namespace kavri::vesp;

namespace {

// A table that is started and ended with no field in between. It serves the operations whose tag
// says everything, and its signature lets send_message take it directly as the build step.
Operation empty_table(Builder& builder) { return Operation(builder.EndTable(builder.StartTable())); }

// Tables whose only field (id 0) is the operation error.
Operation error_table(Builder& builder, vesp_op_error_t error) {
  // The table is written by hand instead of through a generated Create function, so one helper can
  // serve every operation whose table has this shape.
  const auto start = builder.StartTable();
  // Field id 0 sits at vtable offset 4, after the two 16-bit header entries. A value equal to the
  // default 0 is normally left out of the buffer, and a reader then gets 0 from the default.
  builder.AddElement<uint32_t>(flatbuffers::FieldIndexToOffset(0), wire_op_error(error), 0);
  return Operation(builder.EndTable(start));
}

// Shared by the operations without fields: only the tag and the function name differ between them.
vesp_error_t send_empty(vesp_context_t* context, const char* function, uint32_t message_id, flatbuf::op_type tag,
                        vesp_data_receiver_t receiver, void* user_data) {
  return send_message(context, function, message_id, tag, receiver, user_data, empty_table);
}

vesp_error_t send_error(vesp_context_t* context, const char* function, uint32_t message_id, flatbuf::op_type tag,
                        vesp_op_error_t error, vesp_data_receiver_t receiver, void* user_data) {
  // The error is captured by value, and the conversion to its wire value happens inside
  // error_table while the message is being built.
  return send_message(context, function, message_id, tag, receiver, user_data,
                      [error](Builder& builder) { return error_table(builder, error); });
}

// Fills either head-pose table from the same arguments; `Table` only supplies the field offsets.
// `position`, `rotation` and `rotation_validity` are each read at indexes 0 to 2, so they need
// three elements. Nothing in the table is a string or a vector, so it can be started at once.
template <class Table>
Operation headpose_table(Builder& builder, uint64_t timestamp, const float* position, const float* rotation,
                         uint32_t position_validity, const uint32_t* rotation_validity) {
  // Both head-pose tables carry the same fields under the same ids.
  static_assert(Table::VT_ROTATION_VALIDITY_Z == 4 + 2 * 11);
  // From here to EndTable no other table, string or vector may be started in this builder, since
  // FlatBuffers does not allow nested construction.
  const auto start = builder.StartTable();
  // The 64-bit timestamp travels as two 32-bit fields, so a reader has to join both halves to get
  // it back.
  builder.AddElement<uint32_t>(Table::VT_TIMESTAMP_HIGH, timestamp_high(timestamp), 0);
  builder.AddElement<uint32_t>(Table::VT_TIMESTAMP_LOW, timestamp_low(timestamp), 0);
  builder.AddElement<float>(Table::VT_POSITION_X, position[0], 0.0f);
  builder.AddElement<float>(Table::VT_POSITION_Y, position[1], 0.0f);
  builder.AddElement<float>(Table::VT_POSITION_Z, position[2], 0.0f);
  builder.AddElement<float>(Table::VT_ROTATION_X, rotation[0], 0.0f);
  builder.AddElement<float>(Table::VT_ROTATION_Y, rotation[1], 0.0f);
  builder.AddElement<float>(Table::VT_ROTATION_Z, rotation[2], 0.0f);
  // The validity fields default to 1, not 0: a validity of 1 is normally left out and a 0 is
  // written. These defaults must agree with the schema, or a reader would take a missing field for
  // the wrong value.
  builder.AddElement<uint32_t>(Table::VT_POSITION_VALIDITY, position_validity, 1);
  builder.AddElement<uint32_t>(Table::VT_ROTATION_VALIDITY_X, rotation_validity[0], 1);
  builder.AddElement<uint32_t>(Table::VT_ROTATION_VALIDITY_Y, rotation_validity[1], 1);
  builder.AddElement<uint32_t>(Table::VT_ROTATION_VALIDITY_Z, rotation_validity[2], 1);
  return Operation(builder.EndTable(start));
}

// Used for a profile inside a list as well as for a single one, so a change here alters the list,
// get and set messages together.
flatbuffers::Offset<flatbuf::profile> profile_table(Builder& builder, const vesp_profile_t& profile) {
  // The name has to be finished before the profile table starts, because a table can only refer to
  // a string that already exists in the buffer.
  const auto name = fixed_text(builder, profile.name);
  return flatbuf::Createprofile(builder, name, wire_profile_value(profile.first_value),
                                wire_profile_value(profile.second_value));
}

// Builds from the inside out: the rectangle and the display's name, then the display table, then
// the six texts, and last the device table that refers to them. Moving a child below its parent
// would leave the parent without an offset to store.
flatbuffers::Offset<flatbuf::device_info> device_table(Builder& builder, const vesp_device_info_t& device) {
  const auto& display = device.display;
  const auto bounds = flatbuf::Createrectangle(builder, display.rectangle[0], display.rectangle[1],
                                               display.rectangle[2], display.rectangle[3]);
  const auto display_name = fixed_text(builder, display.name);
  // The flag is normalised so that only an input of exactly 1 is sent as 1; a 2, for example, goes
  // out as 0.
  const auto display_table = flatbuf::Createdisplay_info(builder, display_name, display.first_value,
                                                         display.second_value, display.flag == 1 ? 1 : 0, bounds);
  const auto text_1 = fixed_text(builder, device.text_1);
  const auto text_2 = fixed_text(builder, device.text_2);
  const auto text_3 = fixed_text(builder, device.text_3);
  const auto text_4 = fixed_text(builder, device.text_4);
  const auto text_5 = fixed_text(builder, device.text_5);
  const auto text_6 = fixed_text(builder, device.text_6);
  // Kinds 1 to 3 pass unchanged and anything else becomes 0, so a 4 is sent as 0 and not cut down
  // to 3.
  const uint32_t kind = device.kind >= 1 && device.kind <= 3 ? device.kind : 0;
  // The six texts are passed by position and share one type, so the compiler would not notice two
  // of them being swapped.
  return flatbuf::Createdevice_info(builder, text_1, text_2, text_3, text_4, text_5, text_6, kind, display_table,
                                    flatbuf_device_readiness_from_vesp_device_readiness(device.readiness));
}

// A negative count is taken as none.
size_t count_of(int count) { return count > 0 ? static_cast<size_t>(count) : 0; }

// A vector of the tables `make(i)` builds. Their offsets wait, until the
// vector can start, in memory from the context's record: the runtime's own
// helper for this keeps them on the C++ heap.
template <class T, class Make>
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<T>>> table_vector(vesp_context_t* context, size_t count,
                                                                             Make make) {
  // Gives the block back on every way out, including an exception thrown by `make` or by the
  // builder. The release function and its user data come from the same record that made the
  // allocation.
  struct Scratch {
    const vesp_alloc_t& record;
    void* block;
    ~Scratch() {
      if (block) record.release(record.user_data, block);
    }
  } scratch{context->allocator, nullptr};
  // An empty list allocates nothing: `offsets` stays null, the loop does not run, and a vector of
  // length zero is created.
  if (count) {
    // An offset takes 4 bytes, so three devices need a block of 12. Only offsets are kept here;
    // the tables themselves go straight into the builder's buffer.
    scratch.block = scratch.record.allocate(scratch.record.user_data, count * sizeof(flatbuffers::Offset<T>));
    if (!scratch.block) throw std::bad_alloc();  // caught at the builder's edge
  }
  auto* offsets = static_cast<flatbuffers::Offset<T>*>(scratch.block);
  // All elements are built before the vector starts, since making a table inside an open vector
  // would be nested construction. The offsets keep the order of the input.
  for (size_t i = 0; i < count; ++i) offsets[i] = make(i);
  // The vector is made in the context's builder, while `make` uses the one its caller captured.
  // Both must be the same builder, because an offset only has meaning in the buffer it was made
  // in.
  return context->builder.CreateVector(offsets, count);
}

// With a count of zero or less `ids` is not read, and the result is an empty vector.
flatbuffers::Offset<flatbuffers::Vector<uint32_t>> stream_ids(Builder& builder, const vesp_stream_t* ids, int count) {
  uint32_t* wire = nullptr;
  // `wire` points into the builder's own buffer, which may move when it grows. The elements must
  // therefore be filled in before anything else is added to the builder.
  const auto vector = builder.CreateUninitializedVector(count_of(count), &wire);
  // Ids outside 1 to 14 are replaced by 0 and not dropped, so the length always matches the count:
  // {3, 20} becomes {3, 0}.
  for (size_t i = 0; i < count_of(count); ++i) wire[i] = ids[i] >= 1 && ids[i] <= 14 ? ids[i] : 0;
  return vector;
}

}  // namespace

// Values above 7 are all sent as 7, so a readiness of 9 goes out as 7 while 0 to 7 pass unchanged.
uint32_t flatbuf_device_readiness_from_vesp_device_readiness(vesp_device_readiness_t readiness) {
  return readiness > 7 ? 7 : readiness;
}

// Unlike readiness this does not clamp to the top value: a tool of 9 becomes 3, while 7 stays 7.
uint32_t flatbuf_config_tool_from_vesp_config_tool(vesp_config_tool_t tool) { return tool > 7 ? 3 : tool; }

// Only 1 and 2 have a wire value of their own; any other status is sent as 0.
uint32_t flatbuffer_user_presence_status_from_vesp_user_presence_status(vesp_user_presence_status_t status) {
  return status == 1 || status == 2 ? static_cast<uint32_t>(status) : 0;
}

// Defines one exported function for each operation without fields. `__func__` expands inside the
// generated function, so the name passed on is that of the operation and not of a shared helper.
// The context is tested on its own first because VESP_REQUIRE is itself handed the context.
#define VESP_EMPTY(name, member)                                                                               \
  vesp_error_t vesp_##name(vesp_context_t* context, uint32_t message_id, vesp_data_receiver_t receiver,         \
                           void* user_data) {                                                                  \
    if (!context) return VESP_ERROR_INVALID_PARAMETER;                                                         \
    VESP_REQUIRE(context, receiver);                                                                           \
    return send_empty(context, __func__, message_id, flatbuf::op_type_##member, receiver, user_data);         \
  }
// The second argument picks the operation tag and the first the exported name. The tag is the only
// thing that tells these messages apart, so a wrong one would still compile and send a different
// operation. One entry is a response: the stream status reply carries no error field.
VESP_EMPTY(request_headpose_start, request_headpose_start)
VESP_EMPTY(request_headpose_stop, request_headpose_stop)
VESP_EMPTY(request_get_display_info, request_get_display_info)
VESP_EMPTY(request_gaze_point_start, request_gaze_point_start)
VESP_EMPTY(request_gaze_point_stop, request_gaze_point_stop)
VESP_EMPTY(request_list_devices, request_list_devices)
VESP_EMPTY(request_list_profiles, request_list_profiles)
VESP_EMPTY(request_get_current_profile, request_get_current_profile)
VESP_EMPTY(response_notify_stream_status, response_notify_stream_status)
VESP_EMPTY(request_wearable_start, request_wearable_start)
VESP_EMPTY(request_wearable_stop, request_wearable_stop)
VESP_EMPTY(request_device_list_changes_start, request_device_list_changes_start)
VESP_EMPTY(request_device_list_changes_stop, request_device_list_changes_stop)
VESP_EMPTY(request_user_presence_start, request_user_presence_start)
VESP_EMPTY(request_user_presence_stop, request_user_presence_stop)
VESP_EMPTY(request_head_pose_v2_start, request_head_pose_v2_start)
VESP_EMPTY(request_head_pose_v2_stop, request_head_pose_v2_stop)
#undef VESP_EMPTY

#define VESP_ERROR_ONLY(name, member)                                                                          \
  vesp_error_t vesp_##name(vesp_context_t* context, uint32_t message_id, vesp_op_error_t error,                \
                           vesp_data_receiver_t receiver, void* user_data) {                                   \
    if (!context) return VESP_ERROR_INVALID_PARAMETER;                                                         \
    VESP_REQUIRE(context, receiver);                                                                           \
    return send_error(context, __func__, message_id, flatbuf::op_type_##member, error, receiver, user_data);  \
  }
VESP_ERROR_ONLY(signal_invalid_operation, invalid_operation)
VESP_ERROR_ONLY(response_headpose_start, response_headpose_start)
VESP_ERROR_ONLY(response_headpose_stop, response_headpose_stop)
VESP_ERROR_ONLY(response_gaze_point_start, response_gaze_point_start)
VESP_ERROR_ONLY(response_gaze_point_stop, response_gaze_point_stop)
VESP_ERROR_ONLY(response_launch_config_tool, response_launch_config_tool)
VESP_ERROR_ONLY(response_set_current_profile, response_set_current_profile)
VESP_ERROR_ONLY(response_wearable_start, response_wearable_start)
VESP_ERROR_ONLY(response_wearable_stop, response_wearable_stop)
VESP_ERROR_ONLY(response_device_list_changes_start, response_device_list_changes_start)
VESP_ERROR_ONLY(response_device_list_changes_stop, response_device_list_changes_stop)
VESP_ERROR_ONLY(response_set_fw_upgrade_allowed, response_set_fw_upgrade_allowed)
VESP_ERROR_ONLY(response_user_presence_start, response_user_presence_start)
VESP_ERROR_ONLY(response_user_presence_stop, response_user_presence_stop)
VESP_ERROR_ONLY(response_head_pose_v2_start, response_head_pose_v2_start)
VESP_ERROR_ONLY(response_head_pose_v2_stop, response_head_pose_v2_stop)
VESP_ERROR_ONLY(response_send_statistics, response_send_statistics)
#undef VESP_ERROR_ONLY

vesp_error_t vesp_request_initialize(vesp_context_t* context, uint32_t message_id, const char* client_name,
                                     uint32_t subscription_id, vesp_data_receiver_t receiver, void* user_data) {
  // A null context is answered directly with the error code, before the checks that take the
  // context as an argument. The builders below keep the same order.
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, client_name);
  VESP_REQUIRE(context, receiver);
  // The lambda borrows the arguments by reference, so it may only run while this call is still
  // active; it must not be stored for later.
  return send_message(context, __func__, message_id, flatbuf::op_type_request_initialize, receiver, user_data,
                      [&](Builder& builder) {
                        // CreateString reads up to the terminating zero, so the name must be a
                        // terminated string. It is finished before the request table is started.
                        const auto name = builder.CreateString(client_name);
                        // Union() drops the table's type, so the compiler cannot check it against
                        // the tag. A reader picks the table type from the tag, which is why the
                        // tag and the Create function must name the same operation.
                        return flatbuf::Createrequest_initialize(builder, name, subscription_id).Union();
                      });
}

vesp_error_t vesp_response_initialize(vesp_context_t* context, uint32_t message_id, vesp_op_error_t error,
                                      const vesp_feature_flags_t* flags, vesp_data_receiver_t receiver,
                                      void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  // The flags are required for an error reply as well, since the table is filled from them
  // whatever `error` says.
  VESP_REQUIRE(context, flags);
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_response_initialize, receiver, user_data,
                      [&](Builder& builder) {
                        const vesp_feature_flags_t& f = *flags;
                        // The error comes first, then the fifteen flags by position in the order
                        // the generated function expects. They are passed on as given, so
                        // inserting or swapping one would report a feature under another's name.
                        return flatbuf::Createresponse_initialize(
                                   builder, wire_op_error(error), f.head_pose, f.display_info, f.stream_status,
                                   f.flag_4, f.flag_5, f.flag_6, f.profiles, f.device_list, f.device_list_changes,
                                   f.fw_upgrade_permission, f.flag_11, f.flag_12, f.statistics, f.flag_14, f.flag_15)
                            .Union();
                      });
}

// Sends one head-pose sample. All values go out whatever their validity, so the receiving side has
// to look at the validity fields before using a position or rotation.
vesp_error_t vesp_subscription_headpose(vesp_context_t* context, uint32_t message_id, uint64_t timestamp,
                                        const float* position, const float* rotation, uint32_t position_validity,
                                        const uint32_t* rotation_validity, vesp_data_receiver_t receiver,
                                        void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, position);
  VESP_REQUIRE(context, rotation);
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_subscription_headpose, receiver, user_data,
                      [&](Builder& builder) {
                        // The table type is named explicitly and has to agree with the tag above.
                        // Both head-pose tables accept the same fields, so a mix-up would compile
                        // without complaint.
                        return headpose_table<flatbuf::subscription_headpose>(
                            builder, timestamp, position, rotation, position_validity, rotation_validity);
                      });
}

// Takes the same arguments as vesp_subscription_headpose and fills the same fields; only the tag
// and the table type differ. A change to the shared field list belongs in headpose_table, where it
// reaches both.
vesp_error_t vesp_subscription_head_pose_v2(vesp_context_t* context, uint32_t message_id, uint64_t timestamp,
                                            const float* position, const float* rotation, uint32_t position_validity,
                                            const uint32_t* rotation_validity, vesp_data_receiver_t receiver,
                                            void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, position);
  VESP_REQUIRE(context, rotation);
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_subscription_head_pose_v2, receiver, user_data,
                      [&](Builder& builder) {
                        return headpose_table<flatbuf::subscription_head_pose_v2>(
                            builder, timestamp, position, rotation, position_validity, rotation_validity);
                      });
}

vesp_error_t vesp_response_get_display_info(vesp_context_t* context, uint32_t message_id, vesp_op_error_t error,
                                            const char* display_name, uint32_t first_value, uint32_t second_value,
                                            vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  // The name is needed even when `error` reports a failure, because the reply always builds a
  // string from it.
  VESP_REQUIRE(context, display_name);
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_response_get_display_info, receiver, user_data,
                      [&](Builder& builder) {
                        const auto name = builder.CreateString(display_name);
                        // The two values are passed through without a range check and have the
                        // same type, so their order matters here.
                        return flatbuf::Createresponse_get_display_info(builder, wire_op_error(error), name,
                                                                        first_value, second_value)
                            .Union();
                      });
}

// Sends one gaze sample; `x` and `y` go out unchanged even when the validity is sent as 0.
vesp_error_t vesp_subscription_gaze_point(vesp_context_t* context, uint32_t message_id, uint32_t validity,
                                          uint64_t timestamp, float x, float y, vesp_data_receiver_t receiver,
                                          void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_subscription_gaze_point, receiver, user_data,
                      [&](Builder& builder) {
                        // Only a validity of exactly 1 counts as valid, so a 2 is sent as 0.
                        return flatbuf::Createsubscription_gaze_point(builder, validity == 1 ? 1 : 0,
                                                                      timestamp_high(timestamp),
                                                                      timestamp_low(timestamp), x, y)
                            .Union();
                      });
}

// Sends two three-element vectors, each with a validity of its own, under one timestamp.
vesp_error_t vesp_legacy_subscription_wearable(vesp_context_t* context, uint32_t message_id, uint64_t timestamp,
                                               uint32_t first_validity, const float* first_vector,
                                               uint32_t second_validity, const float* second_vector,
                                               vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_subscription_wearable, receiver, user_data,
                      [&](Builder& builder) {
                        // Each validity is reduced to 1 or 0 separately, so one vector can be
                        // marked invalid while the other stays valid. The components are written
                        // in both cases.
                        return flatbuf::Createsubscription_wearable(
                                   builder, timestamp_high(timestamp), timestamp_low(timestamp),
                                   first_validity == 1 ? 1 : 0, first_vector[0], first_vector[1], first_vector[2],
                                   second_validity == 1 ? 1 : 0, second_vector[0], second_vector[1],
                                   second_vector[2])
                            .Union();
                      });
}

// Replies with a list of devices, each built by device_table in the order given. A count of zero
// or less gives an empty list, and `devices` is then not read.
vesp_error_t vesp_response_list_devices(vesp_context_t* context, uint32_t message_id, vesp_op_error_t error,
                                        const vesp_device_info_t* devices, int count, vesp_data_receiver_t receiver,
                                        void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_response_list_devices, receiver, user_data,
                      [&](Builder& builder) {
                        // The whole list is finished here, before the response table that refers
                        // to it is started. If an allocation fails midway, the exception leaves
                        // this lambda before a response table exists.
                        const auto list = table_vector<flatbuf::device_info>(
                            context, count_of(count), [&](size_t i) { return device_table(builder, devices[i]); });
                        // The error and the list are independent: a reply with an error still
                        // carries whatever devices the caller passed.
                        return flatbuf::Createresponse_list_devices(builder, wire_op_error(error), list).Union();
                      });
}

vesp_error_t vesp_request_launch_config_tool(vesp_context_t* context, uint32_t message_id, vesp_config_tool_t tool,
                                             vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_request_launch_config_tool, receiver,
                      user_data, [&](Builder& builder) {
                        // The tool is mapped first, so an unknown one such as 12 asks for tool 3
                        // and is not rejected.
                        return flatbuf::Createrequest_launch_config_tool(
                                   builder, flatbuf_config_tool_from_vesp_config_tool(tool))
                            .Union();
                      });
}

// The counterpart of vesp_response_list_devices for profiles, with the same handling of counts and
// of scratch memory.
vesp_error_t vesp_response_list_profiles(vesp_context_t* context, uint32_t message_id, vesp_op_error_t error,
                                         const vesp_profile_t* profiles, int count, vesp_data_receiver_t receiver,
                                         void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_response_list_profiles, receiver, user_data,
                      [&](Builder& builder) {
                        // Each profile makes its name string and then its table before the next
                        // one begins; only the resulting offsets wait in the scratch block.
                        const auto list = table_vector<flatbuf::profile>(
                            context, count_of(count), [&](size_t i) { return profile_table(builder, profiles[i]); });
                        return flatbuf::Createresponse_list_profiles(builder, wire_op_error(error), list).Union();
                      });
}

vesp_error_t vesp_response_get_current_profile(vesp_context_t* context, uint32_t message_id, vesp_op_error_t error,
                                               const vesp_profile_t* profile, vesp_data_receiver_t receiver,
                                               void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_response_get_current_profile, receiver,
                      user_data, [&](Builder& builder) {
                        // The profile is a nested table, so it is completed before the response
                        // table. It is built whatever `error` holds.
                        const auto current = profile_table(builder, *profile);
                        return flatbuf::Createresponse_get_current_profile(builder, wire_op_error(error), current)
                            .Union();
                      });
}

vesp_error_t vesp_request_set_current_profile(vesp_context_t* context, uint32_t message_id,
                                              const vesp_profile_t* profile, vesp_data_receiver_t receiver,
                                              void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_request_set_current_profile, receiver,
                      user_data, [&](Builder& builder) {
                        // The request carries the complete profile, its name and both values, and
                        // not just an index into an earlier list.
                        const auto wanted = profile_table(builder, *profile);
                        return flatbuf::Createrequest_set_current_profile(builder, wanted).Union();
                      });
}

// Reports started and stopped streams in one message. Either list may be empty, and an id is not
// checked for appearing in both.
vesp_error_t vesp_request_notify_stream_status(vesp_context_t* context, uint32_t message_id,
                                               const vesp_stream_t* started, int started_count,
                                               const vesp_stream_t* stopped, int stopped_count,
                                               vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_request_notify_stream_status, receiver,
                      user_data, [&](Builder& builder) {
                        // The two vectors are made one after the other, each filled completely
                        // before the next starts, because making the second may move the buffer
                        // the first was written into.
                        const auto started_ids = stream_ids(builder, started, started_count);
                        const auto stopped_ids = stream_ids(builder, stopped, stopped_count);
                        return flatbuf::Createrequest_notify_stream_status(builder, started_ids, stopped_ids).Union();
                      });
}

// Here `device_id` comes before `message_id`, unlike in the other builders. Both are integers, so
// swapped arguments would convert silently.
vesp_error_t vesp_subscription_device_list_change(vesp_context_t* context, uint64_t device_id, uint32_t message_id,
                                                  const char* device_text, uint32_t change_kind,
                                                  vesp_device_readiness_t readiness, vesp_data_receiver_t receiver,
                                                  void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_subscription_device_list_change, receiver,
                      user_data, [&](Builder& builder) {
                        const auto text = builder.CreateString(device_text);
                        // The 64-bit device id is split with the same helpers as a timestamp. A
                        // change kind of 0 to 2 passes unchanged and a larger one becomes 1, so 5
                        // is sent as 1.
                        return flatbuf::Createsubscription_device_list_change(
                                   builder, timestamp_high(device_id), timestamp_low(device_id), text,
                                   change_kind > 2 ? 1 : change_kind,
                                   flatbuf_device_readiness_from_vesp_device_readiness(readiness))
                            .Union();
                      });
}

vesp_error_t vesp_request_set_fw_upgrade_allowed(vesp_context_t* context, uint32_t message_id, int allowed,
                                                 vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_request_set_fw_upgrade_allowed, receiver,
                      user_data, [&](Builder& builder) {
                        // Only exactly 1 grants permission; any other number, such as 2 or -1, is
                        // sent as not allowed.
                        return flatbuf::Createrequest_set_fw_upgrade_allowed(builder, allowed == 1).Union();
                      });
}

vesp_error_t vesp_subscription_user_presence(vesp_context_t* context, uint32_t message_id, uint64_t timestamp,
                                             vesp_user_presence_status_t presence, vesp_data_receiver_t receiver,
                                             void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_subscription_user_presence, receiver,
                      user_data, [&](Builder& builder) {
                        // A status other than 1 or 2 still produces a message, with 0 as its
                        // presence value.
                        return flatbuf::Createsubscription_user_presence(
                                   builder, timestamp_high(timestamp), timestamp_low(timestamp),
                                   flatbuffer_user_presence_status_from_vesp_user_presence_status(presence))
                            .Union();
                      });
}

// Sends one key with one value, both as text; a caller with several statistics needs one call for
// each.
vesp_error_t vesp_request_send_statistics(vesp_context_t* context, uint32_t message_id, const char* key,
                                          const char* value, vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  VESP_REQUIRE(context, key);
  VESP_REQUIRE(context, value);
  return send_message(context, __func__, message_id, flatbuf::op_type_request_send_statistics, receiver, user_data,
                      [&](Builder& builder) {
                        // Both strings are finished before the table starts. They share one type,
                        // so swapping them in the call below would go unnoticed by the compiler.
                        const auto key_text = builder.CreateString(key);
                        const auto value_text = builder.CreateString(value);
                        return flatbuf::Createrequest_send_statistics(builder, key_text, value_text).Union();
                      });
}
