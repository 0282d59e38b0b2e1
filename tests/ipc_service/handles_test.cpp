// The handle manager: generation-checked handles over 1,024 slots, used from
// two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/handles.h"

namespace {

using namespace pris;

struct Record {
  int value;
};

class HandlesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(handles_init(handles.get())); }
  void TearDown() override { handles_term(handles.get()); }
  pris_handle_t create(Record* record) {
    pris_handle_t handle = PRIS_INVALID_HANDLE;
    EXPECT_TRUE(handles_create(handles.get(), record, &handle));
    handles_release(handles.get(), handle);
    return handle;
  }
  std::unique_ptr<handles_t<Record>> handles = std::make_unique<handles_t<Record>>();
};

TEST_F(HandlesTest, AHandleOfAFreedSlotFailsOnceTheSlotIsReused) {
  Record first{1}, second{2};
  const pris_handle_t old_handle = create(&first);
  EXPECT_EQ(old_handle, 0u);
  handles_destroy(handles.get(), old_handle);
  EXPECT_EQ(handles_acquire(handles.get(), old_handle), nullptr);
  const pris_handle_t new_handle = create(&second);
  EXPECT_EQ(new_handle, 1u);  // slot 0, one generation on
  EXPECT_EQ(handles_acquire(handles.get(), old_handle), nullptr);
  ASSERT_EQ(handles_acquire(handles.get(), new_handle), &second);
  handles_release(handles.get(), new_handle);
  // Destroying a stale handle leaves the occupant alone.
  handles_destroy(handles.get(), old_handle);
  ASSERT_EQ(handles_acquire(handles.get(), new_handle), &second);
  handles_release(handles.get(), new_handle);
}

TEST_F(HandlesTest, HandlesOutsideTheSlotsAndAFullManagerAreRefused) {
  EXPECT_EQ(handles_acquire(handles.get(), PRIS_INVALID_HANDLE), nullptr);
  EXPECT_EQ(handles_acquire(handles.get(), pris_handle_t{1024} << 32), nullptr);
  std::vector<Record> records(kHandleSlots + 1);
  std::vector<pris_handle_t> made;
  for (int i = 0; i < kHandleSlots; ++i) made.push_back(create(&records[i]));
  pris_handle_t refused = 7;
  EXPECT_FALSE(handles_create(handles.get(), &records.back(), &refused));
  EXPECT_EQ(refused, 7u);
  EXPECT_EQ(made.back(), pris_handle_t{1023} << 32);
  // The last one freed is the next one taken.
  handles_destroy(handles.get(), made[500]);
  EXPECT_EQ(create(&records.back()), (pris_handle_t{500} << 32) | 1);
}

// One thread creates and destroys while another acquires whatever handle it
// last saw: a client is never returned after its handle was destroyed.
TEST_F(HandlesTest, AcquireAndDestroyOnTwoThreads) {
  constexpr int kRounds = 20000;
  std::vector<Record> records(4);
  std::atomic<pris_handle_t> latest{PRIS_INVALID_HANDLE};
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  std::thread acquirer([&] {
    while (!done.load()) {
      const pris_handle_t handle = latest.load();
      if (Record* record = handles_acquire(handles.get(), handle)) {
        // The record stays ours until release: the owner cannot unlink it meanwhile.
        record->value += 1;
        handles_release(handles.get(), handle);
        found.fetch_add(1);
      }
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    Record& record = records[round % records.size()];
    pris_handle_t handle;
    ASSERT_TRUE(handles_create(handles.get(), &record, &handle));
    handles_release(handles.get(), handle);
    latest.store(handle);
    handles_destroy(handles.get(), handle);
    EXPECT_EQ(handles_acquire(handles.get(), handle), nullptr);
  }
  done.store(true);
  acquirer.join();
  int total = 0;
  for (const Record& record : records) total += record.value;
  EXPECT_EQ(total, found.load());
}

}  // namespace
