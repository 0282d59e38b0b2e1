/*
 * Checks events that count signals up to a threshold fixed at creation. A wait returns 0 once the
 * count is reached and -1 if time runs out, and success uses the signals up. The tests start on
 * one thread with short or zero timeouts, then add a second thread that waits or signals. Events
 * are not destroyed singly, because TearDown destroys the context that holds them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sif/sif_posix.h"

namespace {

class SifEvents : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = sif_context_create(0, 2, 0, nullptr, 0); }
  void TearDown() override { sif_context_destroy(ctx_); }
  sif_event* event(uint32_t threshold) { return sif_event_create(ctx_, threshold); }

  sif_ctx* ctx_ = nullptr;
};

TEST_F(SifEvents, CountsSignalsAgainstTheThreshold) {
  sif_event* e = event(2);
  sif_simp_event_signal(e);
  EXPECT_EQ(sif_simp_event_timedwait(e, 0, 1000), -1);  // one signal is not enough
  // Two more signals reach the threshold of 2 whether or not the timed-out wait kept the first
  // one.
  sif_simp_event_signal(e);
  sif_simp_event_signal(e);
  EXPECT_EQ(sif_simp_event_timedwait(e, 0, 1000), 0);
  // The wait consumed the event.
  EXPECT_EQ(sif_simp_event_timedwait(e, 0, 0), -1);
}

TEST_F(SifEvents, TimeoutZeroOnlyChecksAndZeroesTheCounter) {
  sif_event* e = event(2);
  sif_simp_event_signal(e);
  EXPECT_EQ(sif_simp_event_timedwait(e, 0, 0), -1);
  sif_simp_event_signal(e);  // counts from zero again: still one short
  // Had the check above kept the first signal, 1 + 1 would reach 2 and this would return 0.
  EXPECT_EQ(sif_simp_event_timedwait(e, 0, 0), -1);
}

TEST_F(SifEvents, EarlierSignalEndsTheNextWaitUnlessReset) {
  sif_event* e = event(1);
  sif_simp_event_signal(e);
  EXPECT_EQ(sif_simp_event_timedwait(e, 0, 0), 0);

  sif_simp_event_signal(e);
  EXPECT_EQ(sif_simp_event_timedwait(e, 1, 0), -1);  // reset discards it

  sif_simp_event_signal(e);
  EXPECT_EQ(sif_simp_event_wait(e, 0), 0);  // returns at once
}

TEST_F(SifEvents, BlockingWaitEndsWhenAnotherThreadSignals) {
  sif_event* e = event(3);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    // No reset here: all three signals may arrive before this wait begins, and discarding them
    // would leave it blocked for ever.
    sif_simp_event_wait(e, 0);
    woke = true;
  });
  for (int i = 0; i < 3; ++i) sif_simp_event_signal(e);
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(sif_simp_event_timedwait(e, 0, 0), -1);
}

TEST_F(SifEvents, TimedWaitReturnsOnceSetFromAnotherThread) {
  sif_event* e = event(1);
  // Starts at 1, which is neither outcome of the wait, so a 0 below must come from the waiter.
  int result = 1;
  std::thread waiter([&] { result = sif_simp_event_timedwait(e, 0, 60u * 1000 * 1000); });
  sif_simp_event_signal(e);
  waiter.join();
  EXPECT_EQ(result, 0);
}

TEST_F(SifEvents, AdvancedFormsWorkUnderTheCallersLock) {
  sif_event* e = event(2);
  sif_adv_event_lock(e);
  sif_adv_event_unlock(e, 1);
  sif_adv_event_lock(e);
  sif_adv_event_unlock(e, 0);  // no signal
  sif_adv_event_lock(e);
  // One signal of two has been given, and a zero timeout also clears the count, so the thread
  // below has to signal twice.
  EXPECT_EQ(sif_adv_event_timedwait(e, 0, 0), -1);
  sif_adv_event_unlock(e, 0);

  std::thread signaller([&] {
    sif_adv_event_lock(e);
    sif_adv_event_unlock(e, 1);
    sif_adv_event_lock(e);
    sif_adv_event_unlock(e, 1);
  });
  sif_adv_event_lock(e);
  // Both orders work: if the signaller ran first the count is already 2, otherwise it gets the
  // mutex while this wait has released it. The mutex is held again on return, hence the unlock
  // that follows.
  EXPECT_EQ(sif_adv_event_wait(e, 0), 0);  // releases the mutex while it waits
  sif_adv_event_unlock(e, 0);
  signaller.join();
}

}  // namespace
