// A device on the PRP service peer whose callbacks record what reaches them,
// and a pump loop (wait, then process) that runs until a condition holds.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "clients/velmo/src/core/internal_device.h"
#include "kavri/kavri_streams.h"
#include "tests/clients/velmo/device/device_fixture.h"

namespace kavri_test {

// Keeps a copy of every record handed to its callback.
template <typename Record>
struct Received {
  std::vector<Record> records;
  static void callback(const Record* record, void* self) { static_cast<Received*>(self)->records.push_back(*record); }
};

class DeliveryOnPeer : public DeviceOnPeer {
 protected:
  // Sets a stream slot directly, as a subscription would.
  template <typename Record>
  void set_slot(int slot, Received<Record>& received) {
    device->callbacks.streams[slot].function =
        reinterpret_cast<kavri_generic_callback_t>(&Received<Record>::callback);
    device->callbacks.streams[slot].user_data = &received;
  }
  // Sends the frames once each, at once, with the time stamps as given.
  void send(std::vector<std::vector<uint8_t>> frames) {
    PrpPackages packages;
    packages.frames = std::move(frames);
    packages.stamp = false;
    ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  }
  // Waits and processes until `done` holds; false at the deadline.
  bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const kavri_error_t waited = kavri_wait_for_callbacks(1, &device);
      if (waited != KAVRI_ERROR_NO_ERROR && waited != KAVRI_ERROR_TIMED_OUT) return false;
      if (kavri_device_process_callbacks(device) != KAVRI_ERROR_NO_ERROR) return false;
    }
    return true;
  }
  int64_t offset() const { return device->timesync.offset; }
};

}  // namespace kavri_test
