// Writes frame seeds larger than the accumulator's inline buffer, so that the
// fuzzer starts from inputs that make it grow: a custom command request and
// response whose data blocks span several kilobytes, each alone and the three
// frames back to back. large_frame_seeds <output directory>.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "protocols/platform_runtime_protocol/src/prp_serialize.h"

namespace {

using kavri_fuzz::seed_pattern;
using kavri_fuzz::write_seed;

// Drops the serializer's log lines; custom_frame reports a failed encoding itself on stderr.
void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}

std::vector<uint8_t> custom_frame(prp_operation_enum_t operation, uint32_t transaction_id,
                                  const std::vector<uint8_t>& data) {
  // One message object serves every call, so it is initialised again each time, or a request would
  // start from the fields of the frame before it. This also means the function must not run on two
  // threads at once.
  static prp_message_t message;
  prp_init_message(&message);
  message.transaction_id = transaction_id;
  message.operation = operation;
  if (operation == PRP_OPERATION_ENUM_COMMAND_REQUEST) {
    message.kind = PRP_COMMAND_ENUM_CUSTOM;
    // The message holds a pointer to the caller's bytes, so data must live until prp_serialize
    // returns.
    message.payload.command_request.custom = {0x1234, {data.data(), data.size()}};
  } else {
    message.response_kind = PRP_COMMAND_ENUM_CUSTOM;
    message.payload.command_response.custom = {9, {data.data(), data.size()}};
  }
  // Leaves 4,096 bytes for what the encoding adds around the data: 6,000 data bytes get a
  // 10,096-byte buffer, cut below to the size actually written.
  std::vector<uint8_t> frame(data.size() + 4096);
  size_t size = 0;
  const logging_setup setup{discard, nullptr, "seeds", nullptr};
  if (prp_serialize(&message, frame.size(), frame.data(), &size, setup) != PRP_ERROR_NO_ERROR) {
    std::cerr << "large_frame_seeds: cannot encode a custom frame\n";
    std::exit(1);
  }
  frame.resize(size);
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: large_frame_seeds <output directory>\n";
    return 2;
  }
  const std::string directory = argv[1];
  const auto request = custom_frame(PRP_OPERATION_ENUM_COMMAND_REQUEST, 0x301, seed_pattern(6000));
  const auto response = custom_frame(PRP_OPERATION_ENUM_COMMAND_RESPONSE, 0x301, seed_pattern(40000));
  // Five data bytes, used only as the last frame of the joined seed, so that a short frame follows
  // the two long ones.
  const auto small = custom_frame(PRP_OPERATION_ENUM_COMMAND_REQUEST, 0x302, seed_pattern(5));
  std::vector<uint8_t> all = request;
  all.insert(all.end(), response.begin(), response.end());
  all.insert(all.end(), small.begin(), small.end());
  // The first failed write skips the remaining seeds and makes the exit code 1.
  const bool written = write_seed(directory + "/large_custom_request", request) &&
                       write_seed(directory + "/large_custom_response", response) &&
                       write_seed(directory + "/large_three_frames", all);
  return written ? 0 : 1;
}
