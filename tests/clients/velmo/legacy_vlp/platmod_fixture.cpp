/*
 * Runs one platform module against one simulated tracker for the tests built on this fixture.
 * SetUp scripts the tracker's stream answers and starts it; create then builds the module inside
 * storage_, and start runs it with a callback that copies what the module reports into the
 * fixture's fields. The two wait helpers each do one turn of a pump's wait and give the wait
 * objects back. stop ends and destroys the module, and TearDown does so for a test that left one
 * behind.
 */
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

#include <cstring>

namespace kavri_test {

void PlatmodTest::SetUp() {
  ASSERT_NE(capture_.api, nullptr);
  ASSERT_TRUE(peer_.set_answer(kStreamTypes, 0, stream_types_payload({1})));
  ASSERT_TRUE(peer_.set_answer(kStreamColumns, 0, stream_columns_payload({1, 2, 3})));
  ASSERT_TRUE(peer_.start()) << peer_.error();
}

std::unique_ptr<LegacyTrackerPeer> PlatmodTest::fresh_peer() {
  auto peer = std::make_unique<LegacyTrackerPeer>();
  EXPECT_TRUE(peer->set_answer(kStreamTypes, 0, stream_types_payload({1})));
  EXPECT_TRUE(peer->set_answer(kStreamColumns, 0, stream_columns_payload({1, 2, 3})));
  EXPECT_TRUE(peer->start()) << peer->error();
  return peer;
}

void PlatmodTest::TearDown() {
  // stop() sets module_ to null, so a test that stopped the module itself does not have it
  // destroyed twice.
  if (module_) stop();
}

platmod_create_params_t PlatmodTest::params(const std::string& url) {
  // The returned parameters hold bare pointers into this string and into url, so this one is
  // static and the caller's url must outlive its use of them.
  static const std::string device_id = "00000000-1111-4222-8333-444444444444";
  return platmod_create_params_t{capture_.api,
                                 &capture_.allocator,
                                 CountingAllocator::allocate,
                                 CountingAllocator::release,
                                 url.c_str(),
                                 device_id.c_str(),
                                 storage_.data(),
                                 platmod_block_size};
}

platmod_error_t PlatmodTest::create(const std::string& url) {
  const platmod_create_params_t p = params(url);
  const platmod_error_t created = platmod_create(&module_, &p);
  // Set between creation and start, so that the requests made by the start already run under the
  // short deadline.
  if (created == PLATMOD_ERROR_NO_ERROR) module_->tracker_deadline_ms = kModuleDeadlineMs;
  return created;
}

platmod_error_t PlatmodTest::start() {
  platmod_logging_t logging{};
  logging.log = [](platmod_log_level_t, const char*, void*) {};
  in_start_ = true;
  const platmod_error_t result = platmod_start(
      module_,
      [](platmod_t*, uint64_t handle, const platmod_device_list_changed_data_t* change, void* user) {
        auto* self = static_cast<PlatmodTest*>(user);
        ++self->reports_;
        self->reported_inside_start_ = self->in_start_;
        self->reported_handle_ = handle;
        *self->record_ = *change;
      },
      this, logging);
  in_start_ = false;
  // Set even when the start failed: stop() then still calls platmod_stop, which must succeed after
  // a failed start too.
  started_ = true;
  return result;
}

void PlatmodTest::stop() {
  if (started_) {
    EXPECT_EQ(platmod_stop(module_), PLATMOD_ERROR_NO_ERROR);
  }
  EXPECT_EQ(platmod_destroy(module_), PLATMOD_ERROR_NO_ERROR);
  module_ = nullptr;
  started_ = false;
}

bool PlatmodTest::wait_for_tracker() {
  platmod_transports_t transports{};
  if (platmod_get_wait_objects(module_, &transports) != PLATMOD_ERROR_NO_ERROR) return false;
  int ready = -1;
  transport_wait_object_t* objects[] = {transports.main_channel, transports.wanted};
  // Without the lock nothing is waited on, ready stays -1 and the result is false.
  if (transports.lock_obtained) transport_wait(objects, 2, 10000, &ready);
  platmod_release_wait_objects(module_);
  return ready == 0;
}

bool PlatmodTest::pump_wait(bool* held) {
  platmod_transports_t transports{};
  if (platmod_get_wait_objects(module_, &transports) != PLATMOD_ERROR_NO_ERROR) return false;
  int ready = -1;
  transport_wait_object_t* objects[2];
  objects[0] = transports.lock_obtained ? transports.main_channel : transports.data_processed;
  objects[1] = transports.lock_obtained ? transports.wanted : transports.released;
  transport_wait(objects, 2, 20000, &ready);
  platmod_release_wait_objects(module_);
  if (held) *held = transports.lock_obtained == 1;
  // True also after a timeout, so a pump loop goes on to process and checks its own stop flag.
  return true;
}

bool PlatmodTest::logged(const std::string& part) const {
  for (const ApiLogLine& line : capture_.lines())
    if (line.text.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace kavri_test
