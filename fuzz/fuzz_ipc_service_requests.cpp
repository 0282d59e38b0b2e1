// What clients send a service device, through both of its request paths:
// the in-process records of "prp-embedded://" (each pointing at a message
// decoded from the input, as the library's client hands them over) and the
// stand-alone mode's frames (the input's bytes as they are). Several command
// and time-sync clients share the stream in pieces that the input decides,
// any of them may go away between any two bytes, and the scripted module
// answers every request that reaches it. Nothing may crash, read or write
// outside its memory, or keep a client's bytes past its disconnection.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "platform_runtimes/common/ipc_service/src/device.h"
#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "platform_runtimes/common/ipc_service/src/server.h"
#include "platform_runtimes/common/ipc_service/src/service.h"
#include "protocols/platform_runtime_protocol/src/prp_deserialize.h"
#include "tests/peers/scripted_platform_module/scripted_module.h"

namespace {

using namespace pris;

// Transport client ids; 7 is the subscription client that the golden
// device-connect requests name.
constexpr int kIds[] = {7, 1, 2};
constexpr int kClients = 3;
// Operations whose result the input may turn into a failure.
constexpr const char* kFailing[] = {
    "platmod_property_device_name_get", "platmod_property_device_name_set",
    "platmod_property_advanced_gaze_output_frequency_enumerate", "platmod_command_calibration_start",
    "platmod_command_calibration_retrieve", "platmod_command_calibration_apply", "platmod_command_custom_command",
    "platmod_command_timestamp_get", "platmod_stream_gaze_point_subscribe", "platmod_property_remote_camera_set"};

// The decisions come from the input's bytes through a generator, so that every
// byte of the input stays part of the stream and a golden frame as a seed is
// a whole request.
class Decisions {
 public:
  Decisions(const uint8_t* data, size_t size) : state_(0x9e3779b97f4a7c15ull ^ size) {
    for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001b3ull;
  }
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }

 private:
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

std::shared_ptr<platmod_device_list_changed_data_t> added_device() {
  auto change = std::make_shared<platmod_device_list_changed_data_t>();
  change->change = PLATMOD_DEVICE_ADDED;
  std::strcpy(change->device_id, "fuzzed-device");
  change->capabilities_present = 1;
  for (uint32_t command = 0; command <= 22; ++command) change->commands.values[change->commands.count++] = command;
  for (platmod_capability_list_t* list : {&change->property_get, &change->property_set})
    for (uint32_t property = 0; property <= 25; ++property) list->values[list->count++] = property;
  change->property_enumeration.values[change->property_enumeration.count++] =
      PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  change->device_information_present = 1;
  std::strcpy(change->device_information.serial_number, "fuzz-1");
  return change;
}

void ignore_connected(void*, uint64_t, const char*, const char*) {}
void ignore_disconnected(void*, uint64_t) {}
void ignore_client(void*, uint64_t, const char*, const char*) {}
void ignore_runtime(void*, const char*, const char*) {}
void ignore_tracker(void*, const char*) {}

// One service and its device for the whole run: creating them costs far
// more than an input.
struct Harness {
  Harness() {
    script.devices_at_start.push_back({1, added_device()});
    script.frequencies = {60.0f, 120.0f};
    script.outputs["platmod_property_device_name_get"] = "fuzzed tracker";
    statistics.client_connected = ignore_connected;
    statistics.client_disconnected = ignore_disconnected;
    statistics.client_statistic = ignore_client;
    statistics.runtime_statistic = ignore_runtime;
    statistics.tracker_id = ignore_tracker;
    const pris_custom_alloc_t allocator{nullptr, [](void*, size_t size) { return std::malloc(size); },
                                        [](void*, void* block) { std::free(block); }};
    // Silent; FUZZ_IPC_LOG set shows what the service logs (to follow an input).
    pris_log_t log{};
    if (std::getenv("FUZZ_IPC_LOG"))
      log.callback = [](void*, pris_log_level_t, const char* text) { std::fprintf(stderr, "%s\n", text); };
    if (pris_internal_create(&service, script.module(), log, allocator, &statistics, false,
                             "prp-embedded://") != PRIS_ERROR_NO_ERROR)
      std::abort();
    // Applies the module's report and lets the device's servers listen.
    pris_embedded_manually_receive_and_process_commands(service);
    device = service->devices;
    if (!device) std::abort();
  }
  ~Harness() { pris_destroy(service); }
  kavri_test::ScriptedModule script;
  pris_statistics_logger_t statistics{};
  pris_t* service = nullptr;
  device_t* device = nullptr;
};

struct Client {
  bool command = false;
  bool subscription = false;
  bool timesync = false;
};

// The requests run; the answers go out only when `send`: no client is at
// the other end, so a send fails and drops its client.
void process(device_t* device, bool send) {
  device_process_commands(device);
  if (!send) return;
  device_serialize_and_send_timesync_responses(device);
  device_serialize_and_send_command_responses(device);
  device_serialize_and_send_subscriptions(device);
  server_cleanup_pending_clients(device->server);
}

void disconnect(device_t* device, int id, Client& client, client_type_t type) {
  bool& connected = type == CLIENT_TYPE_COMMAND ? client.command
                    : type == CLIENT_TYPE_SUBSCRIPTION ? client.subscription
                                                       : client.timesync;
  if (!connected) return;
  connected = false;
  const pris_handle_t gone = device_on_client_disconnected(device, type, id);
  if (type != CLIENT_TYPE_TIMESYNC) device_unsubscribe_all(device, gone);
}

void discard(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}

int free_messages(const device_t* device) {
  const circular_buffer_t& ring = device->pool.free_ring;
  return (ring.write_index - ring.read_index + ring.capacity) % ring.capacity;
}

// Once every client left and the queues ran dry, the server knows no client
// by id and every message of the pool is back.
void check_everyone_left(device_t* device) {
  for (int pass = 0; pass < 4 && free_messages(device) != kMessagePoolSize; ++pass) process(device, true);
  for (const handle_map_t& map : device->server->handles_by_id.maps)
    if (map.count != 0) std::abort();
  if (free_messages(device) != kMessagePoolSize) std::abort();
}

// Records of messages decoded from the stream; the messages live on, as
// the client's do, until the service has copied them.
class RecordMaker {
 public:
  // The next frame of the stream as a record; false at the stream's end.
  // Bytes that are no frame give a record without a message.
  bool next(const uint8_t* data, size_t size, size_t* at, embedded_message_record* record) {
    if (*at >= size) return false;
    prp_message_t& message = messages_[turn_++ % kMessages];
    size_t consumed = 0;
    const logging_setup quiet{discard, nullptr, "PRP", nullptr};
    if (prp_deserialize(data + *at, size - *at, &message, &consumed, quiet) == PRP_ERROR_NO_ERROR && consumed > 0) {
      *at += consumed;
      *record = {&message, nullptr, nullptr};
    } else {
      *at = size;
      *record = {nullptr, nullptr, nullptr};
    }
    return true;
  }

 private:
  static constexpr int kMessages = 4;
  prp_message_t messages_[kMessages];
  unsigned turn_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  static RecordMaker records;
  device_t* device = harness.device;
  pris_t* service = harness.service;
  Decisions decide(data, size);
  harness.script.clear_calls();
  // Both paths of the device, as its service's mode picks them.
  const bool frames = decide.below(2) == 0;
  service->threaded = frames ? 1 : 0;
  Client clients[kClients];
  const int count = 1 + static_cast<int>(decide.below(kClients));
  for (int i = 0; i < count; ++i) {
    clients[i].subscription = device_on_client_connected(device, CLIENT_TYPE_SUBSCRIPTION, kIds[i], 100 + i);
    clients[i].command = device_on_client_connected(device, CLIENT_TYPE_COMMAND, kIds[i], 100 + i);
    clients[i].timesync = device_on_client_connected(device, CLIENT_TYPE_TIMESYNC, kIds[i], 100 + i);
  }

  // The bytes each client is handed: a piece of the stream, or of a record.
  const auto deliver = [&](int i, client_type_t type, const uint8_t* bytes, size_t length) {
    const int id = kIds[i];
    switch (decide.below(64)) {
      case 0:
        disconnect(device, id, clients[i], decide.below(2) ? CLIENT_TYPE_COMMAND : CLIENT_TYPE_SUBSCRIPTION);
        break;
      case 1:
      case 2:
      case 3:
        process(device, false);
        break;
      case 4:
        process(device, true);
        break;
      case 5:  // the module's answer to one operation changes
        harness.script.results[kFailing[decide.below(std::size(kFailing))]] =
            decide.below(2) ? PLATMOD_ERROR_NO_ERROR : static_cast<platmod_error_t>(1 + decide.below(9));
        break;
      default:
        break;
    }
    // Bytes from a client that is gone reach the service all the same: a
    // transport may hand over what came before the disconnection.
    if (type == CLIENT_TYPE_TIMESYNC)
      device_deserialize_incoming_data_timesync(device, id, bytes, length);
    else
      device_deserialize_incoming_data_command(device, id, bytes, length);
  };

  if (frames) {
    // A client keeps the stream for a while, so that its frames arrive whole.
    int i = 0;
    client_type_t type = CLIENT_TYPE_COMMAND;
    for (size_t at = 0; at < size;) {
      const size_t piece = 1 + decide.below(static_cast<uint32_t>(size - at < 256 ? size - at : 256));
      if (decide.below(8) == 0) {
        i = static_cast<int>(decide.below(count));
        type = decide.below(4) == 0 ? CLIENT_TYPE_TIMESYNC : CLIENT_TYPE_COMMAND;
      }
      deliver(i, type, data + at, piece);
      at += piece;
    }
  } else {
    size_t at = 0;
    embedded_message_record record;
    while (records.next(data, size, &at, &record)) {
      const int i = static_cast<int>(decide.below(count));
      const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
      // The record cut at any byte, the second piece maybe after a pass.
      const size_t cut = decide.below(sizeof record + 1);
      if (cut > 0) deliver(i, CLIENT_TYPE_COMMAND, bytes, cut);
      if (cut < sizeof record) deliver(i, CLIENT_TYPE_COMMAND, bytes + cut, sizeof record - cut);
    }
  }
  // A sample for whoever subscribed to gaze points, then everyone leaves.
  const platmod_stream_gaze_point_t sample{1, 1, 0.5f, 0.5f};
  harness.script.emit<platmod_stream_gaze_point_callback_t>("platmod_stream_gaze_point_subscribe", &sample);
  process(device, true);
  for (int i = 0; i < count; ++i)
    for (client_type_t type : {CLIENT_TYPE_COMMAND, CLIENT_TYPE_SUBSCRIPTION, CLIENT_TYPE_TIMESYNC})
      disconnect(device, kIds[i], clients[i], type);
  process(device, true);
  check_everyone_left(device);
  harness.script.results.clear();
  return 0;
}
