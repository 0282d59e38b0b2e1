// The time-synchronisation data stream. Measurements queue their packages on
// one task queue of the stream, so that a slow callback delays later
// packages (in order) but never the measurements, and no delivery outlives
// the stream's termination.
#include "research/time_synchronization_data_stream.h"

#include <mutex>
#include <new>
#include <vector>

#include "kavri/kavri_orv_threads.h"
#include "research/kavri_orv_internal.h"
#include "research/stream.h"
#include "research/subscription.h"

namespace {

// Ties a tracker to the callback id under which the registry holds its subscribers.
// subscribe_device adds a node, unsubscribe_device removes one, and delivery_task reads them to
// turn a tracker into an id.
struct delivery_node_t {
  KavriOrvEyeTracker* tracker;
  int64_t callback_id;
};

// A queued package with the tracker it belongs to. It holds its own copy, because the caller's
// reference may be gone by the time the task runs; delivery_task deletes it.
struct delivery_t {
  KavriOrvEyeTracker* tracker;
  KavriOrvTimeSynchronizationData package;
};

stream_data_t* registry = nullptr;
kavri_threads_mutex_t* registry_mutex = nullptr;

std::mutex nodes_mutex;  // guards nodes and queue
std::vector<delivery_node_t> nodes;  // in the order added
// Null before initialization and from the start of termination;
// time_synchronization_data_call_callbacks then drops its package.
kavri_tasks_context_t* queue = nullptr;

void deliver(KavriOrvTimeSynchronizationData* package, int64_t callback_id) {
  stream_iteration_t iteration;
  stream_function_t function = nullptr;
  void* user_data = nullptr;
  // Runs with nodes_mutex released: that mutex is not recursive, so a callback that came back into
  // subscribe_device or queued a package on this thread would otherwise deadlock.
  for (int more = stream_get_first_callback(&registry, registry_mutex, callback_id, &iteration, &function, &user_data);
       more; more = stream_get_next_callback(&registry, registry_mutex, callback_id, &iteration, &function, &user_data))
    reinterpret_cast<KavriOrvTimeSynchronizationDataCallback>(function)(package, user_data);
}

void delivery_task(void* data) {
  auto* delivery = static_cast<delivery_t*>(data);
  // Stays 0 if the tracker has no node when the task runs, for example because it was unsubscribed
  // after the package was queued. The package is then deleted without a call.
  int64_t callback_id = 0;
  {
    std::lock_guard lock(nodes_mutex);
    for (const delivery_node_t& node : nodes) {
      if (node.tracker != delivery->tracker) continue;
      callback_id = node.callback_id;
      break;
    }
  }
  if (callback_id) deliver(&delivery->package, callback_id);
  delete delivery;
}

int subscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t**, int64_t callback_id) {
  if (!tracker) {
    log_message(0, "Failed to subscribe to time synchronization data. NULL eye tracker supplied!");
    return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  }
  try {
    std::lock_guard lock(nodes_mutex);
    // push_back may have to allocate. If that fails, the nodes already there are unchanged and the
    // caller gets a status instead of an exception.
    nodes.push_back({tracker, callback_id});
  } catch (const std::bad_alloc&) {
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  return KAVRI_ORV_STATUS_OK;
}

int unsubscribe_device(KavriOrvEyeTracker* tracker, kavri_device_t**, int64_t) {
  if (!tracker) {
    log_message(0, "Failed to unsubscribe from time synchronization data. NULL eye tracker supplied!");
    return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  }
  std::lock_guard lock(nodes_mutex);
  for (auto node = nodes.begin(); node != nodes.end(); ++node) {
    if (node->tracker != tracker) continue;
    // The erase invalidates the iterator, so the loop must end here. A tracker without a node
    // still gives the OK status.
    nodes.erase(node);
    break;
  }
  return KAVRI_ORV_STATUS_OK;
}

void release(int64_t callback_id) { stream_data_remove(&registry, registry_mutex, callback_id); }

stream_function_t as_key(KavriOrvTimeSynchronizationDataCallback callback) {
  return reinterpret_cast<stream_function_t>(callback);
}

}  // namespace

void time_synchronization_data_stream_initialize() {
  registry_mutex = kavri_threads_mutex_create();
  std::lock_guard lock(nodes_mutex);
  queue = kavri_tasks_context_create();
}

void time_synchronization_data_stream_terminate() {
  kavri_tasks_context_t* closing = nullptr;
  {
    std::lock_guard lock(nodes_mutex);
    closing = queue;
    // Swapped under the mutex that time_synchronization_data_call_callbacks holds while it adds,
    // so each package is either queued before the closing task or not queued at all. The wait
    // below must happen after the mutex is released, since delivery_task needs it to finish.
    queue = nullptr;  // later measurements queue nothing
  }
  if (closing) {
    // One-shot tasks run in the order added: once this one has run, every
    // package queued before it has been delivered.
    kavri_tasks_task_t* last = kavri_tasks_task_add(closing, [](void*) {}, nullptr);
    if (last) {
      kavri_tasks_task_wait(last);
      kavri_tasks_task_release(closing, last);
    }
    kavri_tasks_context_destroy(closing);
  }
  {
    std::lock_guard lock(nodes_mutex);
    // Cleared only after the queue is drained, because the last deliveries still look up their
    // callback id here. The registry mutex goes after that for the same reason: deliver uses it.
    nodes.clear();
  }
  kavri_threads_mutex_destroy(registry_mutex);
  registry_mutex = nullptr;
}

int time_synchronization_data_stream_subscribe(KavriOrvEyeTracker* tracker,
                                               KavriOrvTimeSynchronizationDataCallback callback, void* user_data) {
  if (!tracker) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return stream_subscription_add(&registry, registry_mutex, tracker, as_key(callback), subscribe_device,
                                 unsubscribe_device, release, user_data);
}

int time_synchronization_data_stream_unsubscribe(KavriOrvEyeTracker* tracker,
                                                 KavriOrvTimeSynchronizationDataCallback callback) {
  if (!tracker) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  return stream_subscription_remove(&registry, registry_mutex, tracker, as_key(callback), unsubscribe_device);
}

void time_synchronization_data_call_callbacks(KavriOrvEyeTracker* tracker,
                                              const KavriOrvTimeSynchronizationData& package) {
  // Held from the check of the queue to the last use of it, so that termination cannot take the
  // queue away in between.
  std::lock_guard lock(nodes_mutex);
  if (!queue) return;
  auto* delivery = new (std::nothrow) delivery_t{tracker, package};
  if (!delivery) return;
  kavri_tasks_task_t* task = kavri_tasks_task_add(queue, delivery_task, delivery);
  // Without a task nothing will run delivery_task, so the delivery is deleted here. Otherwise it
  // belongs to the task and must not be touched again.
  if (!task) {
    delete delivery;
    return;
  }
  kavri_tasks_task_release(queue, task);
}
