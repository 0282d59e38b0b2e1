/* System interface: fixed pools of mutexes, counting events and named
 * threads, and microsecond clocks, for the layers below the device-engine
 * interface. A context is sized once at creation, usually inside its owner's
 * record, so nothing is allocated while the system runs. */
#ifndef KAVRI_SIF_POSIX_H
#define KAVRI_SIF_POSIX_H

#include <stddef.h>
#include <stdint.h>

typedef struct sif_ctx sif_ctx;
typedef struct sif_mutex sif_mutex;
typedef struct sif_event sif_event;
typedef struct sif_thread sif_thread;

typedef void (*sif_thread_proc)(sif_thread* thread, const char* name, void* user_data);

#define SIF_PRIORITY_CLASS_COUNT 7
#define SIF_AFFINITY_NONE 0xFFFFFFFFu
#define SIF_THREAD_NAME_MAX 31

typedef struct sif_thread_attributes {
  uint32_t stack_size;     /* 0: system default */
  uint32_t priority_class; /* 0 to 6 */
  uint32_t affinity_mask;  /* SIF_AFFINITY_NONE: no affinity; bit (cpu mod 32) selects a cpu */
  uint32_t real_time;      /* 1: real-time scheduling when run by the superuser */
} sif_thread_attributes;

/* Bytes a context with the given pools needs. */
#define SIF_CONTEXT_HEADER_SIZE 128u
#define SIF_MUTEX_SLOT_SIZE 56u
#define SIF_EVENT_SLOT_SIZE 112u
#define SIF_THREAD_SLOT_SIZE 72u
#define SIF_CONTEXT_SIZE(mutexes, events, threads)                                             \
  (SIF_CONTEXT_HEADER_SIZE + SIF_MUTEX_SLOT_SIZE * (size_t)(mutexes) +                          \
   SIF_EVENT_SLOT_SIZE * (size_t)(events) + SIF_THREAD_SLOT_SIZE * (size_t)(threads))

/* With storage (8-byte aligned, at least SIF_CONTEXT_SIZE bytes) the context
 * lives there; without, it takes one zeroed heap block. Null on failure. */
sif_ctx* sif_context_create(uint32_t mutex_count, uint32_t event_count, uint32_t thread_count, void* storage,
                            size_t storage_size);
/* Destroys what is still in use; threads must have been joined by their owners. */
int sif_context_destroy(sif_ctx* ctx);
size_t sif_context_get_size(const sif_ctx* ctx);
uint32_t sif_get_cpu_count(const sif_ctx* ctx);

sif_mutex* sif_mutex_create(sif_ctx* ctx);
void sif_mutex_destroy(sif_mutex* mutex);
int sif_mutex_lock(sif_mutex* mutex);
int sif_mutex_unlock(sif_mutex* mutex);
/* 1 when taken, 0 when held elsewhere; never blocks. */
int sif_mutex_try_lock(sif_mutex* mutex);
sif_ctx* sif_mutex_get_context(const sif_mutex* mutex);

/* A counting event is set once its counter reaches the threshold; a wait
 * consumes it by zeroing the counter. */
sif_event* sif_event_create(sif_ctx* ctx, uint32_t threshold);
void sif_event_destroy(sif_event* event);
sif_ctx* sif_event_get_context(const sif_event* event);

int sif_simp_event_signal(sif_event* event);
int sif_simp_event_wait(sif_event* event, int reset);
/* 0 when set, -1 on time-out; timeout 0 only checks. Zeroes the counter. */
int sif_simp_event_timedwait(sif_event* event, int reset, uint32_t timeout_us);

/* Advanced use: the caller holds the event mutex around a section of its own. */
int sif_adv_event_lock(sif_event* event);
int sif_adv_event_unlock(sif_event* event, int signal);
int sif_adv_event_wait(sif_event* event, int reset);
int sif_adv_event_timedwait(sif_event* event, int reset, uint32_t timeout_us);

sif_thread* sif_thread_create(sif_ctx* ctx, sif_thread_proc procedure, const sif_thread_attributes* attributes,
                              const char* name, void* user_data);
int sif_thread_join(sif_thread* thread);
sif_thread* sif_thread_get(sif_ctx* ctx, const char* name);
sif_ctx* sif_thread_get_context(const sif_thread* thread);

void sif_msleep(uint32_t milliseconds);
/* Sleeps out what remains of a time-out, in microseconds rounded up to whole
 * milliseconds; nothing when none remains. Waits that have nothing worth
 * polling use it instead of returning at once, so no loop around them spins. */
void sif_sleep_out_us(int64_t remaining_us);
/* A token of the calling thread: never 0, and no two live threads share one.
 * Lets a lock's holder be recorded, so that only it gives the lock back. */
uintptr_t sif_thread_token(void);

/* The system error (errno) of this thread's last failed connection attempt,
 * 0 when none failed since it was last set to 0: the transport notes it, so
 * that the layer that knows the URL can name why a connection failed. */
void sif_set_connect_error(int error);
int sif_get_connect_error(void);
/* Monotonic clock in microseconds; 0 if it cannot be read. */
uint64_t sif_get_timestamp_us(sif_ctx* ctx);
/* Calendar time in microseconds since the epoch; 0 if it cannot be read. */
uint64_t sif_get_date_us(void);
/* Fills the buffer from /dev/urandom: 0, or -1 when it cannot be filled. */
int sif_get_random_data(sif_ctx* ctx, void* buffer, size_t length);

#endif
