// The tracker cache: one object per tracker, found by address or serial
// number. A tracker that answers at a second address keeps its object and
// address; the second address is kept as its alias, so that seeing it again
// creates nothing, and the tracker moves there only once its own address has
// stopped answering. Trackers dropped as duplicates are retired and freed once
// no caller waits on them.
#include "research/eyetrackercache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "research/eyetracker_internal.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_threads_lock.h"

static_assert(kEyeTrackerAddressMaxLength == EYETRACKER_PROPERTY_SIZE - 1,
              "a tracker's address is read back through its property field, terminator included");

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

// Other addresses at which a tracker answers: a few at most, searched in
// order. (A std::map's insertion would pull in a standard library variable
// that the shared library must not export.)
class Aliases {
 public:
  void set(const std::string& address, KavriOrvEyeTracker* tracker) {
    for (auto& alias : list_)
      if (alias.first == address) {
        alias.second = tracker;
        return;
      }
    list_.push_back({address, tracker});
  }
  KavriOrvEyeTracker* find(const std::string& address) const {
    for (const auto& alias : list_)
      if (alias.first == address) return alias.second;
    return nullptr;
  }
  void erase(const std::string& address) {
    std::erase_if(list_, [&](const auto& alias) { return alias.first == address; });
  }
  void erase_tracker(const KavriOrvEyeTracker* tracker) {
    std::erase_if(list_, [&](const auto& alias) { return alias.second == tracker; });
  }
  void clear() { list_.clear(); }

 private:
  std::vector<std::pair<std::string, KavriOrvEyeTracker*>> list_;
};

using TrackerSet = std::set<KavriOrvEyeTracker*>;

struct Cache {
  EyeTrackerCacheMutex mutex;
  TrackerSet trackers;  // ordered by pointer
  // Other addresses at which a tracker of the set answers.
  Aliases aliases;
  // Dropped from the set, waiting to be freed.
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


// Under the cache mutex.
KavriOrvEyeTracker* find_by_address(const std::string& address) {
  for (KavriOrvEyeTracker* tracker : cache().trackers)
    if (property(tracker, EYETRACKER_ADDRESS) == address) return tracker;
  return nullptr;
}

// Under the cache mutex: the tracker leaves its address for `address` (one
// of its aliases or a new one), keeps the old one as an alias and connects
// there at once.
void hand_over(KavriOrvEyeTracker* tracker, const std::string& address) {
  const std::string old_address = property(tracker, EYETRACKER_ADDRESS);
  try {
    if (!old_address.empty()) cache().aliases.set(old_address, tracker);
  } catch (...) {
    // Out of memory: the old address is not remembered; seen again, it is
    // a new address.
  }
  cache().aliases.erase(address);
  eyetracker_set_address(tracker, address.c_str());
  eyetracker_set_status(tracker, KAVRI_ORV_STATUS_UNINITIALIZED);
}

// Under the cache mutex.
void drop_aliases_of(KavriOrvEyeTracker* tracker) {
  cache().aliases.erase_tracker(tracker);
}

// A node of the set, made before the tracker it is to hold: a tracker once
// made always fits, so none is destroyed under the cache mutex. (A destroy
// waits for the tracker's thread and the execution thread, whose logger may
// be waiting for this mutex to read a tracker.)
TrackerSet::node_type new_node() {
  TrackerSet one;
  one.insert(nullptr);
  return one.extract(one.begin());
}

// Under the cache mutex: the tracker of the address, found or created.
KavriOrvEyeTracker* create_or_get(const std::string& address, const char* browser_name, int name_flag) {
  if (KavriOrvEyeTracker* tracker = find_by_address(address)) {
    if (eyetracker_get_status(tracker) != KAVRI_ORV_STATUS_OK)
      eyetracker_set_status(tracker, KAVRI_ORV_STATUS_UNINITIALIZED);
    return tracker;
  }
  if (KavriOrvEyeTracker* tracker = cache().aliases.find(address)) {
    if (eyetracker_stopped_answering(tracker)) hand_over(tracker, address);
    return tracker;
  }
  TrackerSet::node_type node = new_node();
  KavriOrvEyeTracker* tracker = eyetracker_create_from_browser(address.c_str(), browser_name, name_flag);
  if (!tracker) return nullptr;
  node.value() = tracker;
  cache().trackers.insert(std::move(node));
  return tracker;
}

std::string_view without_trailing_slashes(const char* address) {
  std::string_view cleaned = address ? address : "";
  while (!cleaned.empty() && cleaned.back() == '/') cleaned.remove_suffix(1);
  return cleaned;
}

// The address as its tracker keeps it; empty for one the cache refuses. A
// longer one would be cut in the tracker, which the lookup then never finds
// again: every sighting would make a new tracker with its own thread.
std::string cleaned_address(const char* address) {
  const std::string_view cleaned = without_trailing_slashes(address);
  if (cleaned.size() > kEyeTrackerAddressMaxLength) return {};
  return std::string(cleaned);
}

// The tracker of the address, found or created, and held for a caller that
// waits on it when asked; NULL also when memory runs out.
KavriOrvEyeTracker* find_or_create(const char* address, const char* browser_name, int name_flag, bool hold) {
  try {
    const std::string cleaned = cleaned_address(address);
    if (cleaned.empty()) return nullptr;
    KavriMutexLock lock(cache().mutex);
    KavriOrvEyeTracker* tracker = create_or_get(cleaned, browser_name, name_flag);
    if (tracker && hold) ++tracker->holds;
    return tracker;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

EyeTrackerCacheLock::EyeTrackerCacheLock() { kavri_threads_mutex_lock(cache().mutex); }

EyeTrackerCacheLock::~EyeTrackerCacheLock() { kavri_threads_mutex_unlock(cache().mutex); }

KavriOrvEyeTracker* eyetrackercache_create_or_get_by_address_from_browser(const char* address,
                                                                          const char* browser_name, int name_flag) {
  return find_or_create(address, browser_name, name_flag, false);
}

KavriOrvEyeTracker* eyetrackercache_create_or_get_by_address(const char* address) {
  return eyetrackercache_create_or_get_by_address_from_browser(address, "", 1);
}

KavriOrvEyeTracker* eyetrackercache_hold_by_address(const char* address) {
  return find_or_create(address, "", 1, true);
}

bool eyetrackercache_release(KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(cache().mutex);
  --tracker->holds;
  return cache().trackers.count(tracker) == 0;
}

bool eyetrackercache_address_too_long(const char* address) {
  return without_trailing_slashes(address).size() > kEyeTrackerAddressMaxLength;
}

bool eyetrackercache_is_live(const KavriOrvEyeTracker* tracker) {
  KavriMutexLock lock(cache().mutex);
  return cache().trackers.count(const_cast<KavriOrvEyeTracker*>(tracker)) != 0;
}

// No tracker is known by an empty serial number: trackers that have not
// connected yet have one.
KavriOrvEyeTracker* eyetrackercache_get_by_serial_number(const char* serial_number) {
  if (!serial_number || !*serial_number) return nullptr;
  KavriMutexLock lock(cache().mutex);
  for (KavriOrvEyeTracker* tracker : cache().trackers)
    if (property(tracker, EYETRACKER_SERIAL_NUMBER) == serial_number) return tracker;
  return nullptr;
}

void eyetrackercache_remove(KavriOrvEyeTracker* keeper, KavriOrvEyeTracker* duplicate) {
  KavriMutexLock lock(cache().mutex);
  if (cache().trackers.count(duplicate) == 0) return;
  const std::string address = property(duplicate, EYETRACKER_ADDRESS);
  try {
    cache().retired.push_back(duplicate);
  } catch (...) {
    // Out of memory: the duplicate stays in the set, failed, and the keeper
    // stays where it is.
    eyetracker_set_status(duplicate, KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
    return;
  }
  cache().trackers.erase(duplicate);
  drop_aliases_of(duplicate);
  eyetracker_retire(duplicate, KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  if (eyetracker_stopped_answering(keeper)) {
    hand_over(keeper, address);
    return;
  }
  try {
    cache().aliases.set(address, keeper);
  } catch (...) {
    // Out of memory: seen again, the address is a new one.
  }
}

// One at a time, so that freeing needs no memory.
void eyetrackercache_free_retired() {
  for (;;) {
    KavriOrvEyeTracker* unheld = nullptr;
    {
      KavriMutexLock lock(cache().mutex);
      auto& retired = cache().retired;
      const auto found = std::find_if(retired.begin(), retired.end(),
                                      [](KavriOrvEyeTracker* tracker) { return tracker->holds == 0; });
      if (found == retired.end()) return;
      unheld = *found;
      retired.erase(found);
    }
    eyetracker_destroy(unheld);
  }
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
    cache().aliases.clear();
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
