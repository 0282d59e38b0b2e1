// Writes vesp seeds larger than the parser's first 4,096-byte input buffer,
// so that the fuzzer reaches the code that grows it: a long device list, and
// many small frames back to back. Built with the library's own builders
// (the hand-written frames of tests/golden/vesp/ are the other seeds).
// Usage: vesp_large_seeds <directory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/velmo_service_protocol/src/service_protocol.h"

namespace {

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}

void append(const void* frame, size_t size, void* user_data) {
  auto* bytes = static_cast<const uint8_t*>(frame);
  static_cast<std::vector<uint8_t>*>(user_data)->insert(static_cast<std::vector<uint8_t>*>(user_data)->end(), bytes,
                                                        bytes + size);
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  alignas(8) static uint8_t storage[vesp_context_storage_size];
  vesp_context_t* context = nullptr;
  if (vesp_context_create(&context, storage, sizeof storage, nullptr, {discard, nullptr, "vesp", nullptr}) != 0)
    return 1;
  static vesp_device_info_t devices[24] = {};
  for (auto& d : devices) {
    std::memset(d.text_1, 'a', 200);
    std::strcpy(d.display.name, "display");
    d.kind = 1;
  }
  std::vector<uint8_t> device_list, back_to_back;
  vesp_response_list_devices(context, 1, 0, devices, 24, append, &device_list);
  const vesp_stream_t started[2] = {1, 2};
  for (uint32_t id = 1; id <= 60; ++id) {
    vesp_request_send_statistics(context, id, "velmo.usages.client.seed", "1", append, &back_to_back);
    vesp_request_notify_stream_status(context, id, started, 2, started, 1, append, &back_to_back);
  }
  vesp_context_destroy(context);
  const std::string directory = argv[1];
  return write(directory + "/large_device_list", device_list) && write(directory + "/large_back_to_back", back_to_back)
             ? 0
             : 1;
}
