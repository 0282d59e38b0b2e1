#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kavri/kavri_orv_threads.h"
#include "research/kavri_time.h"

namespace {

// A door a task waits at until the test opens it, and a record of what ran.
struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<char> runs;
  std::vector<uint64_t> starts_us;

  void note(char name) {
    std::lock_guard lock(mutex);
    runs.push_back(name);
    starts_us.push_back(get_time_us());
    changed.notify_all();
  }
  void wait_for_runs(size_t count) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return runs.size() >= count; }));
  }
  void wait_until_open() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });
  }
  void open_door() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  std::vector<char> snapshot() {
    std::lock_guard lock(mutex);
    return runs;
  }
};

class TaskQueue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(queue_ = kavri_tasks_context_create(), nullptr); }
  void TearDown() override { kavri_tasks_context_destroy(queue_); }

  // A one-shot task added now has run once this returns: the worker is past
  // everything queued before.
  void flush() {
    kavri_tasks_task_t* task = kavri_tasks_task_add(queue_, [](void*) {}, nullptr);
    kavri_tasks_task_wait(task);
    kavri_tasks_task_release(queue_, task);
  }

  kavri_tasks_context_t* queue_ = nullptr;
  Script script_;
};

TEST_F(TaskQueue, OneShotOnIdleQueueRunsAndItsWaitReturnsOnceItLeft) {
  std::atomic<int> runs{0};
  kavri_tasks_task_t* task = kavri_tasks_task_add(queue_, [](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &runs);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(kavri_tasks_task_wait(task), 1);
  EXPECT_EQ(runs, 1);
  // It has left the queue: a later wait returns at once, and after our release
  // nothing of it is left (the leak check would name the task otherwise).
  EXPECT_EQ(kavri_tasks_task_wait(task), 1);
  kavri_tasks_task_release(queue_, task);
  flush();
  EXPECT_EQ(runs, 1);
}

TEST_F(TaskQueue, RefusesWhatItCannotRun) {
  EXPECT_EQ(kavri_tasks_task_add(queue_, nullptr, nullptr), nullptr);
  EXPECT_EQ(kavri_tasks_task_add(nullptr, [](void*) {}, nullptr), nullptr);
  EXPECT_EQ(kavri_tasks_task_wait(nullptr), 0);
  kavri_tasks_task_remove(queue_, nullptr);
  kavri_tasks_task_release(queue_, nullptr);
  kavri_tasks_context_destroy(nullptr);
}

// The periodic task's first run lasts past its period, so its next run is
// overdue when the run ends; the one-shot task added meanwhile goes first.
TEST_F(TaskQueue, OneShotGoesBeforeAnOverduePeriodicRun) {
  kavri_tasks_task_t* periodic = kavri_tasks_task_add_periodic(
      queue_,
      [](void* s) {
        auto* script = static_cast<Script*>(s);
        const uint64_t start = get_time_ms();
        script->note('P');
        script->wait_until_open();
        while (get_time_ms() < start + 3) {
        }
      },
      &script_, 2);
  script_.wait_for_runs(1);
  kavri_tasks_task_t* one_shot =
      kavri_tasks_task_add(queue_, [](void* s) { static_cast<Script*>(s)->note('O'); }, &script_);
  script_.open_door();
  script_.wait_for_runs(3);
  const std::vector<char> runs = script_.snapshot();
  EXPECT_EQ(runs[0], 'P');
  EXPECT_EQ(runs[1], 'O');
  EXPECT_EQ(runs[2], 'P');
  kavri_tasks_task_remove(queue_, periodic);
  kavri_tasks_task_wait(periodic);
  for (kavri_tasks_task_t* task : {periodic, one_shot}) kavri_tasks_task_release(queue_, task);
}

TEST_F(TaskQueue, PeriodicRunsAreNeverCloserThanThePeriod) {
  constexpr int period_ms = 15;
  kavri_tasks_task_t* task = kavri_tasks_task_add_periodic(
      queue_, [](void* s) { static_cast<Script*>(s)->note('P'); }, &script_, period_ms);
  script_.wait_for_runs(5);
  kavri_tasks_task_remove(queue_, task);
  kavri_tasks_task_wait(task);
  kavri_tasks_task_release(queue_, task);
  // The worker counts in whole milliseconds: a run is due at the previous
  // start's millisecond plus the period.
  std::lock_guard lock(script_.mutex);
  for (size_t i = 1; i < script_.starts_us.size(); ++i)
    EXPECT_GT(script_.starts_us[i] - script_.starts_us[i - 1], (period_ms - 1) * 1000u) << "run " << i;
}

struct RemovalScript : Script {
  kavri_tasks_context_t* queue = nullptr;
  kavri_tasks_task_t* task = nullptr;
  std::atomic<bool> waiter_returned{false};
  std::atomic<bool> returned_during_run{false};
};

TEST_F(TaskQueue, RemovingARunningPeriodicTaskLetsTheRunEndAndSignalsDoneAfterIt) {
  RemovalScript script;
  script.queue = queue_;
  script.task = kavri_tasks_task_add_periodic(
      queue_,
      [](void* s) {
        auto* script = static_cast<RemovalScript*>(s);
        script->note('P');
        script->wait_until_open();
        if (script->waiter_returned) script->returned_during_run = true;
      },
      &script, 1);
  script.wait_for_runs(1);
  kavri_tasks_task_remove(queue_, script.task);
  std::thread waiter([&] {
    kavri_tasks_task_wait(script.task);
    script.waiter_returned = true;
  });
  script.open_door();
  waiter.join();
  EXPECT_FALSE(script.returned_during_run);
  kavri_tasks_task_remove(queue_, script.task);  // gone already: nothing happens
  flush();
  EXPECT_EQ(script.snapshot().size(), 1u);
  kavri_tasks_task_release(queue_, script.task);
}

TEST_F(TaskQueue, ReleasingTheCallersReferenceOfAQueuedTaskFreesNothing) {
  kavri_tasks_task_t* blocker =
      kavri_tasks_task_add(queue_, [](void* s) { static_cast<Script*>(s)->wait_until_open(); }, &script_);
  kavri_tasks_task_t* queued =
      kavri_tasks_task_add(queue_, [](void* s) { static_cast<Script*>(s)->note('Q'); }, &script_);
  kavri_tasks_task_release(queue_, queued);  // the queue still holds it
  script_.open_door();
  script_.wait_for_runs(1);
  kavri_tasks_task_wait(blocker);
  kavri_tasks_task_release(queue_, blocker);
}

// Stop arriving while the worker is busy and tasks are still being added:
// every one-shot task queued before the stop runs and its waiter returns.
TEST(TaskQueueDestroy, RunsEveryOneShotTaskQueuedBeforeTheStop) {
  constexpr int rounds = 200, adders = 3, tasks_per_adder = 8;
  for (int round = 0; round < rounds; ++round) {
    kavri_tasks_context_t* queue = kavri_tasks_context_create();
    ASSERT_NE(queue, nullptr);
    std::atomic<int> runs{0};
    auto count = [](void* n) { ++*static_cast<std::atomic<int>*>(n); };
    std::vector<kavri_tasks_task_t*> kept(adders);
    std::vector<std::thread> threads;
    for (int a = 0; a < adders; ++a)
      threads.emplace_back([&, a] {
        for (int i = 0; i < tasks_per_adder - 1; ++i) kavri_tasks_task_release(queue, kavri_tasks_task_add(queue, count, &runs));
        kept[a] = kavri_tasks_task_add(queue, count, &runs);
      });
    for (std::thread& thread : threads) thread.join();
    std::vector<std::thread> waiters;
    for (kavri_tasks_task_t* task : kept) waiters.emplace_back([task] { kavri_tasks_task_wait(task); });
    kavri_tasks_context_destroy(queue);
    for (std::thread& waiter : waiters) waiter.join();
    for (kavri_tasks_task_t* task : kept) kavri_tasks_task_release(nullptr, task);  // the queue is gone
    ASSERT_EQ(runs, adders * tasks_per_adder) << "round " << round;
  }
}

}  // namespace
