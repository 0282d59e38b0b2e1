// The frame decoder: checks the header and the section chain, then reads the
// header pair, the kind pair and the payload reader of the operation's family.
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"

#include <cstddef>
#include <cstring>

#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_payload_codecs.h"

namespace {

using kavri::prp::load_word;

// The kind pair and the payload of the message's operation.
prp_error_t read_operation(logging_setup setup, int32_t version, prp_reader_t& reader, prp_message_t& message) {
  prp_payload_union_t& payload = message.payload;
  prp_read_pair_t kind;
  const auto word = [&kind](uint32_t index) { return prp_read_word(&kind.fixed, index); };
  // Requests and packages: {8, kind}.
  const auto read_request_kind = [&]() {
    const prp_error_t result = prp_read_pair(&reader, 8, &kind);
    if (result == PRP_ERROR_NO_ERROR) message.kind = word(1);
    return result;
  };
  // Responses: {12, result, kind}, or {16, result, property, count} for 8.
  const auto read_response_kind = [&](uint32_t minimum) {
    const prp_error_t result = prp_read_pair(&reader, minimum, &kind);
    if (result == PRP_ERROR_NO_ERROR) {
      message.result = word(1);
      message.response_kind = word(2);
    }
    return result;
  };

  // Each reader fills a zeroed record: only what the operation and kind use
  // is cleared, not the whole union (most of the record a small package
  // would otherwise cost).
  const auto clear = [&payload, &message] {
    std::memset(static_cast<void*>(&payload), 0, prp_decoded_payload_size(&message));
  };
  switch (message.operation) {
    case PRP_OPERATION_ENUM_INVALID_OPERATION:
    case PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST:
    case PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST:
      return read_request_kind();
    case PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE:
      return read_response_kind(12);
    case PRP_OPERATION_ENUM_STREAM_PACKAGE:
      if (auto result = read_request_kind()) return result;
      clear();
      return deserialize_stream_package(setup, version, prp_stream_enum_t{message.kind}, &reader, &payload.stream);
    case PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
    case PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST:
      if (auto result = read_request_kind()) return result;
      clear();
      return deserialize_property(setup, version, prp_property_enum_t{message.kind}, &reader, &payload.property);
    case PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE:
      if (auto result = read_response_kind(12)) return result;
      clear();
      return deserialize_property(setup, version, prp_property_enum_t{message.response_kind}, &reader,
                                  &payload.property);
    case PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE:
      if (auto result = read_response_kind(16)) return result;
      clear();
      return deserialize_enumerable_property(setup, version, prp_property_enum_t{message.response_kind}, word(3),
                                             &reader, payload.elements, &message.element_count);
    case PRP_OPERATION_ENUM_COMMAND_REQUEST:
      if (auto result = read_request_kind()) return result;
      clear();
      return deserialize_command_request(setup, version, prp_command_enum_t{message.kind}, &reader,
                                         &payload.command_request);
    case PRP_OPERATION_ENUM_COMMAND_RESPONSE:
      if (auto result = read_response_kind(12)) return result;
      clear();
      return deserialize_command_response(setup, version, prp_command_enum_t{message.response_kind}, &reader,
                                          &payload.command_response);
    case PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      if (auto result = read_request_kind()) return result;
      clear();
      return deserialize_compound_stream_package(setup, version, prp_compound_stream_enum_t{message.kind}, &reader,
                                                 &payload.compound_stream);
    default:
      return PRP_ERROR_INVALID_DATA;
  }
}

// Everything after the frame's bytes are known to be all there.
prp_error_t decode_frame(logging_setup setup, int32_t version, const uint8_t* body, uint32_t body_size,
                         prp_message_t& message) {
  prp_reader_t reader;
  if (auto result = prp_reader_init(&reader, body, body_size)) return result;
  // The words every message has; the payload is cleared by its reader.
  message.transaction_id = 0;
  message.operation = prp_operation_enum_t{};
  message.kind = 0;
  message.response_kind = 0;
  // The element count and what follows it to the record's end (the lean
  // hand-over flag, the padding).
  constexpr size_t kTail = offsetof(prp_message_t, element_count);
  std::memset(reinterpret_cast<uint8_t*>(&message) + kTail, 0, sizeof message - kTail);
  prp_read_pair_t header;
  if (auto result = prp_read_pair(&reader, 12, &header)) return result;
  message.transaction_id = prp_read_word(&header.fixed, 1);
  message.operation = prp_operation_enum_t{prp_read_word(&header.fixed, 2)};
  return read_operation(setup, version, reader, message);
}

}  // namespace

size_t prp_decoded_payload_size(const prp_message_t* message) {
  if (!message) return 0;
  const prp_payload_union_t& payload = message->payload;
  switch (message->operation) {
    case PRP_OPERATION_ENUM_STREAM_PACKAGE: return stream_record_size(prp_stream_enum_t{message->kind});
    case PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
    case PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST:
    case PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE: return sizeof payload.property;
    case PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE: return sizeof payload.elements;
    case PRP_OPERATION_ENUM_COMMAND_REQUEST: return sizeof payload.command_request;
    case PRP_OPERATION_ENUM_COMMAND_RESPONSE: return sizeof payload.command_response;
    case PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE: return sizeof payload.compound_stream;
    default: return 0;
  }
}

prp_error_t prp_deserialize_version(int32_t version, const void* data, size_t size,
                                    prp_message_t* message, size_t* consumed, logging_setup setup) {
  if (!setup.log) return PRP_ERROR_INVALID_PARAMETER;
  if (!data || !message || !consumed) {
    PRP_LOG_ERROR(setup, PRP_ERROR_INVALID_PARAMETER, __func__);
    return PRP_ERROR_INVALID_PARAMETER;
  }
  *consumed = 0;
  if (size < PRP_FRAME_HEADER_SIZE + 1) return PRP_ERROR_NEED_MORE_DATA;

  const auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t frame_size = 0;
  // A frame above the size this system handles is refused at once rather
  // than waited for.
  prp_error_t result = kavri::prp::trusted_frame_header(bytes, size, &frame_size) ? PRP_ERROR_NO_ERROR
                                                                                    : PRP_ERROR_INVALID_DATA;
  if (result == PRP_ERROR_NO_ERROR && size < frame_size) return PRP_ERROR_NEED_MORE_DATA;
  // Readers give 0 or 4; anything else from them is still undecodable bytes.
  if (result == PRP_ERROR_NO_ERROR &&
      decode_frame(setup, version, bytes + PRP_FRAME_HEADER_SIZE, load_word(bytes + 4), *message))
    result = PRP_ERROR_INVALID_DATA;
  if (result != PRP_ERROR_NO_ERROR) {
    PRP_LOG_ERROR(setup, result, __func__);
    return result;
  }
  *consumed = frame_size;
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prp_deserialize(const void* data, size_t size, prp_message_t* message, size_t* consumed,
                            logging_setup setup) {
  return prp_deserialize_version(PRP_PROTOCOL_VERSION_LATEST, data, size, message, consumed, setup);
}
