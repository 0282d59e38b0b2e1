// The execution thread and what it delivers, in the order it was queued: log
// messages to the application's logger, stream errors to the subscribers of a
// tracker, and the research layer's own notifications. Each is called through
// its entry's gate (callback_gate.h), with no mutex of this file held.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "kavri/kavri_orv_threads.h"
#include "research/callback_gate.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_threads_lock.h"

namespace {

// Turns reports from other threads into calls on one execution thread. A reporter copies its data
// into a heap record and queue hands it to a one-shot task; the matching deliver function looks up
// the receiver at that moment, calls it and frees the record. Receivers live in linked lists, or
// in a single entry for the logger, each under its own mutex, while context_guard covers the task
// context. Nodes are unlinked under the mutex and retired after it is released. Initialisation
// creates the mutexes and the context; termination drains the queue before it destroys them.
template <typename Node>
void dispose_node(callback_gate_t* gate) {
  // The gate is known here by its base type; casting back first makes delete free the whole node.
  delete static_cast<Node*>(gate);
}

// Linked in at the head, so a walk from stream_errors meets falling sequence numbers, which
// deliver_stream_error relies on.
struct StreamErrorNode : callback_gate_t {
  StreamErrorNode(KavriOrvEyeTracker* t, KavriOrvStreamErrorCallback c, void* u, uint64_t s, StreamErrorNode* n)
      : callback_gate_t(dispose_node<StreamErrorNode>), tracker(t), callback(c), user_data(u), sequence(s), next(n) {}
  KavriOrvEyeTracker* tracker;
  KavriOrvStreamErrorCallback callback;
  void* user_data;
  uint64_t sequence;  // grows from the oldest node to the newest
  StreamErrorNode* next;
};

struct NotificationNode : callback_gate_t {
  NotificationNode(int32_t k, KavriOrvEyeTracker* t, orv_internal_notification_callback c, NotificationNode* n)
      : callback_gate_t(dispose_node<NotificationNode>), key(k), tracker(t), callback(c), next(n) {}
  int32_t key;
  KavriOrvEyeTracker* tracker;
  orv_internal_notification_callback callback;
  NotificationNode* next;
};

// The application's logger; replaced as a whole, so that a call in progress
// keeps the entry it entered.
struct LoggerEntry : callback_gate_t {
  explicit LoggerEntry(KavriOrvLogger f) : callback_gate_t(dispose_node<LoggerEntry>), function(f) {}
  KavriOrvLogger function;
};

struct LogRecord {
  int64_t system_time_stamp;
  int source;
  int level;
  char* text;
};

// message is owned, tracker is not: the tracker has to outlive the record, because its texts are
// read at delivery.
struct StreamErrorRecord {
  KavriOrvEyeTracker* tracker;
  int status;
  int source;
  char* message;
  int64_t system_time_stamp;
};

struct NotificationRecord {
  KavriOrvEyeTracker* tracker;
  KavriOrvNotification notification;
};

// Reporters on any thread meet termination here: a report either reaches the
// queue before termination takes it away, or is dropped.
std::mutex context_guard;
// Null before initialisation and from the first step of termination on; queue then refuses new
// tasks.
kavri_tasks_context_t* execution_context = nullptr;

// These guard stream_errors, logger and notifications, in that order, and exist between
// initialisation and termination.
kavri_threads_mutex_t* stream_error_mutex = nullptr;
kavri_threads_mutex_t* logger_set_mutex = nullptr;
kavri_threads_mutex_t* notification_mutex = nullptr;

LoggerEntry* logger = nullptr;
StreamErrorNode* stream_errors = nullptr;  // newest first
// Guarded by stream_error_mutex and never reset, so newer nodes keep higher numbers even after the
// list was emptied.
uint64_t next_stream_error_sequence = 1;
NotificationNode* notifications = nullptr;

// Unlinked nodes (chained through next), retired with no lock held.
template <typename Node>
void retire_chain(Node* node) {
  while (node) {
    // Read first, since retiring may free the node.
    Node* next = node->next;
    callback_gate_retire(node);
    node = next;
  }
}

void read_nothing(KavriOrvEyeTracker*, int, char* out) { out[0] = '\0'; }
// Atomic: every new tracker installs it again while the execution thread may
// be reading a tracker's texts.
std::atomic<orv_tracker_text_reader> tracker_reader{read_nothing};

enum { TRACKER_ADDRESS = 0, TRACKER_SERIAL_NUMBER = 2, TRACKER_TEXT_SIZE = 256 };

// Adds a one-shot task and gives its reference back at once; false when there
// is no execution context or memory ran out.
bool queue(kavri_tasks_function_t deliver, void* record) {
  // The guard is held across the add, so termination cannot take the context and destroy it in
  // between. On true the deliver function owns the record; on false the caller still does and must
  // free it.
  std::lock_guard guard(context_guard);
  kavri_tasks_task_t* task = kavri_tasks_task_add(execution_context, deliver, record);
  if (!task) return false;
  kavri_tasks_task_release(execution_context, task);
  return true;
}

int64_t stamp_now() {
  int64_t stamp = 0;
  if (kavri_orv_get_system_time_stamp(&stamp) != KAVRI_ORV_STATUS_OK) stamp = 0;
  return stamp;
}

void free_log(LogRecord* record) {
  std::free(record->text);
  delete record;
}

void deliver_log(void* data) {
  auto* record = static_cast<LogRecord*>(data);
  {
    // Declared outside the lock's scope so that the entry stays entered until the logger has
    // returned, with the mutex already free.
    CallbackCall call;
    KavriOrvLogger function = nullptr;
    {
      KavriMutexLock set(logger_set_mutex);
      if (logger) {
        // Entered while the mutex is held, so a set_logger that unlinks the entry afterwards finds
        // this call already entered.
        call.enter(logger);
        function = logger->function;
      }
    }
    if (function) function(record->system_time_stamp, record->source, record->level, record->text);
  }
  free_log(record);
}

void queue_log(int source, int level, const char* text) {
  auto* record = new (std::nothrow) LogRecord{stamp_now(), source, level, strdup(text ? text : "")};
  if (!record) return;
  // Without a copy of the text, a context or memory for the task, the line is dropped silently.
  if (!record->text || !queue(deliver_log, record)) free_log(record);
}

void free_stream_error(StreamErrorRecord* record) {
  std::free(record->message);
  delete record;
}

std::unique_ptr<char[]> tracker_text(KavriOrvEyeTracker* tracker, int index) {
  std::unique_ptr<char[]> text(new (std::nothrow) char[TRACKER_TEXT_SIZE]);
  if (!text) return text;
  text[0] = '\0';
  tracker_reader.load()(tracker, index, text.get());
  text[TRACKER_TEXT_SIZE - 1] = '\0';
  return text;
}

// Compares by address rather than by pointer, so two tracker objects with the same address share
// their stream errors.
bool same_address(KavriOrvEyeTracker* tracker, const char* address) {
  char own[TRACKER_TEXT_SIZE] = "";
  tracker_reader.load()(tracker, TRACKER_ADDRESS, own);
  own[TRACKER_TEXT_SIZE - 1] = '\0';
  return std::strcmp(own, address) == 0;
}

void deliver_stream_error(void* data) {
  auto* record = static_cast<StreamErrorRecord*>(data);
  const size_t size = std::strlen(record->message) + 512;
  std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
  const auto address = tracker_text(record->tracker, TRACKER_ADDRESS);
  const auto serial_number = tracker_text(record->tracker, TRACKER_SERIAL_NUMBER);
  // Without memory for one of the three texts the error is dropped and no subscriber is called.
  if (text && address && serial_number) {
    const int error = stream_error_index(record->source, record->status);
    format_stream_error(text.get(), size, record->source, error, address.get(), serial_number.get(), record->status,
                        record->message);
    // Newest first, one node at a time: a node added meanwhile waits for the
    // next error, one removed meanwhile is not called.
    uint64_t position = UINT64_MAX;
    // position holds the sequence last looked at. With nodes 5, 3 and 2 it goes from the maximum
    // to 5, 3 and 2; a node 6 added during the first callback is not below 5 and is passed over.
    // Starting from the head each round keeps no node pointer across a callback, during which the
    // list may change.
    for (;;) {
      CallbackCall call;
      KavriOrvStreamErrorCallback callback = nullptr;
      void* user_data = nullptr;
      {
        KavriMutexLock lock(stream_error_mutex);
        for (StreamErrorNode* node = stream_errors; node; node = node->next) {
          if (node->sequence >= position) continue;
          position = node->sequence;
          if (!same_address(node->tracker, address.get())) continue;
          call.enter(node);
          callback = node->callback;
          user_data = node->user_data;
          break;
        }
      }
      if (!callback) break;
      KavriOrvStreamErrorData error_data{record->system_time_stamp, error, record->source, text.get()};
      callback(&error_data, user_data);
    }
  }
  free_stream_error(record);
}

void deliver_notification(void* data) {
  auto* record = static_cast<NotificationRecord*>(data);
  {
    CallbackCall call;
    orv_internal_notification_callback callback = nullptr;
    int32_t key = 0;
    {
      KavriMutexLock lock(notification_mutex);
      for (NotificationNode* node = notifications; node; node = node->next) {
        // The newest registration for the tracker wins and the walk ends there; without one the
        // notification is dropped.
        if (node->tracker != record->tracker) continue;
        call.enter(node);
        callback = node->callback;
        key = node->key;
        break;
      }
    }
    if (callback) callback(&record->notification, key);
  }
  delete record;
}

void nothing(void*) {}

}  // namespace

void log_message(int level, const char* format, ...) {
  char text[ORV_LOG_MESSAGE_MAX + 1];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  queue_log(ORV_LOG_SOURCE_RESEARCH, level, text);
}

void velmo_log_callback(void*, kavri_log_level_t level, const char* text) {
  queue_log(ORV_LOG_SOURCE_DEVICE_ENGINE, static_cast<int>(level), text);
}

void fwupgrade_log_callback(void*, const char* text) { queue_log(ORV_LOG_SOURCE_FWUPGRADE, 2, text); }

int set_logger(KavriOrvLogger function) {
  // Allocated before the lock is taken, so a failed allocation leaves the current logger in place.
  LoggerEntry* entry = function ? new (std::nothrow) LoggerEntry(function) : nullptr;
  if (function && !entry) return KAVRI_ORV_STATUS_FATAL_ERROR;
  LoggerEntry* removed = nullptr;
  {
    KavriMutexLock set(logger_set_mutex);
    // A logger is not replaced directly: it must be unset with null first. The new entry was never
    // published, so it is deleted rather than retired.
    if (logger && function) {
      delete entry;
      return KAVRI_ORV_STATUS_INVALID_OPERATION;
    }
    removed = logger;
    logger = entry;
  }
  callback_gate_retire(removed);
  return KAVRI_ORV_STATUS_OK;
}

void stream_errors_set_tracker_reader(orv_tracker_text_reader reader) {
  KavriMutexLock lock(stream_error_mutex);
  // The mutex keeps the reader the same throughout a list walk; the atomic store serves
  // tracker_text, which reads without it.
  tracker_reader.store(reader ? reader : read_nothing);
}

// Does not look for duplicates: the same callback inserted twice for a tracker gives two nodes and
// two calls for an error.
int stream_error_list_insert(KavriOrvEyeTracker* tracker, KavriOrvStreamErrorCallback callback, void* user_data) {
  KavriMutexLock lock(stream_error_mutex);
  auto* node =
      new (std::nothrow) StreamErrorNode(tracker, callback, user_data, next_stream_error_sequence++, stream_errors);
  if (!node) return KAVRI_ORV_STATUS_FATAL_ERROR;
  stream_errors = node;
  return KAVRI_ORV_STATUS_OK;
}

callback_gate_t* stream_error_list_remove(const char* address, KavriOrvStreamErrorCallback callback) {
  if (!address) return nullptr;
  KavriMutexLock lock(stream_error_mutex);
  for (StreamErrorNode** link = &stream_errors; *link; link = &(*link)->next) {
    StreamErrorNode* node = *link;
    if (node->callback != callback || !same_address(node->tracker, address)) continue;
    *link = node->next;
    // next still points into the live list, so the caller must retire this node alone and never
    // through retire_chain.
    return node;
  }
  return nullptr;
}

void clear_stream_error_callbacks() {
  StreamErrorNode* removed = nullptr;
  {
    KavriMutexLock lock(stream_error_mutex);
    removed = stream_errors;
    stream_errors = nullptr;
  }
  retire_chain(removed);
}

void stream_error_list_remove_tracker(KavriOrvEyeTracker* tracker) {
  StreamErrorNode* removed = nullptr;
  {
    KavriMutexLock lock(stream_error_mutex);
    // Compares pointers, not addresses, so another object for the same device keeps its
    // subscribers. link does not advance after a removal, because it already leads to the
    // following node.
    for (StreamErrorNode** link = &stream_errors; *link;) {
      StreamErrorNode* node = *link;
      if (node->tracker != tracker) {
        link = &node->next;
        continue;
      }
      *link = node->next;
      node->next = removed;
      removed = node;
    }
  }
  retire_chain(removed);
}

void report_stream_error(KavriOrvEyeTracker* tracker, int status, int source, const char* message) {
  // Taken at once, so subscribers see when the error was reported and not when it was delivered.
  const int64_t stamp = stamp_now();
  auto* record = new (std::nothrow) StreamErrorRecord{tracker, status, source, strdup(message ? message : ""), stamp};
  if (!record) return;
  if (!record->message || !queue(deliver_stream_error, record)) free_stream_error(record);
}

int add_internal_notification_callback(int32_t key, KavriOrvEyeTracker* tracker,
                                       orv_internal_notification_callback callback) {
  KavriMutexLock lock(notification_mutex);
  for (NotificationNode* node = notifications; node; node = node->next)
    if (node->key == key) return 1;
  auto* node = new (std::nothrow) NotificationNode(key, tracker, callback, notifications);
  if (!node) return 1;
  notifications = node;
  return 0;
}

void remove_internal_notification_callback(int32_t key) {
  NotificationNode* removed = nullptr;
  {
    KavriMutexLock lock(notification_mutex);
    for (NotificationNode** link = &notifications; *link; link = &(*link)->next) {
      NotificationNode* node = *link;
      if (node->key != key) continue;
      *link = node->next;
      node->next = nullptr;
      removed = node;
      break;
    }
  }
  // Done after the mutex is released, because this may wait for a running callback, which could
  // itself need the mutex.
  callback_gate_retire(removed);
}

size_t internal_notification_callback_count() {
  KavriMutexLock lock(notification_mutex);
  size_t count = 0;
  for (const NotificationNode* node = notifications; node; node = node->next) ++count;
  return count;
}

void report_notification(KavriOrvEyeTracker* tracker, KavriOrvNotification notification) {
  auto* record = new (std::nothrow) NotificationRecord{tracker, notification};
  if (record && !queue(deliver_notification, record)) delete record;
}

bool execution_thread_post(void (*function)(void* data), void* data) { return queue(function, data); }

void execution_thread_flush() {
  kavri_tasks_task_t* flush;
  {
    std::lock_guard guard(context_guard);
    flush = kavri_tasks_task_add(execution_context, nothing, nullptr);
  }
  if (!flush) return;
  // Waited for without context_guard, since a callback running meanwhile may log or report and
  // would block on it.
  kavri_tasks_task_wait(flush);
  std::lock_guard guard(context_guard);
  kavri_tasks_task_release(execution_context, flush);
}

KAVRI_EXPORT void kavri_orv_internal_initialize(void) KAVRI_NOEXCEPT {
  stream_error_mutex = kavri_threads_mutex_create();
  logger_set_mutex = kavri_threads_mutex_create();
  notification_mutex = kavri_threads_mutex_create();
  kavri_tasks_context_t* context = kavri_tasks_context_create();
  std::lock_guard guard(context_guard);
  // Published last, because a delivered task already locks the mutexes.
  execution_context = context;
}

// The stream-error list is not emptied here; kavri_orv_terminate clears it beforehand.
KAVRI_EXPORT void kavri_orv_internal_terminate(void) KAVRI_NOEXCEPT {
  kavri_tasks_context_t* context;
  {
    std::lock_guard guard(context_guard);
    context = execution_context;
    // From here on new reports are dropped, so the flush task below is the last one added.
    execution_context = nullptr;
  }
  // Everything queued before is delivered before the flush task runs.
  if (kavri_tasks_task_t* flush = kavri_tasks_task_add(context, nothing, nullptr)) {
    kavri_tasks_task_wait(flush);
    kavri_tasks_task_release(context, flush);
  }
  kavri_tasks_context_destroy(context);
  // The execution thread has ended: no call is in progress.
  LoggerEntry* removed_logger = nullptr;
  NotificationNode* removed_notifications = nullptr;
  {
    KavriMutexLock set(logger_set_mutex);
    removed_logger = logger;
    logger = nullptr;
  }
  {
    KavriMutexLock lock(notification_mutex);
    removed_notifications = notifications;
    notifications = nullptr;
  }
  callback_gate_retire(removed_logger);
  retire_chain(removed_notifications);
  // Last, as the deliveries and the unlinking above use them; nulled so that no stale handle
  // remains until the next initialisation.
  for (kavri_threads_mutex_t** mutex : {&stream_error_mutex, &logger_set_mutex, &notification_mutex}) {
    kavri_threads_mutex_destroy(*mutex);
    *mutex = nullptr;
  }
}
