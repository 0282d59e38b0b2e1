/* The research layer's run-time kit: threads, recursive mutexes, signalled
 * conditions, task queues with one worker thread and guarded lists. Every
 * handle is opaque; every operation tolerates a NULL handle. */
#ifndef KAVRI_KAVRI_ORV_THREADS_H
#define KAVRI_KAVRI_ORV_THREADS_H

#include <stdint.h>

#include "kavri/kavri_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kavri_threads_t kavri_threads_t;
typedef struct kavri_threads_mutex_t kavri_threads_mutex_t;
typedef struct kavri_threads_cond_t kavri_threads_cond_t;
typedef struct kavri_tasks_context_t kavri_tasks_context_t;
typedef struct kavri_tasks_task_t kavri_tasks_task_t;
typedef struct kavri_linked_list_t kavri_linked_list_t;

typedef void* (*kavri_threads_function_t)(void* argument);
typedef void (*kavri_tasks_function_t)(void* user_data);
/* Non-zero when data matches the argument. */
typedef int (*kavri_linked_list_match_t)(void* data, void* argument);
typedef void (*kavri_linked_list_free_t)(void* data);

/* Threads. kavri_threads_create starts function(argument) on a new thread
 * (NULL when it cannot, with errno saying why: EAGAIN or ENOMEM when memory
 * or threads ran out); the handle is the caller's. kavri_threads_join
 * waits for the thread's end (once; later joins return at once), then
 * kavri_threads_release frees the handle, detaching a thread nobody joined.
 * kavri_threads_terminate cancels the thread. */
KAVRI_EXPORT kavri_threads_t* kavri_threads_create(kavri_threads_function_t function, void* argument) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_threads_join(kavri_threads_t* thread) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_threads_release(kavri_threads_t* thread) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_threads_terminate(kavri_threads_t* thread) KAVRI_NOEXCEPT;

/* Recursive mutexes: the same thread may lock again, each lock needs its
 * unlock. kavri_threads_mutex_create gives NULL when it cannot;
 * kavri_threads_mutex_destroy frees an unlocked mutex;
 * kavri_threads_mutex_lock and kavri_threads_mutex_unlock give 0 on
 * success (and for NULL), else the system's error number. */
KAVRI_EXPORT kavri_threads_mutex_t* kavri_threads_mutex_create(void) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_threads_mutex_destroy(kavri_threads_mutex_t* mutex) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_threads_mutex_lock(kavri_threads_mutex_t* mutex) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_threads_mutex_unlock(kavri_threads_mutex_t* mutex) KAVRI_NOEXCEPT;

/* Conditions with a sticky flag: a signal nobody waits for stays set until the
 * next wait or test consumes it; several signals count as one. Waits return 1
 * when signalled, 0 on time-out (and for NULL).
 * kavri_threads_cond_create (NULL when it cannot), kavri_threads_cond_destroy,
 * kavri_threads_cond_signal, kavri_threads_cond_is_signaled (consumes the
 * flag without waiting), kavri_threads_cond_wait_infinite and
 * kavri_threads_cond_wait (up to timeout_ms on the monotonic clock). */
KAVRI_EXPORT kavri_threads_cond_t* kavri_threads_cond_create(void) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_threads_cond_destroy(kavri_threads_cond_t* cond) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_threads_cond_signal(kavri_threads_cond_t* cond) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_threads_cond_is_signaled(kavri_threads_cond_t* cond) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_threads_cond_wait_infinite(kavri_threads_cond_t* cond) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_threads_cond_wait(kavri_threads_cond_t* cond, int timeout_ms) KAVRI_NOEXCEPT;

/* Task queues: one worker runs the tasks one at a time, one-shot tasks first
 * and in the order added. An added task carries the caller's reference, given
 * back with kavri_tasks_task_release (after kavri_tasks_task_wait to wait for
 * it to leave the queue). Once its queue is destroyed, a task is released
 * with a NULL context.
 * kavri_tasks_context_create starts the worker (NULL when it cannot);
 * kavri_tasks_context_destroy stops and joins it, so it must not run on the
 * worker. kavri_tasks_task_add queues a one-shot task,
 * kavri_tasks_task_add_periodic one that runs every period_ms (NULL when
 * either cannot). kavri_tasks_task_remove takes a task out of its queue;
 * kavri_tasks_task_wait returns (1) once the task has left the queue (a
 * one-shot task has run). */
KAVRI_EXPORT kavri_tasks_context_t* kavri_tasks_context_create(void) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_tasks_context_destroy(kavri_tasks_context_t* context) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_tasks_task_t* kavri_tasks_task_add(kavri_tasks_context_t* context, kavri_tasks_function_t function,
                                                      void* user_data) KAVRI_NOEXCEPT;
KAVRI_EXPORT kavri_tasks_task_t* kavri_tasks_task_add_periodic(kavri_tasks_context_t* context,
                                                               kavri_tasks_function_t function, void* user_data,
                                                               int32_t period_ms) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_tasks_task_remove(kavri_tasks_context_t* context, kavri_tasks_task_t* task) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_tasks_task_release(kavri_tasks_context_t* context, kavri_tasks_task_t* task) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_tasks_task_wait(kavri_tasks_task_t* task) KAVRI_NOEXCEPT;

/* Lists from the newest entry to the oldest, with one iteration cursor,
 * each guarded by its own mutex. kavri_linked_list_create (NULL when it
 * cannot); kavri_linked_list_destroy frees every entry with its free
 * function; kavri_linked_list_add puts data (not NULL) in front with the
 * function that frees it (may be NULL) and gives 0, or 1 when the list or
 * the data is NULL or memory ran out, the data then staying the caller's;
 * kavri_linked_list_get gives the
 * first entry that match accepts, or NULL; kavri_linked_list_remove takes
 * out the entry and frees it, kavri_linked_list_remove_dont_free only takes
 * it out; kavri_linked_list_is_empty gives 1 or 0;
 * kavri_linked_list_get_first and kavri_linked_list_get_next walk the
 * entries with the list's one cursor (NULL at the end). */
KAVRI_EXPORT kavri_linked_list_t* kavri_linked_list_create(void) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_linked_list_destroy(kavri_linked_list_t* list) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_linked_list_add(kavri_linked_list_t* list, void* data, kavri_linked_list_free_t free_function) KAVRI_NOEXCEPT;
KAVRI_EXPORT void* kavri_linked_list_get(kavri_linked_list_t* list, kavri_linked_list_match_t match, void* argument) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_linked_list_remove(kavri_linked_list_t* list, void* data) KAVRI_NOEXCEPT;
KAVRI_EXPORT void kavri_linked_list_remove_dont_free(kavri_linked_list_t* list, void* data) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_linked_list_is_empty(kavri_linked_list_t* list) KAVRI_NOEXCEPT;
KAVRI_EXPORT void* kavri_linked_list_get_first(kavri_linked_list_t* list) KAVRI_NOEXCEPT;
KAVRI_EXPORT void* kavri_linked_list_get_next(kavri_linked_list_t* list) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
