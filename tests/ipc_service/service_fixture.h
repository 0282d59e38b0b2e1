// A service record around the scripted platform module, for tests of the
// service's devices: counting allocator, log recorder, device list.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform_runtimes/common/ipc_service/src/device.h"
#include "tests/ipc_service/pris_log_recorder.h"
#include "tests/peers/scripted_platform_module/scripted_module.h"
#include "tests/support/counting_allocator.h"

namespace kavri_test {

using namespace pris;

// Fills in a service record by hand rather than through the service's own creation call, so that
// device code runs against a scripted module and a counting allocator. SetUp wires the record and
// prepares one reusable change record, which create() re-labels for each device. TearDown destroys
// the devices first, then the mutex and the context it was made from, and last expects no live
// allocations.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    service->log = recorder.log();
    service->allocator = {&counting, CountingAllocator::allocate, CountingAllocator::release};
    std::strcpy(service->base_url, "prp-embedded://");
    context = sif_context_create(1, 0, 0, nullptr, 0);
    service->device_list_mutex = sif_mutex_create(context);
    service->module = script.module();
    change->device_handle = 0;
    std::strcpy(change->data.device_id, "device-a");
    change->data.capabilities_present = 1;
  }
  void TearDown() override {
    // Each call's return value is the next device, so a destroyed one is not read again.
    for (device_t* device = service->devices; device;) device = device_destroy(device);
    sif_mutex_destroy(service->device_list_mutex);
    sif_context_destroy(context);
    EXPECT_EQ(counting.live(), 0u);
  }
  device_t* create(const std::string& id) {
    std::strcpy(change->data.device_id, id.c_str());
    // Returning the list head relies on device_create putting the new device in front.
    return device_create(service.get(), change.get()) ? service->devices : nullptr;
  }

  CountingAllocator counting;
  PrisLogRecorder recorder;
  ScriptedModule script;
  sif_ctx* context = nullptr;
  std::unique_ptr<pris_t> service{new pris_t{}};
  std::unique_ptr<device_list_change_data_t> change{new device_list_change_data_t{}};
};

}  // namespace kavri_test
