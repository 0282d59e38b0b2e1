// What every builder shares: the argument check that logs a refusal, the
// one path that builds `message`, frames it and hands it on, and the wire
// conversions and small tables used by more than one builder.
#pragma once

#include <cstring>

#include "protocols/velmo_service_protocol/src/vesp_context.h"
#include "protocols/velmo_service_protocol/src/vesp_edge.h"
#include "vesp_schema_generated.h"

// Refuses a null argument: logged from the calling builder with the line of
// the check, 2 returned, nothing built. The context is checked before.
#define VESP_REQUIRE(context, argument)                                                       \
  do {                                                                                        \
    if (!(argument)) {                                                                        \
      LOG_BUILD((context)->log, LOGGING_LEVEL_ERROR, create_tags(1, "VESP", nullptr), "%s (%08x)", \
                string_from_vesp_error(VESP_ERROR_INVALID_PARAMETER), VESP_ERROR_INVALID_PARAMETER); \
      return VESP_ERROR_INVALID_PARAMETER;                                                    \
    }                                                                                         \
  } while (0)

namespace kavri::vesp {

using Builder = flatbuffers::FlatBufferBuilder;
using Operation = flatbuffers::Offset<void>;

// Builds the operation table with `build` (Builder& -> Operation), the root
// `message` around it, frames it and hands the frame to the receiver; the
// builder is cleared after, keeping its memory. When memory runs out the
// builder is reset whole (a failed growth leaves it inconsistent), nothing
// is delivered and 3 is logged from `function` and returned.
template <class Build>
vesp_error_t send_message(vesp_context_t* context, const char* function, uint32_t message_id, flatbuf::op_type tag,
                          vesp_data_receiver_t receiver, void* user_data, Build&& build) noexcept {
  vesp_flatcc_set_custom_alloc_tls(&context->allocator);
  Builder& builder = context->builder;
  const bool built = vesp_edge(false, [&] {
    const Operation operation = build(builder);
    builder.Finish(flatbuf::Createmessage(builder, message_id, tag, operation));
    return true;
  });
  if (!built || !call_data_receiver(context, receiver, user_data)) {
    builder.Reset();
    LOG_BUILD_IN(context->log, LOGGING_LEVEL_ERROR, create_tags(1, "VESP", nullptr), function, "%s (%08x)",
                 string_from_vesp_error(VESP_ERROR_INVALID_DATA), VESP_ERROR_INVALID_DATA);
    return VESP_ERROR_INVALID_DATA;
  }
  builder.Clear();
  return VESP_ERROR_NO_ERROR;
}

// Wire values.
inline uint32_t wire_op_error(vesp_op_error_t error) { return error > 7 ? 1 : error; }
inline uint32_t timestamp_high(uint64_t timestamp) { return static_cast<uint32_t>(timestamp >> 32); }
inline uint32_t timestamp_low(uint64_t timestamp) { return static_cast<uint32_t>(timestamp); }
// Property kinds 1 and 2 are property ids 0 and 1.
inline uint32_t wire_property_id(vesp_property_kind_t kind) {
  return kind == VESP_PROPERTY_KIND_DISPLAY_INFO ? 0 : kind == VESP_PROPERTY_KIND_DISPLAY_AREA ? 1 : 0xFFFFFFFF;
}
// Command streams 1 to 8 travel 0-based.
inline uint32_t wire_command_stream(uint32_t stream) { return stream >= 1 && stream <= 8 ? stream - 1 : 0xFFFFFFFF; }
inline uint32_t wire_profile_value(uint32_t value) { return value == 1 || value == 2 ? value : 0; }

// A text held in a fixed array, measured with the array as its bound.
template <size_t N>
flatbuffers::Offset<flatbuffers::String> fixed_text(Builder& builder, const char (&text)[N]) {
  return builder.CreateString(text, strnlen(text, N));
}

inline flatbuffers::Offset<flatbuf::Float3> float3(Builder& builder, const float* v) {
  return flatbuf::CreateFloat3(builder, v[0], v[1], v[2]);
}
inline flatbuffers::Offset<flatbuf::Float2> float2(Builder& builder, const float* v) {
  return flatbuf::CreateFloat2(builder, v[0], v[1]);
}
inline flatbuffers::Offset<flatbuf::TypeTimestamp> timestamp_table(Builder& builder, uint64_t timestamp) {
  return flatbuf::CreateTypeTimestamp(builder, timestamp_high(timestamp), timestamp_low(timestamp));
}

}  // namespace kavri::vesp
