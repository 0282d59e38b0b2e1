/*
 * Checks how a context lays out and hands out its fixed pools of mutexes, events and threads,
 * whose sizes are the first three arguments of its creation. A context lives in the caller's
 * buffer or, given none, in a heap block. An exhausted pool returns null, and a destroyed object's
 * slot can be handed out again. Objects come from a live context, so the tests destroy it last.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "sif/sif_posix.h"

namespace {

TEST(SifContext, LivesInCallerStorageOfExactlyItsSize) {
  alignas(8) uint8_t storage[256];
  sif_ctx* empty = sif_context_create(0, 0, 0, storage, sizeof storage);
  ASSERT_EQ(static_cast<void*>(empty), static_cast<void*>(storage));
  EXPECT_EQ(sif_context_get_size(empty), SIF_CONTEXT_HEADER_SIZE);
  EXPECT_GE(sif_get_cpu_count(empty), 1u);
  sif_context_destroy(empty);

  // 256 bytes hold two mutex slots, not three.
  EXPECT_NE(sif_context_create(2, 0, 0, storage, sizeof storage), nullptr);
  // The header takes 128 bytes and a mutex slot 56: two slots need 128 + 2 * 56 = 240 bytes, three
  // need 296.
  EXPECT_EQ(sif_context_create(3, 0, 0, storage, sizeof storage), nullptr);

  alignas(8) uint8_t exact[SIF_CONTEXT_SIZE(3, 2, 1)];
  // 128 + 168 + 224 + 72 = 592 bytes. Spelling out the sum pins the slot sizes, so a change of
  // layout shows up here.
  EXPECT_EQ(sizeof exact, 128u + 3 * 56 + 2 * 112 + 72);
  // One byte short must be refused, which proves that the size is a strict minimum.
  EXPECT_EQ(sif_context_create(3, 2, 1, exact, sizeof exact - 1), nullptr);
  sif_ctx* ctx = sif_context_create(3, 2, 1, exact, sizeof exact);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(sif_context_get_size(ctx), sizeof exact);
  sif_context_destroy(ctx);
}

TEST(SifContext, HeapBlockWhenNoStorageIsGiven) {
  sif_ctx* ctx = sif_context_create(1, 1, 1, nullptr, 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(sif_context_get_size(ctx), SIF_CONTEXT_SIZE(1, 1, 1));
  // Objects still in use are destroyed with the context.
  ASSERT_NE(sif_mutex_create(ctx), nullptr);
  ASSERT_NE(sif_event_create(ctx, 1), nullptr);
  EXPECT_EQ(sif_context_destroy(ctx), 0);
}

TEST(SifMutexPool, ExhaustsAndReusesTheFreedSlot) {
  alignas(8) uint8_t storage[SIF_CONTEXT_SIZE(2, 0, 0)];
  sif_ctx* ctx = sif_context_create(2, 0, 0, storage, sizeof storage);
  sif_mutex* a = sif_mutex_create(ctx);
  sif_mutex* b = sif_mutex_create(ctx);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sif_mutex_create(ctx), nullptr);
  EXPECT_EQ(sif_mutex_get_context(a), ctx);

  sif_mutex_destroy(a);
  // With b still held, the slot of a is the one free slot, so the pool has to return the same
  // pointer.
  EXPECT_EQ(sif_mutex_create(ctx), a);
  sif_mutex_destroy(a);
  sif_mutex_destroy(b);
  sif_context_destroy(ctx);
}

TEST(SifMutex, TryLockNeverBlocks) {
  sif_ctx* ctx = sif_context_create(1, 0, 0, nullptr, 0);
  sif_mutex* m = sif_mutex_create(ctx);
  ASSERT_EQ(sif_mutex_lock(m), 0);
  int taken_elsewhere = -1;
  // The attempt runs on another thread while this one holds the mutex. If it blocked, the join
  // would never return, since the unlock comes later.
  std::thread([&] { taken_elsewhere = sif_mutex_try_lock(m); }).join();
  EXPECT_EQ(taken_elsewhere, 0);
  sif_mutex_unlock(m);

  // Try-lock reports 1 for taken and 0 for busy, unlike the plain lock, where 0 means success.
  EXPECT_EQ(sif_mutex_try_lock(m), 1);
  sif_mutex_unlock(m);
  sif_mutex_destroy(m);
  sif_context_destroy(ctx);
}

TEST(SifEventPool, RefusesThresholdZeroAndExhausts) {
  sif_ctx* ctx = sif_context_create(0, 1, 0, nullptr, 0);
  EXPECT_EQ(sif_event_create(ctx, 0), nullptr);
  // The pool has a single slot, so this also shows that the refused threshold of 0 did not use it
  // up.
  sif_event* e = sif_event_create(ctx, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(sif_event_get_context(e), ctx);
  EXPECT_EQ(sif_event_create(ctx, 1), nullptr);
  sif_event_destroy(e);
  EXPECT_EQ(sif_event_create(ctx, 1), e);
  sif_event_destroy(e);
  sif_context_destroy(ctx);
}

}  // namespace
