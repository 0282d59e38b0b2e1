// The frame encoder: header pair, kind pair, then the payload writer of the
// operation's family.
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"

#include <initializer_list>

#include "flavor/flavor.h"
#include "protocols/platform_runtime_protocol/src/prp_payload_codecs.h"

namespace {

using kavri::prp::store_word;

// A fixed section holding `words` behind its size word, and an empty
// variable section.
prp_error_t write_words_pair(prot_buffer_t& buffer, std::initializer_list<uint32_t> words) {
  prot_words_t fixed;
  // Two words make a section of 12 bytes: the size word and 4 bytes for each value.
  if (auto result = prot_begin_pair(&buffer, static_cast<uint32_t>(4 + 4 * words.size()), &fixed)) return result;
  // Values start at word 1 because word 0 is the size word.
  uint32_t index = 1;
  for (const uint32_t word : words) prot_set_word(&fixed, index++, word);
  return PRP_ERROR_NO_ERROR;
}

// The kind pair and the payload pairs of the message's operation.
prp_error_t write_operation(logging_setup setup, int32_t version, const prp_message_t& message,
                            prot_buffer_t& buffer) {
  // Each case reads only the union member that belongs to its operation, so the caller must have
  // filled that one.
  const prp_payload_union_t& payload = message.payload;
  switch (message.operation) {
    case PRP_OPERATION_ENUM_INVALID_OPERATION:
    case PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST:
    case PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST:
      // These operations have no payload; the frame ends with the kind pair.
      return write_words_pair(buffer, {message.kind});
    case PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE:
      // A set response carries only its outcome and the kind it answers, no property value.
      return write_words_pair(buffer, {message.result, message.response_kind});
    case PRP_OPERATION_ENUM_STREAM_PACKAGE:
      // Pairs are appended in call order, so the kind pair has to be written before the payload
      // that it describes.
      if (auto result = write_words_pair(buffer, {message.kind})) return result;
      return serialize_stream_package(setup, version, prp_stream_enum_t{message.kind}, &payload.stream, &buffer);
    case PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
    case PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST:
      if (auto result = write_words_pair(buffer, {message.kind})) return result;
      return serialize_property(setup, version, prp_property_enum_t{message.kind}, &payload.property, &buffer);
    case PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE:
      // Responses are encoded by `response_kind`, not `kind`. The payload is written whatever
      // `result` holds, so a response that reports an error still needs a kind the payload writer
      // accepts.
      if (auto result = write_words_pair(buffer, {message.result, message.response_kind})) return result;
      return serialize_property(setup, version, prp_property_enum_t{message.response_kind}, &payload.property,
                                &buffer);
    case PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE:
      // The element count travels in the kind pair as a third word, which makes this section 16
      // bytes instead of 12. The same count then tells the payload writer how many elements to
      // take.
      if (auto result = write_words_pair(
              buffer, {message.result, message.response_kind, static_cast<uint32_t>(message.element_count)}))
        return result;
      return serialize_enumerable_property(setup, version, prp_property_enum_t{message.response_kind},
                                           payload.elements, message.element_count, &buffer);
    case PRP_OPERATION_ENUM_COMMAND_REQUEST:
      if (auto result = write_words_pair(buffer, {message.kind})) return result;
      return serialize_command_request(setup, version, prp_command_enum_t{message.kind}, &payload.command_request,
                                       &buffer);
    case PRP_OPERATION_ENUM_COMMAND_RESPONSE:
      if (auto result = write_words_pair(buffer, {message.result, message.response_kind})) return result;
      return serialize_command_response(setup, version, prp_command_enum_t{message.response_kind},
                                        &payload.command_response, &buffer);
    case PRP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      if (auto result = write_words_pair(buffer, {message.kind})) return result;
      return serialize_compound_stream_package(setup, version, prp_compound_stream_enum_t{message.kind},
                                               &payload.compound_stream, &buffer);
    default:
      // By now the transaction pair is already in the buffer, but the caller returns before it
      // stores the frame header.
      PRP_LOG_ERROR(setup, PRP_ERROR_INTERNAL, "serialize_operation");
      return PRP_ERROR_INTERNAL;
  }
}

}  // namespace

prp_error_t prp_serialize_version(int32_t version, const prp_message_t* message, size_t buffer_size,
                                  void* buffer, size_t* frame_size, logging_setup setup) {
  // Checked first and without a log entry, because the next check reports its failure through this
  // very function.
  if (!setup.log) return PRP_ERROR_INVALID_PARAMETER;
  if (!message || !buffer || !frame_size) {
    PRP_LOG_ERROR(setup, PRP_ERROR_INVALID_PARAMETER, __func__);
    return PRP_ERROR_INVALID_PARAMETER;
  }
  prot_buffer_t body;
  if (auto result = prot_init(&body, buffer, buffer_size)) return result;
  // This pair is the first of every body: transaction id in word 1, operation in word 2.
  if (auto result = write_words_pair(body, {message->transaction_id, message->operation})) return result;
  if (auto result = write_operation(setup, version, *message, body)) return result;

  uint32_t body_size;
  // The header is filled in last because two of its three words depend on the final body size. An
  // error on the way here leaves the header unwritten, and `frame_size` is set only once the body
  // is finished.
  if (auto result = prot_finish(&body, &body_size)) return result;
  *frame_size = size_t{body_size} + PRP_FRAME_HEADER_SIZE;
  auto* header = static_cast<uint8_t*>(buffer);
  store_word(header, PRP_FRAME_MAGIC);
  store_word(header + 4, body_size);
  // The third word repeats the size in mixed form: XOR with the magic gives the body size back, so
  // the second and third words can be checked against each other.
  store_word(header + 8, body_size ^ PRP_FRAME_MAGIC);
  return PRP_ERROR_NO_ERROR;
}

prp_error_t prp_serialize(const prp_message_t* message, size_t buffer_size, void* buffer,
                          size_t* frame_size, logging_setup setup) {
  // Only the version is fixed here; argument checks, logging and error codes are those of
  // prp_serialize_version.
  return prp_serialize_version(PRP_PROTOCOL_VERSION_LATEST, message, buffer_size, buffer, frame_size, setup);
}
