// Round trip of a waited task on an idle research task queue (add, run, wait,
// release), which every research device call pays, beside a bare hand-over of
// a function to a worker thread through one mutex and two condition
// variables, measured in the same run and interleaved with it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/malloc_counter.h"
#include "kavri/kavri_orv_threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// The least a waited hand-over can cost: post, wake, run, signal back.
class BareWorker {
 public:
  BareWorker() : thread_([this] { serve(); }) {}
  ~BareWorker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    posted_.notify_one();
    thread_.join();
  }
  void run_and_wait(void (*function)(void*), void* data) {
    std::unique_lock lock(mutex_);
    function_ = function;
    data_ = data;
    done_ = false;
    posted_.notify_one();
    finished_.wait(lock, [this] { return done_; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      posted_.wait(lock, [this] { return stop_ || function_; });
      if (stop_) return;
      function_(data_);
      function_ = nullptr;
      done_ = true;
      finished_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_, finished_;
  void (*function_)(void*) = nullptr;
  void* data_ = nullptr;
  bool done_ = false;
  bool stop_ = false;
  std::thread thread_;
};

double median(std::vector<double>& values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void work(void* counter) { ++*static_cast<int*>(counter); }

void BM_WaitedTaskRoundTrip(benchmark::State& state) {
  kavri_tasks_context_t* queue = kavri_tasks_context_create();
  BareWorker bare;
  int runs = 0;
  std::vector<double> task_us, bare_us;
  size_t allocations = 0;
  for (auto _ : state) {
    const size_t heap_before = kavri_bench::heap_allocations();
    const Clock::time_point start = Clock::now();
    kavri_tasks_task_t* task = kavri_tasks_task_add(queue, work, &runs);
    kavri_tasks_task_wait(task);
    kavri_tasks_task_release(queue, task);
    const Clock::time_point middle = Clock::now();
    allocations += kavri_bench::heap_allocations() - heap_before;
    bare.run_and_wait(work, &runs);
    const Clock::time_point end = Clock::now();
    task_us.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    bare_us.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }
  kavri_tasks_context_destroy(queue);
  if (runs != 2 * static_cast<int>(state.iterations())) state.SkipWithError("a task did not run");
  const double task_median = median(task_us), bare_median = median(bare_us);
  state.counters["task_median_us"] = task_median;
  state.counters["bare_median_us"] = bare_median;
  state.counters["ratio"] = task_median / bare_median;
  state.counters["allocs_per_task"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_WaitedTaskRoundTrip)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
