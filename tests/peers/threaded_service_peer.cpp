/*
 * Drives the peer process through its control channel. start() spawns the process with the unique
 * id chosen at construction, and each later call encodes one control message and passes it to
 * process_. When process_ reports a failure, its text is copied to error_.
 */
#include "tests/peers/threaded_service_peer.h"

#include "tests/peers/control_protocol.h"
#include "tests/support/unique_names.h"

namespace kavri_test {

ThreadedServicePeer::ThreadedServicePeer() : id_(unique_name("kavri-tsp-")) {}

bool ThreadedServicePeer::start() {
  if (process_.spawn(KAVRI_THREADED_SERVICE_PEER_PATH, {id_})) return true;
  error_ = process_.error();
  return false;
}

// The peer hands the samples to a thread and answers at once, so true means the request was
// accepted, not that the samples went out.
bool ThreadedServicePeer::send_gaze(uint32_t count, uint32_t interval_us) {
  if (process_.request(control::ControlWriter(control::kServiceSendGaze).u32(count).u32(interval_us).body()))
    return true;
  error_ = process_.error();
  return false;
}

bool ThreadedServicePeer::send_stamps(uint32_t count, uint32_t interval_us, const std::string& socket_name) {
  if (process_.request(
          control::ControlWriter(control::kServiceSendStamps).u32(count).u32(interval_us).text(socket_name).body()))
    return true;
  error_ = process_.error();
  return false;
}

// `out` is left as it was unless the right reply came; a short body then leaves it partly filled
// and gives false.
bool ThreadedServicePeer::report(ThreadedServiceReport* out) {
  std::vector<uint8_t> body;
  if (!process_.exchange(control::ControlWriter(control::kServiceReport).body(), &body)) {
    error_ = process_.error();
    return false;
  }
  control::ControlReader reader(body);
  if (reader.u32() != control::kServiceReportReply) {
    error_ = "unexpected reply";
    return false;
  }
  *out = {};
  // Checking reader.ok() on each pass ends the loop at a short body, whatever count it announced.
  for (uint32_t count = reader.u32(), i = 0; reader.ok() && i < count; ++i) out->module_calls.push_back(reader.text());
  for (uint32_t count = reader.u32(), i = 0; reader.ok() && i < count; ++i) out->statistics.push_back(reader.text());
  if (!reader.ok()) error_ = "short report";
  return reader.ok();
}

}  // namespace kavri_test
