// The threaded service peer: threaded_service_peer <id> <control descriptor>.
// The stand-alone threaded service around the scripted platform module, its
// device "<id>" served at "kavri-prp://<id>" (socket "KAVRIPRP-<id>") until
// the control channel closes. It sends gaze samples at a rate when told to
// (each on the rate's grid from the first one on, stamped with this host's
// monotonic clock), writes such time stamps over a bare unix socket to a
// name it is given (the baseline of the same two processes), and reports the
// module calls and statistics it saw.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_service.h"
#include "sif/sif_posix.h"
#include "tests/peers/control_protocol.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/peers/scripted_platform_module/scripted_module.h"

namespace {

using namespace kavri_test;

// Every statistics call as one text.
class Statistics {
 public:
  Statistics() {
    logger.user_data = this;
    logger.client_connected = [](void* self, uint64_t, const char* url, const char*) {
      add(self, std::string("connected ") + url);
    };
    logger.client_disconnected = [](void* self, uint64_t) { add(self, "disconnected"); };
    logger.client_statistic = [](void* self, uint64_t, const char* key, const char* value) {
      add(self, std::string(key) + "=" + value);
    };
    logger.runtime_statistic = [](void* self, const char* key, const char* value) {
      add(self, std::string("runtime ") + key + "=" + value);
    };
    logger.tracker_id = [](void* self, const char* url) { add(self, std::string("tracker ") + url); };
    logger.headpose_interval_s = 1;
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  pris_statistics_logger_t logger{};

 private:
  static void add(void* self, std::string call) {
    auto* statistics = static_cast<Statistics*>(self);
    std::lock_guard<std::mutex> lock(statistics->mutex_);
    statistics->calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

std::shared_ptr<platmod_device_list_changed_data_t> device(const std::string& id) {
  auto change = std::make_shared<platmod_device_list_changed_data_t>();
  change->change = PLATMOD_DEVICE_ADDED;
  std::snprintf(change->device_id, sizeof change->device_id, "%s", id.c_str());
  change->capabilities_present = 1;
  for (uint32_t command : {0u, 3u, 4u}) change->commands.values[change->commands.count++] = command;
  for (platmod_capability_list_t* list : {&change->property_get, &change->property_set}) {
    list->values[list->count++] = PLATMOD_PROPERTY_DEVICE_NAME;
    list->values[list->count++] = PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  }
  change->streams.values[change->streams.count++] = PLATMOD_STREAM_GAZE_POINT;
  change->property_enumeration.values[change->property_enumeration.count++] =
      PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  change->device_information_present = 1;
  std::snprintf(change->device_information.serial_number, sizeof change->device_information.serial_number,
                "%s", "service-peer-serial");
  std::snprintf(change->device_information.model, sizeof change->device_information.model, "%s",
                "service-peer-model");
  return change;
}

int64_t monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void sleep_until_us(int64_t due_us) {
  const timespec at{static_cast<time_t>(due_us / 1000000), static_cast<long>(due_us % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// `count` gaze samples, the first once a client subscribed the stream, the
// n-th due `n` intervals after it: a late one does not shift the rest.
void send_gaze(ScriptedModule& script, const std::atomic<bool>& stopping, uint32_t count, uint32_t interval_us) {
  int64_t first_us = 0;
  for (uint32_t sent = 0; sent < count && !stopping;) {
    const int64_t stamp = monotonic_us();
    const platmod_stream_gaze_point_t sample{stamp, 1, 0.25f, 0.75f};
    // Until a client subscribed the module has no callback to call.
    if (!script.emit<platmod_stream_gaze_point_callback_t>("platmod_stream_gaze_point_subscribe", &sample)) {
      sif_msleep(1);
      continue;
    }
    if (sent++ == 0) first_us = stamp;
    sleep_until_us(first_us + static_cast<int64_t>(sent) * interval_us);
  }
}

// The same grid of time stamps, written as 8 bytes each to the abstract
// unix socket `name`.
void send_stamps(const std::string& name, const std::atomic<bool>& stopping, uint32_t count, uint32_t interval_us) {
  Fd socket = raw_unix_connect(name);
  if (!socket.valid()) return;
  const int64_t first_us = monotonic_us();
  for (uint32_t sent = 0; sent < count && !stopping; ++sent) {
    sleep_until_us(first_us + static_cast<int64_t>(sent) * interval_us);
    const int64_t stamp = monotonic_us();
    if (!raw_send_all(socket.get(), &stamp, sizeof stamp)) return;
  }
}

bool reply(int fd, uint32_t status, const std::string& text) {
  return control::send_message(fd, control::ControlWriter(control::kReply).u32(status).text(text).body());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <id> <control descriptor>\n", argv[0]);
    return 2;
  }
  // A client that vanishes must not take the peer with it.
  signal(SIGPIPE, SIG_IGN);
  const std::string id = argv[1];
  const int control_fd = std::atoi(argv[2]);
  ScriptedModule script;
  script.devices_at_start.push_back({0, device(id)});
  script.outputs["platmod_property_device_name_get"] = "service peer";
  script.frequencies = {60.0f, 120.0f};
  Statistics statistics;
  pris_t* service = nullptr;
  const pris_custom_alloc_t heap{nullptr, [](void*, size_t size) { return std::malloc(size); },
                                 [](void*, void* block) { std::free(block); }};
  if (pris_internal_create(&service, script.module(), pris_log_t{}, heap, &statistics.logger, true, "kavri-prp://") !=
          PRIS_ERROR_NO_ERROR ||
      pris_start(service) != PRIS_ERROR_NO_ERROR) {
    std::fprintf(stderr, "threaded_service_peer: the service did not start\n");
    return 1;
  }
  // The service listens once its device manager added the device and the
  // client thread's first pass ran; the peer may pace itself, tests do not.
  for (int waited = 0; !pris_is_ready_for_client_connections(service) && waited < 10000; ++waited) sif_msleep(1);
  if (!control::send_message(control_fd, control::ControlWriter(control::kReady).u32(getpid()).body())) return 1;

  std::atomic<bool> stopping{false};
  std::vector<std::thread> senders;
  std::vector<uint8_t> body;
  while (control::receive_message(control_fd, &body, -1)) {
    control::ControlReader reader(body);
    const uint32_t message = reader.u32();
    if (message == control::kServiceSendGaze) {
      const uint32_t count = reader.u32();
      const uint32_t interval_us = reader.u32();
      senders.emplace_back(send_gaze, std::ref(script), std::cref(stopping), count, interval_us);
      if (!reply(control_fd, 0, "")) break;
    } else if (message == control::kServiceSendStamps) {
      const uint32_t count = reader.u32();
      const uint32_t interval_us = reader.u32();
      senders.emplace_back(send_stamps, reader.text(), std::cref(stopping), count, interval_us);
      if (!reply(control_fd, 0, "")) break;
    } else if (message == control::kServiceReport) {
      control::ControlWriter report(control::kServiceReportReply);
      const auto calls = script.calls();
      report.u32(static_cast<uint32_t>(calls.size()));
      for (const ModuleCall& call : calls) report.text(call.name);
      const auto reported = statistics.all();
      report.u32(static_cast<uint32_t>(reported.size()));
      for (const std::string& call : reported) report.text(call);
      if (!control::send_message(control_fd, report.body())) break;
    } else if (!reply(control_fd, 1, "unknown message")) {
      break;
    }
  }
  stopping = true;
  for (std::thread& sender : senders) sender.join();
  pris_stop(service);
  pris_destroy(service);
  return 0;
}
