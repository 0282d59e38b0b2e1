// Threads, recursive mutexes and signalled conditions on POSIX threads.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

#include "kavri/kavri_orv_threads.h"

struct kavri_threads_t {
  pthread_t id;
  // Set by a successful pass through join, so that a second join returns at once and release knows
  // whether to detach.
  bool joined;
};

struct kavri_threads_mutex_t {
  pthread_mutex_t mutex;
};

// The flag carries the signal and the pthread condition only wakes sleepers, so a signal sent
// before anyone waits is not lost. Both flag and waits are guarded by the mutex.
struct kavri_threads_cond_t {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int flag;  // 1 signalled; sticky until a wait or test consumes it
};

namespace {

// Lives on the heap because kavri_threads_create may return before the new thread has read it.
struct StartRecord {
  kavri_threads_function_t function;
  void* argument;
};

void* thread_start(void* start) {
  // Taken out of the record first, so that a cancelled thread leaves nothing behind.
  const StartRecord record = *static_cast<StartRecord*>(start);
  delete static_cast<StartRecord*>(start);
  // Lets kavri_threads_terminate end a function that reaches no cancellation point, such as a
  // computing loop.
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
  return record.function(record.argument);
}

class CondLock {
 public:
  explicit CondLock(kavri_threads_cond_t* cond) : cond_(cond) { pthread_mutex_lock(&cond_->mutex); }
  ~CondLock() { pthread_mutex_unlock(&cond_->mutex); }
  CondLock(const CondLock&) = delete;
  CondLock& operator=(const CondLock&) = delete;

 private:
  kavri_threads_cond_t* cond_;
};

// The caller holds the mutex, so reading and clearing are one step to other threads and one signal
// satisfies one waiter.
int consume_flag(kavri_threads_cond_t* cond) {
  const int flag = cond->flag;
  cond->flag = 0;
  return flag;
}

}  // namespace

KAVRI_EXPORT kavri_threads_t* kavri_threads_create(kavri_threads_function_t function, void* argument) KAVRI_NOEXCEPT {
  auto* thread = new (std::nothrow) kavri_threads_t{};
  auto* start = new (std::nothrow) StartRecord{function, argument};
  // pthread_create returns its error number instead of setting errno; a failed allocation is given
  // the same form.
  const int created = thread && start ? pthread_create(&thread->id, nullptr, thread_start, start) : ENOMEM;
  if (created != 0) {
    // No thread took the start record over, so both are freed here, either possibly null. errno is
    // set afterwards, so that freeing cannot change it.
    delete start;
    delete thread;
    errno = created;  // the caller may say why
    return nullptr;
  }
  return thread;
}

KAVRI_EXPORT void kavri_threads_join(kavri_threads_t* thread) KAVRI_NOEXCEPT {
  if (!thread || thread->joined) return;
  pthread_join(thread->id, nullptr);
  thread->joined = true;
}

// Ends the handle, not the thread: one that was never joined runs on detached.
KAVRI_EXPORT void kavri_threads_release(kavri_threads_t* thread) KAVRI_NOEXCEPT {
  if (!thread) return;
  // Detaching a joined thread is undefined: only a thread nobody joined is detached.
  if (!thread->joined) pthread_detach(thread->id);
  delete thread;
}

// Only requests the cancellation; it neither waits for the thread nor frees the handle.
KAVRI_EXPORT void kavri_threads_terminate(kavri_threads_t* thread) KAVRI_NOEXCEPT {
  if (thread) pthread_cancel(thread->id);
}

KAVRI_EXPORT kavri_threads_mutex_t* kavri_threads_mutex_create(void) KAVRI_NOEXCEPT {
  auto* mutex = new (std::nothrow) kavri_threads_mutex_t;
  if (!mutex) return nullptr;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // The thread holding the mutex may lock it again, and must then unlock it as many times.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const int result = pthread_mutex_init(&mutex->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (result != 0) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

KAVRI_EXPORT void kavri_threads_mutex_destroy(kavri_threads_mutex_t* mutex) KAVRI_NOEXCEPT {
  if (!mutex) return;
  pthread_mutex_destroy(&mutex->mutex);
  delete mutex;
}

KAVRI_EXPORT int kavri_threads_mutex_lock(kavri_threads_mutex_t* mutex) KAVRI_NOEXCEPT {
  return mutex ? pthread_mutex_lock(&mutex->mutex) : 0;
}

KAVRI_EXPORT int kavri_threads_mutex_unlock(kavri_threads_mutex_t* mutex) KAVRI_NOEXCEPT {
  return mutex ? pthread_mutex_unlock(&mutex->mutex) : 0;
}

KAVRI_EXPORT kavri_threads_cond_t* kavri_threads_cond_create(void) KAVRI_NOEXCEPT {
  auto* cond = new (std::nothrow) kavri_threads_cond_t{};
  if (!cond) return nullptr;
  if (pthread_mutex_init(&cond->mutex, nullptr) != 0) {
    delete cond;
    return nullptr;
  }
  // Timed waits run on the monotonic clock: a change of the wall clock never
  // shortens or lengthens a time-out.
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  const int result = pthread_cond_init(&cond->cond, &attributes);
  pthread_condattr_destroy(&attributes);
  if (result != 0) {
    // The mutex is already initialised at this point and has to be undone too.
    pthread_mutex_destroy(&cond->mutex);
    delete cond;
    return nullptr;
  }
  return cond;
}

KAVRI_EXPORT void kavri_threads_cond_destroy(kavri_threads_cond_t* cond) KAVRI_NOEXCEPT {
  if (!cond) return;
  pthread_cond_destroy(&cond->cond);
  pthread_mutex_destroy(&cond->mutex);
  delete cond;
}

KAVRI_EXPORT void kavri_threads_cond_signal(kavri_threads_cond_t* cond) KAVRI_NOEXCEPT {
  if (!cond) return;
  CondLock lock(cond);
  // Set under the mutex, so a waiter cannot miss it between testing the flag and falling asleep.
  // Two signals before a wait count as one.
  cond->flag = 1;
  pthread_cond_signal(&cond->cond);
}

KAVRI_EXPORT int kavri_threads_cond_is_signaled(kavri_threads_cond_t* cond) KAVRI_NOEXCEPT {
  if (!cond) return 0;
  CondLock lock(cond);
  return consume_flag(cond);
}

// The flag is tested in a loop because a wait may wake spuriously, or after another thread has
// consumed the signal.
KAVRI_EXPORT int kavri_threads_cond_wait_infinite(kavri_threads_cond_t* cond) KAVRI_NOEXCEPT {
  if (!cond) return 0;
  CondLock lock(cond);
  while (!cond->flag) pthread_cond_wait(&cond->cond, &cond->mutex);
  return consume_flag(cond);
}

KAVRI_EXPORT int kavri_threads_cond_wait(kavri_threads_cond_t* cond, int timeout_ms) KAVRI_NOEXCEPT {
  if (!cond) return 0;
  timespec deadline{};
  // The deadline is absolute and taken once, so spurious wake-ups do not prolong the wait.
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const int ms = timeout_ms > 0 ? timeout_ms : 0;
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // One carry is enough, as both parts are below a second: 1500 ms from 10 s 700000000 ns gives 11
  // s 1200000000 ns, then 12 s 200000000 ns.
  if (deadline.tv_nsec > 999999999L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  CondLock lock(cond);
  while (!cond->flag) {
    if (pthread_cond_timedwait(&cond->cond, &cond->mutex, &deadline) == ETIMEDOUT) break;
  }
  // Gives 0 after a time-out, but 1 if a signal came in before the mutex was regained.
  return consume_flag(cond);
}
