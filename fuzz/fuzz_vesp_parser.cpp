// Arbitrary bytes through the vesp parser, as the local service client's
// connections meet them, whole and in chunks: nothing may crash or read
// outside the frame. The handler reads every field, text and list entry it
// is given, so a pointer past the frame or a list longer than its array is
// caught here.
#include <cstdint>
#include <cstring>

#include "protocols/velmo_service_protocol/src/service_protocol_parser.h"

namespace {

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}

template <class T>
uint32_t fold(const T& record) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &record, sizeof bytes);
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum = sum * 31 + b;
  return sum;
}

uint32_t text(const char* t) { return t ? static_cast<uint32_t>(std::strlen(t)) : 0; }

void read_everything(const vesp_message_t* message, void* user_data) {
  uint32_t sum = fold(*message);
  const auto& p = message->payload;
  switch (message->type) {
    case VESP_MESSAGE_REQUEST_INITIALIZE: sum += text(p.request_initialize.client_name); break;
    case VESP_MESSAGE_RESPONSE_GET_DISPLAY_INFO: sum += text(p.display_info.display_name); break;
    case VESP_MESSAGE_RESPONSE_LIST_DEVICES:
      for (uint32_t i = 0; i < p.list_devices.count; ++i) sum += fold(p.list_devices.devices[i]);
      break;
    case VESP_MESSAGE_RESPONSE_LIST_PROFILES:
      for (uint32_t i = 0; i < p.list_profiles.count; ++i) sum += fold(p.list_profiles.profiles[i]);
      break;
    case VESP_MESSAGE_RESPONSE_GET_CURRENT_PROFILE: sum += fold(*p.current_profile.profile); break;
    case VESP_MESSAGE_REQUEST_SET_CURRENT_PROFILE: sum += fold(*p.set_current_profile.profile); break;
    case VESP_MESSAGE_REQUEST_NOTIFY_STREAM_STATUS:
      for (uint32_t i = 0; i < p.stream_status.started_count; ++i) sum += p.stream_status.started[i];
      for (uint32_t i = 0; i < p.stream_status.stopped_count; ++i) sum += p.stream_status.stopped[i];
      break;
    case VESP_MESSAGE_SUBSCRIPTION_DEVICE_LIST_CHANGE: sum += text(p.device_list_change.device_text); break;
    case VESP_MESSAGE_REQUEST_SEND_STATISTICS: sum += text(p.statistics.key) + text(p.statistics.value); break;
    default: break;
  }
  *static_cast<uint32_t*>(user_data) += sum;
}

// A context of its own for each pass, so what one leaves buffered does not
// reach the next.
void parse(const uint8_t* data, size_t size, size_t chunk) {
  alignas(8) static uint8_t storage[vesp_context_storage_size];
  vesp_context_t* context = nullptr;
  if (vesp_context_create(&context, storage, sizeof storage, nullptr, {discard, nullptr, "vesp", nullptr}) != 0)
    return;
  uint32_t sum = 0;
  for (size_t at = 0; at < size; at += chunk) {
    const size_t length = size - at < chunk ? size - at : chunk;
    vesp_parse_message(context, data + at, length, read_everything, &sum);
  }
  vesp_context_destroy(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  parse(data, size, size);
  // In chunks whose size the first byte picks.
  parse(data, size, data[0] % 61 + 1);
  return 0;
}
