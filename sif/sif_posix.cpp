/*
 * Provides mutexes, counting events, named threads, clocks, sleeps and random bytes on top of
 * POSIX. A context is one memory block, a header followed by fixed pools of mutex, event and
 * thread slots; a create function takes a free slot under the pool mutex and returns null when its
 * pool is full. Each slot in use points back to its context, so the destroy and join functions
 * need only the slot. The simp event functions lock the event themselves, while the adv wait
 * functions expect the caller to hold its lock. The context must outlive every object and thread
 * made from it.
 */
#include "sif/sif_posix.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>

// Slot states of the pools.
enum : uint32_t {
  // Must be zero: a new context is zeroed as a whole, which makes all its slots free, and clearing
  // a thread slot with memset frees it again.
  kSlotFree = 0,
  kSlotInUse = 1,
  // A thread whose creation was reported as failed while it runs: the slot
  // stays taken until the thread's entry routine releases it at its end.
  kSlotReservedUntilEnd = 2,
};

struct sif_mutex {
  sif_ctx* ctx;
  pthread_mutex_t mutex;
  uint32_t in_use;
};

// An event counts signals and is set once the count reaches the threshold. The mutex guards the
// counter; the pool mutex guards only the taking and freeing of the slot.
struct sif_event {
  sif_ctx* ctx;
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  uint32_t in_use;
  uint32_t threshold;
  uint32_t counter;
};

struct sif_thread {
  sif_ctx* ctx;
  void* user_data;
  sif_thread_proc procedure;
  char name[SIF_THREAD_NAME_MAX + 1];
  pthread_t handle;
  uint32_t in_use;
};

struct sif_ctx {
  pthread_mutex_t pool_mutex;  // guards slot allocation in all three pools
  uint64_t block_size;
  // SCHED_FIFO priority for each priority class, used only for threads that really run in real
  // time.
  int32_t priorities[SIF_PRIORITY_CLASS_COUNT];
  uint32_t mutex_count;
  uint32_t event_count;
  uint32_t thread_count;
  uint32_t cpu_count;
  // 1 if the block was allocated here and must be freed on destruction, 0 if the caller supplied
  // the storage.
  uint32_t owns_block;
  sif_mutex* mutexes;
  sif_event* events;
  sif_thread* threads;
  // No mutex slot below it is free: an owner that creates a thousand
  // mutexes in a row does not scan the pool a thousand times.
  uint32_t mutex_search_from;
  uint8_t reserved[4];
};

// Storage is sized with the header's constants but laid out with the real structs. If the two
// differed, the pools could run past the end of the block.
static_assert(sizeof(sif_ctx) == SIF_CONTEXT_HEADER_SIZE);
static_assert(sizeof(sif_mutex) == SIF_MUTEX_SLOT_SIZE);
static_assert(sizeof(sif_event) == SIF_EVENT_SLOT_SIZE);
static_assert(sizeof(sif_thread) == SIF_THREAD_SLOT_SIZE);

namespace {

class PoolLock {
 public:
  explicit PoolLock(sif_ctx* ctx) : ctx_(ctx) { pthread_mutex_lock(&ctx_->pool_mutex); }
  ~PoolLock() { pthread_mutex_unlock(&ctx_->pool_mutex); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  sif_ctx* ctx_;
};

void fill_priority_table(int32_t (&table)[SIF_PRIORITY_CLASS_COUNT]) {
  const int32_t min = sched_get_priority_min(SCHED_FIFO);
  const int32_t max = sched_get_priority_max(SCHED_FIFO);
  const int32_t span = max - min + 1;
  table[0] = min;
  // Spreads the middle classes evenly, rounding down. With Linux's range of 1 to 99 the span is
  // 99, so class 1 gets 1 + 99 / 6 = 17 and class 3 gets 1 + 297 / 6 = 50.
  for (int32_t k = 1; k < SIF_PRIORITY_CLASS_COUNT - 1; ++k) table[k] = min + (span * k) / 6;
  table[SIF_PRIORITY_CLASS_COUNT - 1] = max;
}

// Deadline `timeout_us` from now on the monotonic clock, which the events'
// condition variables use, so wall-clock changes do not move time-outs.
timespec deadline_after(uint32_t timeout_us) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Computed in 64 bits, as a long time-out in nanoseconds does not fit in 32. The carry keeps
  // tv_nsec below one second: 900,000,000 ns plus 250,000 us gives 1,150,000,000, so one second is
  // added and 150,000,000 remain. An out-of-range value would make the timed wait fail with
  // EINVAL, which the loop in wait_locked does not treat as its end.
  const uint64_t ns = static_cast<uint64_t>(now.tv_nsec) + static_cast<uint64_t>(timeout_us) * 1000u;
  now.tv_sec += static_cast<time_t>(ns / 1000000000u);
  now.tv_nsec = static_cast<long>(ns % 1000000000u);
  return now;
}

// On failure nothing stays initialized, so the caller can simply leave the slot free.
bool init_event_sync(sif_event* e) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  const bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&e->cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  if (!ok) return false;
  if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
    pthread_cond_destroy(&e->cond);
    return false;
  }
  return true;
}

// Wait with the event mutex held. Returns 0 when the event is set, -1 on time-out.
int wait_locked(sif_event* e, int reset, bool timed, uint32_t timeout_us) {
  // Without a reset, earlier signals count: at threshold 3 with two already counted, one more ends
  // the wait. With a reset, three new ones are needed.
  if (reset) e->counter = 0;
  int result = 0;
  // A zero time-out only polls. Combined with a reset it gives -1, because the counter was just
  // cleared and the threshold is at least 1.
  if (timed && timeout_us == 0) {
    result = e->counter >= e->threshold ? 0 : -1;
  } else if (timed) {
    const timespec deadline = deadline_after(timeout_us);
    // The loop absorbs spurious wake-ups, and because the deadline is absolute they do not
    // lengthen the wait.
    while (e->counter < e->threshold) {
      if (pthread_cond_timedwait(&e->cond, &e->mutex, &deadline) == ETIMEDOUT) break;
    }
    // A signal that raced the time-out still counts: it must not be lost.
    result = e->counter >= e->threshold ? 0 : -1;
  } else {
    while (e->counter < e->threshold) pthread_cond_wait(&e->cond, &e->mutex);
  }
  // Cleared after a time-out too, so a partial count does not carry over to the next wait, nor do
  // signals beyond the threshold.
  e->counter = 0;
  return result;
}

// Adds one to the counter with the event mutex held; true when it just reached the threshold.
bool count_locked(sif_event* e) { return ++e->counter == e->threshold; }

void* thread_entry(void* arg) {
  auto* slot = static_cast<sif_thread*>(arg);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGQUIT);
  // Blocked before the procedure runs, so these signals go to threads that still accept them.
  // Threads started by the procedure inherit the mask.
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  sif_ctx* ctx = slot->ctx;
  slot->procedure(slot, slot->name, slot->user_data);

  // Release the slot of a thread nobody can join (its creation was reported failed).
  PoolLock lock(ctx);
  // sif_thread_create holds the pool mutex until it has set the slot's final state, so even a
  // thread that ends at once waits here and sees that state. An ordinary slot is left alone, for
  // sif_thread_join to clear.
  if (slot->in_use == kSlotReservedUntilEnd) std::memset(static_cast<void*>(slot), 0, sizeof *slot);
  return nullptr;
}

bool affinity_selects_a_cpu(uint32_t mask, uint32_t cpu_count) {
  // The mask repeats every 32 CPUs: on a machine with 40, bit 4 stands for CPUs 4 and 36. On one
  // with 4 CPUs, bit 4 alone selects nothing and the mask is refused.
  for (uint32_t i = 0; i < cpu_count; ++i)
    if (mask & (1u << (i % 32))) return true;
  return false;
}

// Builds the attribute object of step 5; false on any failure.
bool fill_attributes(pthread_attr_t* attr, const sif_ctx* ctx, const sif_thread_attributes* a, bool* real_time) {
  if (a->stack_size != 0 && pthread_attr_setstacksize(attr, a->stack_size) != 0) return false;
  if (a->affinity_mask != SIF_AFFINITY_NONE) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (uint32_t i = 0; i < ctx->cpu_count && i < CPU_SETSIZE; ++i)
      if (a->affinity_mask & (1u << (i % 32))) CPU_SET(i, &set);
    if (pthread_attr_setaffinity_np(attr, sizeof set, &set) != 0) return false;
  }
  *real_time = a->real_time == 1 && geteuid() == 0;
  // A real-time request without root rights is not an error; the thread starts with normal
  // scheduling.
  if (*real_time) {
    sched_param param{};
    if (sched_getparam(0, &param) != 0) return false;
    param.sched_priority = ctx->priorities[a->priority_class];
    // Without PTHREAD_EXPLICIT_SCHED the new thread would inherit its creator's scheduling and
    // ignore the policy and priority set here.
    if (pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED) != 0 ||
        pthread_attr_setschedpolicy(attr, SCHED_FIFO) != 0 || pthread_attr_setschedparam(attr, &param) != 0)
      return false;
  }
  return true;
}

// Starts the thread of a slot; true when it runs.
bool start_thread(sif_thread* slot, const sif_ctx* ctx, const sif_thread_attributes* a) {
  if (!a) return pthread_create(&slot->handle, nullptr, thread_entry, slot) == 0;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool real_time = false;
  bool ok = fill_attributes(&attr, ctx, a, &real_time) && pthread_create(&slot->handle, &attr, thread_entry, slot) == 0;
  if (ok && !real_time && a->priority_class <= 2) {
    // Low classes yield to interactive work; failures here are not errors.
    sched_param param{};
    if (sched_getparam(0, &param) == 0) {
      // Linux accepts only priority 0 for SCHED_BATCH, while the value just read may come from a
      // real-time caller.
      param.sched_priority = 0;
      pthread_setschedparam(slot->handle, SCHED_BATCH, &param);
    }
  }
  pthread_attr_destroy(&attr);
  return ok;
}

}  // namespace

sif_ctx* sif_context_create(uint32_t mutex_count, uint32_t event_count, uint32_t thread_count, void* storage,
                            size_t storage_size) {
  const size_t size = SIF_CONTEXT_SIZE(mutex_count, event_count, thread_count);
  void* block = storage;
  if (storage) {
    if (storage_size < size) return nullptr;
    // Caller storage may hold anything, and a nonzero in_use would make a slot look taken. The
    // storage must also be aligned for the structs placed in it.
    std::memset(storage, 0, size);
  } else {
    block = std::calloc(1, size);
    if (!block) return nullptr;
  }

  auto* ctx = static_cast<sif_ctx*>(block);
  auto* bytes = static_cast<uint8_t*>(block);
  ctx->owns_block = storage ? 0 : 1;
  ctx->block_size = size;
  ctx->mutex_count = mutex_count;
  ctx->event_count = event_count;
  ctx->thread_count = thread_count;
  // The pools follow the header in the order mutexes, events, threads, each starting where the one
  // before ends.
  ctx->mutexes = reinterpret_cast<sif_mutex*>(bytes + SIF_CONTEXT_HEADER_SIZE);
  ctx->events = reinterpret_cast<sif_event*>(ctx->mutexes + mutex_count);
  ctx->threads = reinterpret_cast<sif_thread*>(ctx->events + event_count);
  if (pthread_mutex_init(&ctx->pool_mutex, nullptr) != 0) {
    if (!storage) std::free(block);
    return nullptr;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // If the count cannot be read it is 0, and sif_thread_create then refuses every affinity mask
  // except SIF_AFFINITY_NONE.
  ctx->cpu_count = online > 0 ? static_cast<uint32_t>(online) : 0;
  fill_priority_table(ctx->priorities);
  return ctx;
}

// Threads are neither stopped nor joined here, so they must have ended before: thread_entry still
// uses the context and its slot after the procedure returns.
int sif_context_destroy(sif_ctx* ctx) {
  if (!ctx) return 0;
  for (uint32_t i = 0; i < ctx->event_count; ++i) {
    sif_event* e = &ctx->events[i];
    // Only slots in use hold initialized pthread objects; destroying the others would be
    // undefined.
    if (e->in_use != kSlotInUse) continue;
    pthread_cond_destroy(&e->cond);
    pthread_mutex_destroy(&e->mutex);
  }
  for (uint32_t i = 0; i < ctx->mutex_count; ++i)
    if (ctx->mutexes[i].in_use == kSlotInUse) pthread_mutex_destroy(&ctx->mutexes[i].mutex);
  pthread_mutex_destroy(&ctx->pool_mutex);
  if (ctx->owns_block) std::free(ctx);
  return 0;
}

size_t sif_context_get_size(const sif_ctx* ctx) { return ctx ? ctx->block_size : 0; }
uint32_t sif_get_cpu_count(const sif_ctx* ctx) { return ctx ? ctx->cpu_count : 0; }

sif_mutex* sif_mutex_create(sif_ctx* ctx) {
  if (!ctx) return nullptr;
  PoolLock lock(ctx);
  for (uint32_t i = ctx->mutex_search_from; i < ctx->mutex_count; ++i) {
    sif_mutex* m = &ctx->mutexes[i];
    if (m->in_use != kSlotFree) continue;
    if (pthread_mutex_init(&m->mutex, nullptr) != 0) return nullptr;
    m->ctx = ctx;
    m->in_use = kSlotInUse;
    ctx->mutex_search_from = i + 1;
    return m;
  }
  return nullptr;
}

void sif_mutex_destroy(sif_mutex* m) {
  if (!m) return;
  sif_ctx* ctx = m->ctx;
  PoolLock lock(ctx);
  pthread_mutex_destroy(&m->mutex);
  m->in_use = kSlotFree;
  const auto index = static_cast<uint32_t>(m - ctx->mutexes);
  // Keeps the rule that no slot below the start is free. With slots 0 to 4 taken the start is 5;
  // destroying slot 2 moves it to 2, and the next create takes that slot and sets the start to 3.
  if (index < ctx->mutex_search_from) ctx->mutex_search_from = index;
}

int sif_mutex_lock(sif_mutex* m) { return pthread_mutex_lock(&m->mutex); }
int sif_mutex_unlock(sif_mutex* m) { return pthread_mutex_unlock(&m->mutex); }
// The result has the opposite sense to sif_mutex_lock: 1 means the lock was taken, 0 that it was
// not.
int sif_mutex_try_lock(sif_mutex* m) { return pthread_mutex_trylock(&m->mutex) == 0 ? 1 : 0; }
sif_ctx* sif_mutex_get_context(const sif_mutex* m) { return m ? m->ctx : nullptr; }

sif_event* sif_event_create(sif_ctx* ctx, uint32_t threshold) {
  if (!ctx || threshold == 0) return nullptr;
  PoolLock lock(ctx);
  for (uint32_t i = 0; i < ctx->event_count; ++i) {
    sif_event* e = &ctx->events[i];
    if (e->in_use != kSlotFree) continue;
    if (!init_event_sync(e)) return nullptr;
    e->ctx = ctx;
    e->counter = 0;
    e->threshold = threshold;
    e->in_use = kSlotInUse;
    return e;
  }
  return nullptr;
}

void sif_event_destroy(sif_event* e) {
  if (!e) return;
  // Destroyed before the slot is marked free; otherwise another thread could take the slot and
  // have its new objects destroyed. No thread may be waiting on the event by now.
  pthread_mutex_destroy(&e->mutex);
  pthread_cond_destroy(&e->cond);
  PoolLock lock(e->ctx);
  e->in_use = kSlotFree;
  e->counter = 0;
}

sif_ctx* sif_event_get_context(const sif_event* e) { return e ? e->ctx : nullptr; }

int sif_simp_event_signal(sif_event* e) {
  pthread_mutex_lock(&e->mutex);
  const bool reached = count_locked(e);
  pthread_mutex_unlock(&e->mutex);
  // Only the signal that brings the counter exactly to the threshold wakes a waiter; later ones
  // just count. Signalling after the unlock spares the woken thread from blocking on the mutex.
  return reached ? pthread_cond_signal(&e->cond) : 0;
}

int sif_simp_event_wait(sif_event* e, int reset) {
  pthread_mutex_lock(&e->mutex);
  const int result = wait_locked(e, reset, false, 0);
  pthread_mutex_unlock(&e->mutex);
  return result;
}

int sif_simp_event_timedwait(sif_event* e, int reset, uint32_t timeout_us) {
  pthread_mutex_lock(&e->mutex);
  const int result = wait_locked(e, reset, true, timeout_us);
  pthread_mutex_unlock(&e->mutex);
  return result;
}

int sif_adv_event_lock(sif_event* e) { return pthread_mutex_lock(&e->mutex); }

// Lets a caller change its own data under the event's lock and then count a signal and unlock in
// one step.
int sif_adv_event_unlock(sif_event* e, int signal) {
  if (!signal) return pthread_mutex_unlock(&e->mutex);
  const bool reached = count_locked(e);
  pthread_mutex_unlock(&e->mutex);
  return reached ? pthread_cond_signal(&e->cond) : 0;
}

// The caller must hold the lock from sif_adv_event_lock. The wait gives it up while sleeping and
// holds it again on return, so the caller still has to unlock.
int sif_adv_event_wait(sif_event* e, int reset) { return wait_locked(e, reset, false, 0); }

int sif_adv_event_timedwait(sif_event* e, int reset, uint32_t timeout_us) {
  return wait_locked(e, reset, true, timeout_us);
}

sif_thread* sif_thread_create(sif_ctx* ctx, sif_thread_proc procedure, const sif_thread_attributes* attributes,
                              const char* name, void* user_data) {
  if (!ctx || !procedure || !name) return nullptr;
  if (attributes) {
    // Checked before a slot is taken, because the class later indexes the priority table.
    if (attributes->priority_class >= SIF_PRIORITY_CLASS_COUNT) return nullptr;
    if (attributes->affinity_mask != SIF_AFFINITY_NONE &&
        !affinity_selects_a_cpu(attributes->affinity_mask, ctx->cpu_count))
      return nullptr;
  }

  PoolLock lock(ctx);
  sif_thread* slot = nullptr;
  for (uint32_t i = 0; i < ctx->thread_count && !slot; ++i)
    if (ctx->threads[i].in_use == kSlotFree) slot = &ctx->threads[i];
  if (!slot) return nullptr;

  slot->ctx = ctx;
  slot->user_data = user_data;
  slot->procedure = procedure;
  // A longer name is cut to SIF_THREAD_NAME_MAX characters, and sif_thread_get compares with the
  // name as stored.
  std::snprintf(slot->name, sizeof slot->name, "%s", name);
  if (!start_thread(slot, ctx, attributes)) {
    std::memset(static_cast<void*>(slot), 0, sizeof *slot);
    return nullptr;
  }

  // The system keeps 15 characters of a thread name.
  char short_name[16] = {};
  // Copies at most 15 characters into the zeroed buffer, so the terminator stays. Linux refuses a
  // longer name instead of shortening it.
  std::memcpy(short_name, slot->name, std::min(std::strlen(slot->name), sizeof short_name - 1));
  const int named = pthread_setname_np(slot->handle, short_name);
  // ENOENT and ESRCH can mean that the thread has already ended. That is no failure, as it can
  // still be joined.
  if (named != 0 && named != ENOENT && named != ESRCH) {
    // Reported as failed while it runs: nobody will join it, so it releases its own slot.
    pthread_detach(slot->handle);
    slot->in_use = kSlotReservedUntilEnd;
    return nullptr;
  }
  slot->in_use = kSlotInUse;
  return slot;
}

int sif_thread_join(sif_thread* t) {
  if (!t) return -1;
  // Joined before the pool mutex is taken: the ending thread needs that mutex in thread_entry, so
  // holding it here would deadlock.
  const int result = pthread_join(t->handle, nullptr);
  PoolLock lock(t->ctx);
  // Frees the slot, so the pointer must not be used again. The lock keeps its own copy of the
  // context pointer and can still unlock after this.
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  return result;
}

sif_thread* sif_thread_get(sif_ctx* ctx, const char* name) {
  if (!ctx || !name) return nullptr;
  PoolLock lock(ctx);
  // If several threads share a name, the one in the lowest slot is returned.
  for (uint32_t i = 0; i < ctx->thread_count; ++i)
    if (ctx->threads[i].in_use == kSlotInUse && std::strcmp(ctx->threads[i].name, name) == 0) return &ctx->threads[i];
  return nullptr;
}

sif_ctx* sif_thread_get_context(const sif_thread* t) { return t ? t->ctx : nullptr; }

void sif_msleep(uint32_t milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // When a signal interrupts the sleep, nanosleep stores the time left, and the loop sleeps only
  // for that.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void sif_sleep_out_us(int64_t remaining_us) {
  // Rounds up so that the sleep does not end early: 1500 us becomes 2 ms. Zero or less returns at
  // once.
  if (remaining_us > 0) sif_msleep(static_cast<uint32_t>((remaining_us + 999) / 1000));
}

uintptr_t sif_thread_token(void) {
  // Each live thread has its own copy, so the address tells threads apart. It may be reused after
  // a thread has ended.
  static thread_local char token;
  return reinterpret_cast<uintptr_t>(&token);
}

namespace {
// Kept per thread, like errno, so a thread reads back only the error it set itself.
thread_local int last_connect_error = 0;
}  // namespace

void sif_set_connect_error(int error) { last_connect_error = error; }
int sif_get_connect_error(void) { return last_connect_error; }

uint64_t sif_get_timestamp_us(sif_ctx* /*ctx*/) {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

uint64_t sif_get_date_us(void) {
  timespec now{};
  // Wall-clock time, which can jump when the clock is set; intervals belong to
  // sif_get_timestamp_us.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

int sif_get_random_data(sif_ctx* /*ctx*/, void* buffer, size_t length) {
  FILE* device = std::fopen("/dev/urandom", "rb");
  if (!device) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t filled = 0;
  // A read may return fewer bytes than asked for, so it goes on until the buffer is full or a read
  // gives nothing. A partly filled buffer is reported as -1.
  while (filled < length) {
    const size_t got = std::fread(out + filled, 1, length - filled, device);
    if (got == 0) break;
    filled += got;
  }
  std::fclose(device);
  return filled == length ? 0 : -1;
}
