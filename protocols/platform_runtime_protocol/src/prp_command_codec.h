// Internal to the command payload codec: the device-connect pair, which has
// a file of its own, and the byte-block helpers that both files use.
#pragma once

#include <cstdint>

#include "protocols/platform_runtime_protocol/src/prp_payload_codecs.h"

// Writers return 0, 5 (no room) or 1 (a count above its array; not logged:
// the caller logs under its own name). Readers return 0 or 4.
prp_error_t write_device_connect_request(int32_t version, const prp_command_device_connect_request_t& request,
                                         prot_buffer_t* buffer);
prp_error_t read_device_connect_request(int32_t version, prp_reader_t* reader,
                                        prp_command_device_connect_request_t& request);
prp_error_t write_device_connect_response(int32_t version, const prp_command_device_connect_response_t& response,
                                          prot_buffer_t* buffer);
prp_error_t read_device_connect_response(int32_t version, prp_reader_t* reader,
                                         prp_command_device_connect_response_t& response);

// A block as {length, offset} at words `index` and `index` + 1.
inline prp_error_t write_block(const prot_words_t& words, uint32_t index, const prp_command_data_block_t& block) {
  return prot_put_blob(&words, index, block.data, block.length);
}

// A block without bytes (length or offset 0) is read as absent, length 0, so
// that no reader meets a null pointer with a length.
inline prp_error_t read_block(const prp_read_pair_t& pair, const prp_words_t& words, uint32_t index,
                              prp_command_data_block_t& block) {
  const uint32_t length = prp_read_word(&words, index);
  const uint8_t* data;
  if (auto result = prp_read_blob(&pair, length, prp_read_word(&words, index + 1), &data)) return result;
  block.data = data;
  block.length = data ? length : 0;
  return PRP_ERROR_NO_ERROR;
}
