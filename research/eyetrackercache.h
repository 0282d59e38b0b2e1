// The process-wide set of eye tracker objects, ordered by pointer, one per
// tracker: a tracker that answers at a second address keeps its object and
// address, the second address leading to it too. It owns every tracker until
// it is cleared. Exported under these names (see kavri_time.h).
#pragma once

#include <cstddef>

#include "kavri/kavri_orv.h"

// The longest address a tracker can keep whole, in bytes without its
// terminator; a longer one names no tracker (its property field holds 256).
inline constexpr size_t kEyeTrackerAddressMaxLength = 255;

// NULL for an address that is empty once its trailing '/' are removed, or
// longer than kEyeTrackerAddressMaxLength then (a cut copy would name another
// tracker, so none is made for it, whatever found the address), and when
// memory runs out; nothing then waits for another thread under the cache
// mutex, which the application's calls on a tracker take. The
// address of a tracker, or another address it answers at (when the tracker's
// own address has stopped answering, the tracker moves there and connects).
KAVRI_EXPORT KavriOrvEyeTracker* eyetrackercache_create_or_get_by_address_from_browser(const char* address,
                                                                                       const char* browser_name,
                                                                                       int name_flag);
KAVRI_EXPORT KavriOrvEyeTracker* eyetrackercache_create_or_get_by_address(const char* address);
// NULL for an empty serial number.
KAVRI_EXPORT KavriOrvEyeTracker* eyetrackercache_get_by_serial_number(const char* serial_number);
// The duplicate, a tracker whose device is the keeper's, leaves the set and is
// retired (status 204, no check, no device); its address leads to the keeper
// from now on. A keeper that has stopped answering moves to that address and
// connects there. The duplicate is freed by eyetrackercache_free_retired or
// eyetrackercache_clear.
KAVRI_EXPORT void eyetrackercache_remove(KavriOrvEyeTracker* keeper, KavriOrvEyeTracker* duplicate);
KAVRI_EXPORT void eyetrackercache_get_eyetrackers(KavriOrvEyeTracker** array, size_t capacity, size_t* count);
KAVRI_EXPORT void eyetrackercache_clear();

// True when the address, once its trailing '/' are removed, is longer than a
// tracker can keep whole: the cache refuses it.
bool eyetrackercache_address_too_long(const char* address);
// True when the tracker is one of the set. Looked up by its pointer, never
// read through it: a handle from before the cache was cleared, or of a
// retired tracker, may point at freed memory.
bool eyetrackercache_is_live(const KavriOrvEyeTracker* tracker);

// As eyetrackercache_create_or_get_by_address, for a caller that waits on the
// tracker: it is not freed until released.
KavriOrvEyeTracker* eyetrackercache_hold_by_address(const char* address);
// True when the tracker was dropped as a duplicate meanwhile.
bool eyetrackercache_release(KavriOrvEyeTracker* tracker);
// Frees the retired trackers that nobody holds, with their threads; the
// browser thread calls it after each pass (never a tracker's own thread).
void eyetrackercache_free_retired();

// Holds the cache mutex: what a tracker's check decides from the serial
// numbers of the others stays true until it has stored its own.
class EyeTrackerCacheLock {
 public:
  EyeTrackerCacheLock();
  ~EyeTrackerCacheLock();
  EyeTrackerCacheLock(const EyeTrackerCacheLock&) = delete;
  EyeTrackerCacheLock& operator=(const EyeTrackerCacheLock&) = delete;
};
