// The process-wide set of eye tracker objects, ordered by pointer, one per
// address. It owns every tracker until it is cleared. Exported under these
// names (see kavri_time.h).
#pragma once

#include <cstddef>

#include "kavri/kavri_orv.h"

// NULL for an address that is empty once its trailing '/' are removed.
KAVRI_EXPORT KavriOrvEyeTracker* eyetrackercache_create_or_get_by_address_from_browser(const char* address,
                                                                                       const char* browser_name,
                                                                                       int name_flag);
KAVRI_EXPORT KavriOrvEyeTracker* eyetrackercache_create_or_get_by_address(const char* address);
KAVRI_EXPORT KavriOrvEyeTracker* eyetrackercache_get_by_serial_number(const char* serial_number);
// Drops the duplicate from the set and retires it (status 204, no check, no
// device); it is destroyed with the others by eyetrackercache_clear.
KAVRI_EXPORT void eyetrackercache_remove(KavriOrvEyeTracker* keeper, KavriOrvEyeTracker* duplicate);
KAVRI_EXPORT void eyetrackercache_get_eyetrackers(KavriOrvEyeTracker** array, size_t capacity, size_t* count);
KAVRI_EXPORT void eyetrackercache_clear();
