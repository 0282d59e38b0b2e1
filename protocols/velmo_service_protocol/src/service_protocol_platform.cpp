// The builders of the platform-style messages: command requests and
// responses for stream start and stop, stream packages with wearable and
// advanced gaze samples, property get and set.
#include "protocols/velmo_service_protocol/src/service_protocol.h"

#include "protocols/velmo_service_protocol/src/vesp_build.h"

using namespace kavri::vesp;

namespace {

// A command request or response whose member holds only the stream
// (CommandStream{Start,Stop}{Request,Response}: the same one field).
template <class Member>
Operation stream_member(Builder& builder, uint32_t stream) {
  // The four generated command tables each name their one field through a VT_STREAM constant, so
  // the same code writes all of them and Member only selects the field's slot. Nothing else may be
  // built between StartTable and EndTable, because FlatBuffers cannot nest tables or strings under
  // construction.
  const auto start = builder.StartTable();
  // By FlatBuffers' usual rule a value equal to the default given here, 0, is left out of the
  // table, and the reader gets 0 back from its own default. The last argument therefore has to
  // agree with the schema.
  builder.AddElement<uint32_t>(Member::VT_STREAM, wire_command_stream(stream), 0);
  // EndTable gives a bare offset without a type. Once it is wrapped as Operation, only the union
  // tag passed beside it tells a reader which table it points to.
  return Operation(builder.EndTable(start));
}

// Builds from the inside out: the member table first, then the CommandRequest that refers to it,
// then the untyped offset that send_message expects from its builder function. The compiler does
// not check that Member and tag belong together, so each caller must name the same message in
// both, or the reader would take the member for another table.
template <class Member>
vesp_error_t send_command_request(vesp_context_t* context, const char* function, uint32_t message_id,
                                  flatbuf::CommandRequestUnion tag, uint32_t stream, vesp_data_receiver_t receiver,
                                  void* user_data) {
  // The lambda captures the parameters by reference, so it can be used only until this function
  // returns.
  return send_message(context, function, message_id, flatbuf::op_type_CommandRequest, receiver, user_data,
                      [&](Builder& builder) {
                        const auto member = stream_member<Member>(builder, stream);
                        return flatbuf::CreateCommandRequest(builder, tag, member).Union();
                      });
}

// The counterpart of send_command_request for answers. The error goes into the outer
// CommandResponse and the stream into the member, so an answer that reports an error still names
// its stream. Member and tag have to match here too.
template <class Member>
vesp_error_t send_command_response(vesp_context_t* context, const char* function, uint32_t message_id,
                                   flatbuf::CommandResponseUnion tag, vesp_op_error_t error, uint32_t stream,
                                   vesp_data_receiver_t receiver, void* user_data) {
  return send_message(context, function, message_id, flatbuf::op_type_CommandResponse, receiver, user_data,
                      [&](Builder& builder) {
                        const auto member = stream_member<Member>(builder, stream);
                        return flatbuf::CreateCommandResponse(builder, wire_op_error(error), tag, member).Union();
                      });
}

// The vectors and the point are built before the eye because CreateTypeWearableEye opens a table
// of its own. Validity flags are copied and never tested: a value whose flag is false is still
// written, so the reader has to look at the flag before using it.
flatbuffers::Offset<flatbuf::TypeWearableEye> wearable_eye(Builder& builder, const vesp_wearable_eye_t& eye) {
  const auto fifth_point = float2(builder, eye.fifth_point);
  const auto first_vector = float3(builder, eye.first_vector);
  const auto second_vector = float3(builder, eye.second_vector);
  // The arguments go by position, each flag directly before its value. Several neighbours share a
  // type, so two swapped flags or two swapped vectors would compile and silently change the
  // message.
  return flatbuf::CreateTypeWearableEye(builder, eye.first_valid, first_vector, eye.second_valid, second_vector,
                                        eye.third_valid, eye.third_value, eye.fourth_valid, eye.fourth_value,
                                        eye.fifth_valid, fifth_point);
}

// Works like wearable_eye, children first and flags untested, but not each value has a flag:
// second_vector and fourth_point are passed without one, so the message carries no separate
// validity for them.
flatbuffers::Offset<flatbuf::TypeAdvancedGazeEye> advanced_gaze_eye(Builder& builder,
                                                                    const vesp_advanced_gaze_eye_t& eye) {
  const auto first_vector = float3(builder, eye.first_vector);
  const auto second_vector = float3(builder, eye.second_vector);
  const auto third_vector = float3(builder, eye.third_vector);
  const auto fourth_point = float2(builder, eye.fourth_point);
  const auto fifth_vector = float3(builder, eye.fifth_vector);
  return flatbuf::CreateTypeAdvancedGazeEye(builder, eye.first_valid, first_vector, second_vector, eye.third_valid,
                                            third_vector, fourth_point, eye.fifth_valid, fifth_vector,
                                            eye.sixth_valid, eye.sixth_value);
}

// The value of a property kind 1 or 2 as its PropertyUnion member.
Operation property_value(Builder& builder, vesp_property_kind_t kind, const vesp_property_value_t& value) {
  // Any kind other than display info falls through to the display area below, so a caller must
  // have let valued_kind accept the kind first. Only the part of value that belongs to the kind is
  // read; the other part may be left unset.
  if (kind == VESP_PROPERTY_KIND_DISPLAY_INFO) {
    const auto& info = value.display_info;
    // The text has to be complete before CreatePropertyDisplayInfo opens its table, as a string
    // cannot be written inside an open one.
    const auto name = fixed_text(builder, info.name);
    return flatbuf::CreatePropertyDisplayInfo(builder, name, info.first_value, info.second_value).Union();
  }
  // The display area is three vectors, written in index order: element 0 becomes the first field,
  // 1 the second and 2 the third. The receiver knows them only by that position.
  const auto first = float3(builder, value.display_area[0]);
  const auto second = float3(builder, value.display_area[1]);
  const auto third = float3(builder, value.display_area[2]);
  return flatbuf::CreatePropertyDisplayArea(builder, first, second, third).Union();
}

// Must choose by the same test as property_value, since the tag decides how the reader interprets
// the member. A new kind with a value needs a branch in both and an entry in valued_kind.
flatbuf::PropertyUnion property_tag(vesp_property_kind_t kind) {
  return kind == VESP_PROPERTY_KIND_DISPLAY_INFO ? flatbuf::PropertyUnion_PropertyDisplayInfo
                                                 : flatbuf::PropertyUnion_PropertyDisplayArea;
}

// Guards property_value and property_tag, which would treat any other kind as a display area.
// Messages that carry only a property id do not need this check.
bool valued_kind(vesp_property_kind_t kind) {
  return kind == VESP_PROPERTY_KIND_DISPLAY_INFO || kind == VESP_PROPERTY_KIND_DISPLAY_AREA;
}

}  // namespace

// Passes its own __func__ down, so that send_message gets the name of the public function and not
// that of the shared template.
vesp_error_t vesp_request_command_stream_start(vesp_context_t* context, uint32_t message_id, uint32_t stream,
                                               vesp_data_receiver_t receiver, void* user_data) {
  // A null context is turned away on its own, before VESP_REQUIRE, because that macro is itself
  // handed the context.
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_command_request<flatbuf::CommandStreamStartRequest>(
      context, __func__, message_id, flatbuf::CommandRequestUnion_CommandStreamStartRequest, stream, receiver,
      user_data);
}

// Differs from the start request only in the member type and the tag, which have to change
// together.
vesp_error_t vesp_request_command_stream_stop(vesp_context_t* context, uint32_t message_id, uint32_t stream,
                                              vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_command_request<flatbuf::CommandStreamStopRequest>(
      context, __func__, message_id, flatbuf::CommandRequestUnion_CommandStreamStopRequest, stream, receiver,
      user_data);
}

// The caller passes the error and the stream on success and failure alike; both are translated to
// their wire values while the message is built.
vesp_error_t vesp_response_command_stream_start(vesp_context_t* context, uint32_t message_id, vesp_op_error_t error,
                                                uint32_t stream, vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_command_response<flatbuf::CommandStreamStartResponse>(
      context, __func__, message_id, flatbuf::CommandResponseUnion_CommandStreamStartResponse, error, stream,
      receiver, user_data);
}

// The stream stop answer travels in the same CommandResponse operation as the start answer, so the
// union tag is what tells the two apart.
vesp_error_t vesp_response_command_stream_stop(vesp_context_t* context, uint32_t message_id, vesp_op_error_t error,
                                               uint32_t stream, vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_command_response<flatbuf::CommandStreamStopResponse>(
      context, __func__, message_id, flatbuf::CommandResponseUnion_CommandStreamStopResponse, error, stream,
      receiver, user_data);
}

// Packs one sample as three levels: eyes, timestamps and vectors, then a StreamWearable that
// refers to them, then the StreamPackage around it. The sample is only read here, through a const
// reference.
vesp_error_t vesp_subscription_wearable(vesp_context_t* context, uint32_t message_id,
                                        const vesp_wearable_sample_t* sample, vesp_data_receiver_t receiver,
                                        void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_StreamPackage, receiver, user_data,
                      [&](Builder& builder) {
                        const vesp_wearable_sample_t& s = *sample;
                        // All the parts are finished before CreateStreamWearable, for the same
                        // nesting reason as in wearable_eye. Eye 0 becomes the first eye and eye 1
                        // the second; the receiver has only this order to distinguish them.
                        const auto first_eye = wearable_eye(builder, s.eyes[0]);
                        const auto second_eye = wearable_eye(builder, s.eyes[1]);
                        const auto first_timestamp = timestamp_table(builder, s.first_timestamp);
                        const auto second_timestamp = timestamp_table(builder, s.second_timestamp);
                        const auto first_vector = float3(builder, s.first_vector);
                        const auto second_vector = float3(builder, s.second_vector);
                        const auto wearable = flatbuf::CreateStreamWearable(
                            builder, first_timestamp, second_timestamp, s.first_value, s.second_value, first_eye,
                            second_eye, s.first_valid, first_vector, s.second_valid, second_vector);
                        // Two steps drop the type: the inner Union makes the wearable table a
                        // union member, the outer one makes the package the operation of the
                        // message. The StreamUnion tag must name the table created just above.
                        return flatbuf::CreateStreamPackage(builder, flatbuf::StreamUnion_StreamWearable,
                                                            wearable.Union())
                            .Union();
                      });
}

// Uses the same StreamPackage operation as the wearable sample, so a receiver has to read the
// StreamUnion tag to know which sample it got. This sample holds only the two timestamps and the
// two eyes.
vesp_error_t vesp_subscription_advanced_gaze(vesp_context_t* context, uint32_t message_id,
                                             const vesp_advanced_gaze_sample_t* sample, vesp_data_receiver_t receiver,
                                             void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_StreamPackage, receiver, user_data,
                      [&](Builder& builder) {
                        const vesp_advanced_gaze_sample_t& s = *sample;
                        const auto first_eye = advanced_gaze_eye(builder, s.eyes[0]);
                        const auto second_eye = advanced_gaze_eye(builder, s.eyes[1]);
                        const auto first_timestamp = timestamp_table(builder, s.first_timestamp);
                        const auto second_timestamp = timestamp_table(builder, s.second_timestamp);
                        const auto gaze = flatbuf::CreateStreamAdvancedGaze(builder, first_timestamp,
                                                                            second_timestamp, first_eye, second_eye);
                        return flatbuf::CreateStreamPackage(builder, flatbuf::StreamUnion_StreamAdvancedGaze,
                                                            gaze.Union())
                            .Union();
                      });
}

// Only the property's id is sent, so valued_kind is not asked; whether the kind has a wire id is
// left to wire_property_id.
vesp_error_t vesp_request_property_get(vesp_context_t* context, uint32_t message_id, vesp_property_kind_t kind,
                                       vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_PropertyGetRequest, receiver, user_data,
                      [&](Builder& builder) {
                        return flatbuf::CreatePropertyGetRequest(builder, wire_property_id(kind)).Union();
                      });
}

// The value is encoded whatever the error is, so value has to point to a filled record of the
// given kind even when the answer reports a failure.
vesp_error_t vesp_response_property_get(vesp_context_t* context, uint32_t message_id, vesp_op_error_t error,
                                        vesp_property_kind_t kind, const vesp_property_value_t* value,
                                        vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  // Checked before send_message, so a kind without a value is refused before any message is begun.
  VESP_REQUIRE(context, valued_kind(kind));
  return send_message(context, __func__, message_id, flatbuf::op_type_PropertyGetResponse, receiver, user_data,
                      [&](Builder& builder) {
                        const auto member = property_value(builder, kind, *value);
                        return flatbuf::CreatePropertyGetResponse(builder, wire_op_error(error), property_tag(kind),
                                                                  member)
                            .Union();
                      });
}

// Wraps a bare float array in a property value and leaves the encoding to
// vesp_response_property_get. That function passes its own name to send_message, so the name given
// there is not this one's.
vesp_error_t vesp_response_property_get_display_area(vesp_context_t* context, uint32_t message_id,
                                                     vesp_op_error_t error, const float* display_area,
                                                     vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  // Left unset apart from display_area, which is enough because property_value reads nothing else
  // for this kind.
  vesp_property_value_t value;
  // The size comes from the destination, so the caller's array must hold at least as many floats
  // as the three vectors of display_area together.
  std::memcpy(value.display_area, display_area, sizeof value.display_area);
  return vesp_response_property_get(context, message_id, error, VESP_PROPERTY_KIND_DISPLAY_AREA, &value, receiver,
                                    user_data);
}

// Unlike the get request, this one carries the value itself. The union tag alone says which
// property is meant; no separate property id is written.
vesp_error_t vesp_request_property_set(vesp_context_t* context, uint32_t message_id, vesp_property_kind_t kind,
                                       const vesp_property_value_t* value, vesp_data_receiver_t receiver,
                                       void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  // Without this check an unknown kind would be sent as a display area, with both tag and member
  // wrong in the same way.
  VESP_REQUIRE(context, valued_kind(kind));
  return send_message(context, __func__, message_id, flatbuf::op_type_PropertySetRequest, receiver, user_data,
                      [&](Builder& builder) {
                        const auto member = property_value(builder, kind, *value);
                        return flatbuf::CreatePropertySetRequest(builder, property_tag(kind), member).Union();
                      });
}

// Answers with the error and the property's id, without echoing the value, so any kind that
// wire_property_id can translate is acceptable here.
vesp_error_t vesp_response_property_set(vesp_context_t* context, uint32_t message_id, vesp_op_error_t error,
                                        vesp_property_kind_t kind, vesp_data_receiver_t receiver, void* user_data) {
  if (!context) return VESP_ERROR_INVALID_PARAMETER;
  VESP_REQUIRE(context, receiver);
  return send_message(context, __func__, message_id, flatbuf::op_type_PropertySetResponse, receiver, user_data,
                      [&](Builder& builder) {
                        return flatbuf::CreatePropertySetResponse(builder, wire_op_error(error),
                                                                  wire_property_id(kind))
                            .Union();
                      });
}
