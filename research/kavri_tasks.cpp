// A task queue served by one worker thread: one-shot tasks first and in the
// order added, periodic tasks when due, never two tasks of a queue at once.
#include <cstdint>
#include <new>

#include "clients/velmo/src/core/repeated_lines.h"
#include "kavri/kavri_orv_threads.h"
#include "research/kavri_threads_lock.h"
#include "research/kavri_time.h"

struct kavri_tasks_task_t {
  kavri_threads_cond_t* done;  // signalled when the task leaves the queue
  kavri_tasks_function_t function;
  void* user_data;
  int32_t references;  // the queue's, the caller's, and the worker's while it runs
  int32_t period_ms;   // 0 for a one-shot task
  uint64_t next_run_ms;
  int32_t running;
  kavri_tasks_task_t* previous;
  kavri_tasks_task_t* next;
};

struct kavri_tasks_context_t {
  kavri_threads_mutex_t* mutex;  // guards the list and every task's fields but function and data
  kavri_threads_cond_t* wake;
  kavri_threads_cond_t* stop;
  kavri_threads_t* worker;
  kavri_tasks_task_t* head;
  bool stopping;  // set by destroy: later adds are refused
};

namespace {

constexpr int64_t unlimited = -1;

// The queue's lock; none once the queue is gone (NULL context).
class QueueLock : public KavriMutexLock {
 public:
  explicit QueueLock(kavri_tasks_context_t* context) : KavriMutexLock(context ? context->mutex : nullptr) {}
};

// Under the queue mutex.
void drop_references(kavri_tasks_task_t* task, int32_t count) {
  task->references -= count;
  if (task->references > 0) return;
  kavri_threads_cond_destroy(task->done);
  delete task;
}

// Under the queue mutex. A running task leaves once its run ends. True when
// the task left the queue now: the caller then drops the queue's reference.
bool take_out(kavri_tasks_context_t* context, kavri_tasks_task_t* task) {
  if (!task->previous && !task->next && context->head != task) return false;
  if (task->running) {
    task->period_ms = 0;
    return false;
  }
  if (task->previous)
    task->previous->next = task->next;
  else
    context->head = task->next;
  if (task->next) task->next->previous = task->previous;
  task->previous = task->next = nullptr;
  kavri_threads_cond_signal(task->done);
  return true;
}

// Under the queue mutex: the task to run now, or nullptr with wait_ms set to
// the time until the earliest periodic task is due.
kavri_tasks_task_t* pick(kavri_tasks_context_t* context, int64_t* wait_ms, bool one_shot_only) {
  const uint64_t now = get_time_ms();
  *wait_ms = unlimited;
  kavri_tasks_task_t* picked = nullptr;
  for (kavri_tasks_task_t* task = context->head; task && !picked; task = task->next)
    if (task->period_ms == 0 && !task->running) picked = task;
  for (kavri_tasks_task_t* task = context->head; task && !picked && !one_shot_only; task = task->next) {
    if (task->running) continue;
    if (task->next_run_ms <= now) {
      picked = task;
    } else {
      const auto until_due = static_cast<int64_t>(task->next_run_ms - now);
      if (*wait_ms == unlimited || until_due < *wait_ms) *wait_ms = until_due;
    }
  }
  if (!picked) return nullptr;
  ++picked->references;
  picked->next_run_ms = now + static_cast<uint64_t>(picked->period_ms);
  picked->running = 1;
  return picked;
}

// Runs picked tasks until none is due.
void run_due_tasks(kavri_tasks_context_t* context, int64_t* wait_ms, bool one_shot_only) {
  for (;;) {
    kavri_tasks_task_t* task;
    {
      QueueLock lock(context);
      task = pick(context, wait_ms, one_shot_only);
    }
    if (!task) return;
    task->function(task->user_data);
    QueueLock lock(context);
    task->running = 0;
    const bool left = task->period_ms == 0 && take_out(context, task);
    drop_references(task, left ? 2 : 1);  // the worker's, and the queue's when it left
  }
}

void* worker(void* argument) {
  auto* context = static_cast<kavri_tasks_context_t*>(argument);
  // What the library does on its own threads (connecting, checking, tearing
  // down a tracker that went away) fails alike at every round: the device
  // engine's lines of it are counted, not repeated.
  RepeatedLinesCounted counted;
  int64_t wait_ms = unlimited;
  for (;;) {
    if (kavri_threads_cond_is_signaled(context->stop)) {
      // Every one-shot task queued before the stop runs, whatever the worker
      // was doing when it came: its waiter would otherwise block for ever.
      run_due_tasks(context, &wait_ms, true);
      return nullptr;
    }
    if (wait_ms == unlimited)
      kavri_threads_cond_wait_infinite(context->wake);
    else
      kavri_threads_cond_wait(context->wake, static_cast<int>(wait_ms));
    run_due_tasks(context, &wait_ms, false);
  }
}

kavri_tasks_task_t* add(kavri_tasks_context_t* context, kavri_tasks_function_t function, void* user_data,
                        int32_t period_ms) {
  if (!context || !function) return nullptr;
  auto* task = new (std::nothrow) kavri_tasks_task_t{};
  if (!task) return nullptr;
  task->done = kavri_threads_cond_create();
  if (!task->done) {
    delete task;
    return nullptr;
  }
  task->function = function;
  task->user_data = user_data;
  task->references = 2;
  task->period_ms = period_ms;
  task->next_run_ms = get_time_ms();
  {
    QueueLock lock(context);
    if (context->stopping) {
      kavri_threads_cond_destroy(task->done);
      delete task;
      return nullptr;
    }
    kavri_tasks_task_t** tail = &context->head;
    while (*tail) {
      task->previous = *tail;
      tail = &(*tail)->next;
    }
    *tail = task;
  }
  kavri_threads_cond_signal(context->wake);
  return task;
}

void destroy_members(kavri_tasks_context_t* context) {
  kavri_threads_cond_destroy(context->stop);
  kavri_threads_cond_destroy(context->wake);
  kavri_threads_mutex_destroy(context->mutex);
  delete context;
}

}  // namespace

KAVRI_EXPORT kavri_tasks_context_t* kavri_tasks_context_create(void) KAVRI_NOEXCEPT {
  auto* context = new (std::nothrow) kavri_tasks_context_t{};
  if (!context) return nullptr;
  context->mutex = kavri_threads_mutex_create();
  context->wake = kavri_threads_cond_create();
  context->stop = kavri_threads_cond_create();
  // A queue without its worker would accept tasks and never run them.
  if (!context->mutex || !context->wake || !context->stop ||
      !(context->worker = kavri_threads_create(worker, context))) {
    destroy_members(context);
    return nullptr;
  }
  return context;
}

KAVRI_EXPORT void kavri_tasks_context_destroy(kavri_tasks_context_t* context) KAVRI_NOEXCEPT {
  if (!context) return;
  {
    QueueLock lock(context);
    context->stopping = true;
  }
  kavri_threads_cond_signal(context->stop);
  kavri_threads_cond_signal(context->wake);
  kavri_threads_join(context->worker);
  kavri_threads_release(context->worker);
  // Periodic tasks still queued stay with their holders.
  destroy_members(context);
}

KAVRI_EXPORT kavri_tasks_task_t* kavri_tasks_task_add(kavri_tasks_context_t* context,
                                                      kavri_tasks_function_t function, void* user_data) KAVRI_NOEXCEPT {
  return add(context, function, user_data, 0);
}

KAVRI_EXPORT kavri_tasks_task_t* kavri_tasks_task_add_periodic(kavri_tasks_context_t* context,
                                                               kavri_tasks_function_t function, void* user_data,
                                                               int32_t period_ms) KAVRI_NOEXCEPT {
  return add(context, function, user_data, period_ms);
}

KAVRI_EXPORT void kavri_tasks_task_remove(kavri_tasks_context_t* context, kavri_tasks_task_t* task) KAVRI_NOEXCEPT {
  if (!context || !task) return;
  QueueLock lock(context);
  if (take_out(context, task)) drop_references(task, 1);
}

KAVRI_EXPORT void kavri_tasks_task_release(kavri_tasks_context_t* context, kavri_tasks_task_t* task) KAVRI_NOEXCEPT {
  if (!task) return;
  QueueLock lock(context);  // no lock once the queue is gone: nobody else holds the task then
  drop_references(task, 1);
}

KAVRI_EXPORT int kavri_tasks_task_wait(kavri_tasks_task_t* task) KAVRI_NOEXCEPT {
  if (!task) return 0;
  // Leaving the queue happens once; the flag is set again so that every later
  // wait returns at once too.
  kavri_threads_cond_wait_infinite(task->done);
  kavri_threads_cond_signal(task->done);
  return 1;
}
