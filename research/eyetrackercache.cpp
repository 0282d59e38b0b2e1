// The tracker cache: one object per address, found by address or serial
// number. Trackers dropped as duplicates are kept aside, retired, until the
// cache is cleared: an application or a waiting lookup may still hold them.
#include "research/eyetrackercache.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "research/eyetracker_internal.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_threads_lock.h"

namespace {

// Owns the cache's recursive mutex.
class EyeTrackerCacheMutex {
 public:
  EyeTrackerCacheMutex() : mutex_(kavri_threads_mutex_create()) {}
  virtual ~EyeTrackerCacheMutex() { kavri_threads_mutex_destroy(mutex_); }
  EyeTrackerCacheMutex(const EyeTrackerCacheMutex&) = delete;
  EyeTrackerCacheMutex& operator=(const EyeTrackerCacheMutex&) = delete;
  operator kavri_threads_mutex_t*() const { return mutex_; }

 private:
  kavri_threads_mutex_t* mutex_;
};

struct Cache {
  EyeTrackerCacheMutex mutex;
  std::set<KavriOrvEyeTracker*> trackers;  // ordered by pointer
  std::vector<KavriOrvEyeTracker*> retired;
};

// Made when the library is loaded (or earlier, by the first initialiser that
// needs it) and never destroyed: research threads may still run at process
// exit when the application did not terminate.
Cache& cache() {
  static Cache* const instance = new Cache;
  return *instance;
}
[[maybe_unused]] const Cache& cache_at_load = cache();

std::string property(KavriOrvEyeTracker* tracker, int index) {
  char text[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(tracker, index, text);
  return text;
}

}  // namespace

KavriOrvEyeTracker* eyetrackercache_create_or_get_by_address_from_browser(const char* address,
                                                                          const char* browser_name, int name_flag) {
  if (!address) return nullptr;
  std::string cleaned = address;
  while (!cleaned.empty() && cleaned.back() == '/') cleaned.pop_back();
  if (cleaned.empty()) return nullptr;
  KavriMutexLock lock(cache().mutex);
  for (KavriOrvEyeTracker* tracker : cache().trackers) {
    if (property(tracker, EYETRACKER_ADDRESS) != cleaned) continue;
    if (eyetracker_get_status(tracker) != KAVRI_ORV_STATUS_OK)
      eyetracker_set_status(tracker, KAVRI_ORV_STATUS_UNINITIALIZED);
    return tracker;
  }
  KavriOrvEyeTracker* tracker = eyetracker_create_from_browser(cleaned.c_str(), browser_name, name_flag);
  if (!tracker) return nullptr;
  try {
    cache().trackers.insert(tracker);
  } catch (...) {
    eyetracker_destroy(tracker);
    return nullptr;
  }
  return tracker;
}

KavriOrvEyeTracker* eyetrackercache_create_or_get_by_address(const char* address) {
  return eyetrackercache_create_or_get_by_address_from_browser(address, "", 1);
}

KavriOrvEyeTracker* eyetrackercache_get_by_serial_number(const char* serial_number) {
  if (!serial_number) return nullptr;
  KavriMutexLock lock(cache().mutex);
  for (KavriOrvEyeTracker* tracker : cache().trackers)
    if (property(tracker, EYETRACKER_SERIAL_NUMBER) == serial_number) return tracker;
  return nullptr;
}

void eyetrackercache_remove(KavriOrvEyeTracker*, KavriOrvEyeTracker* duplicate) {
  KavriMutexLock lock(cache().mutex);
  if (cache().trackers.erase(duplicate) == 0) return;
  try {
    cache().retired.push_back(duplicate);
  } catch (...) {
    // Out of memory: kept in the set, so that clear still frees it.
    cache().trackers.insert(duplicate);
  }
  eyetracker_retire(duplicate, KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
}

void eyetrackercache_get_eyetrackers(KavriOrvEyeTracker** array, size_t capacity, size_t* count) {
  KavriMutexLock lock(cache().mutex);
  size_t found = 0;
  for (KavriOrvEyeTracker* tracker : cache().trackers) {
    if (eyetracker_get_status(tracker) != KAVRI_ORV_STATUS_OK) continue;
    if (array && found < capacity) array[found] = tracker;
    ++found;
  }
  if (count) *count = found;
}

void eyetrackercache_clear() {
  std::vector<KavriOrvEyeTracker*> trackers;
  {
    KavriMutexLock lock(cache().mutex);
    trackers.assign(cache().trackers.begin(), cache().trackers.end());
    trackers.insert(trackers.end(), cache().retired.begin(), cache().retired.end());
    cache().trackers.clear();
    cache().retired.clear();
  }
  // Every check stops before any thread does, and every thread before any
  // tracker goes: a check may look up another tracker by serial number and
  // move its address.
  for (KavriOrvEyeTracker* tracker : trackers) eyetracker_stop_check(tracker);
  for (KavriOrvEyeTracker* tracker : trackers) eyetracker_stop(tracker);
  // Stream errors already queued read their trackers when delivered.
  execution_thread_flush();
  for (KavriOrvEyeTracker* tracker : trackers) eyetracker_free(tracker);
}
