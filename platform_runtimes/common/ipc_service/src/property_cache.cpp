/*
 * Keeps the latest value of a property next to a flag that says whether the value counts, both
 * under one mutex. An update stores the value and sets the flag, a lookup copies the value out
 * while the flag is set, and a removal just drops the flag. Create the cache before threads share
 * it, because without a mutex the lock does nothing.
 */
#include "platform_runtimes/common/ipc_service/src/property_cache.h"

#include <cstring>

#include "platform_runtimes/common/ipc_service/src/pr_ipc_util.h"

namespace pris {

namespace {

// Guards each use of property - 1 as an index; property 0 would wrap round to a huge one.
bool has_flag(uint32_t property) { return property >= 1 && property <= kPropertyCacheFlags; }

}  // namespace

void prp_property_cache_storage_t::get(prp_property_enum_t property, prp_property_union_t* value) const {
  if (!value) return;
  switch (property) {
#define PRIS_CACHE_GET(id, member)                             \
  case id:                                                     \
    std::memcpy(&value->member, &member, sizeof member);       \
    return;
    // Expands to one case per row of the list, so a new row there adds the member, this case and
    // the one in set together.
    PRIS_CACHED_PROPERTIES(PRIS_CACHE_GET)
#undef PRIS_CACHE_GET
    default:
      return;
  }
}

void prp_property_cache_storage_t::set(prp_property_enum_t property, const prp_property_union_t* value) {
  if (!value) return;
  switch (property) {
#define PRIS_CACHE_SET(id, member)                             \
  case id:                                                     \
    std::memcpy(&member, &value->member, sizeof member);       \
    return;
    PRIS_CACHED_PROPERTIES(PRIS_CACHE_SET)
#undef PRIS_CACHE_SET
    default:
      return;
  }
}

// Makes the mutex and nothing else: the flags are taken as they stand, so the record has to be
// zeroed beforehand.
bool property_cache_create(sif_ctx* context, property_cache_t* cache) {
  if (!cache) return false;
  cache->mutex = context ? sif_mutex_create(context) : nullptr;
  return cache->mutex != nullptr;
}

void property_cache_destroy(property_cache_t* cache) {
  if (!cache || !cache->mutex) return;
  sif_mutex_destroy(cache->mutex);
  cache->mutex = nullptr;
}

bool property_cache_update(property_cache_t* cache, const prp_property_notification_t* notification) {
  if (!cache || !notification) return false;
  pr_ipc_util::scoped_lock_t lock(cache->mutex);
  const prp_property_enum_t property = notification->property;
  if (!has_flag(property)) return true;
  // Read under the same lock that sets the flag, so of two racing updates just one is told it was
  // first.
  const bool first = !cache->initialized[property - 1];
  cache->values.set(property, &notification->value);
  cache->initialized[property - 1] = 1;
  return first;
}

// The response is input and output: its property selects the value, and a false result leaves its
// value untouched.
bool property_cache_get(property_cache_t* cache, prp_command_property_notifications_start_response_t* response) {
  if (!cache || !response) return false;
  pr_ipc_util::scoped_lock_t lock(cache->mutex);
  const prp_property_enum_t property = response->property;
  if (!has_flag(property) || !cache->initialized[property - 1]) return false;
  cache->values.get(property, &response->value);
  return true;
}

void property_cache_remove(property_cache_t* cache, prp_property_enum_t property) {
  if (!cache) return;
  pr_ipc_util::scoped_lock_t lock(cache->mutex);
  // The setter takes no lock itself, so it can run while this one is held. The old value stays in
  // place, but lookups no longer hand it out.
  property_cache_set_initialized(cache, property, false);
}

void property_cache_remove_all(property_cache_t* cache) {
  if (!cache) return;
  pr_ipc_util::scoped_lock_t lock(cache->mutex);
  std::memset(cache->initialized, 0, sizeof cache->initialized);
}

bool property_cache_get_initialized(const property_cache_t* cache, prp_property_enum_t property) {
  return cache && has_flag(property) && cache->initialized[property - 1];
}

void property_cache_set_initialized(property_cache_t* cache, prp_property_enum_t property, bool flag) {
  if (cache && has_flag(property)) cache->initialized[property - 1] = flag ? 1 : 0;
}

}  // namespace pris
