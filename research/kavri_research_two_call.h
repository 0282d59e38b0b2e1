// The two-call form of the research interface's lists: ask for the count,
// allocate exactly that many elements, then fill them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "kavri/kavri_orv.h"

// `fetch(buffer, capacity, &count)` is the orv call. On success `elements`
// holds `count` elements from the C heap (NULL for none), never more than
// were allocated; on an error nothing stays allocated.
template <typename Element, typename Fetch>
int research_two_call(Fetch fetch, Element** elements, size_t* count) {
  *elements = nullptr;
  *count = 0;
  size_t wanted = 0;
  if (const int status = fetch(static_cast<Element*>(nullptr), 0, &wanted)) return status;
  if (wanted == 0) return KAVRI_ORV_STATUS_OK;
  auto* buffer = static_cast<Element*>(std::calloc(wanted, sizeof(Element)));
  if (!buffer) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  size_t filled = 0;
  if (const int status = fetch(buffer, wanted, &filled)) {
    std::free(buffer);
    return status;
  }
  filled = std::min(filled, wanted);
  if (filled == 0) {
    std::free(buffer);
    buffer = nullptr;
  }
  *elements = buffer;
  *count = filled;
  return KAVRI_ORV_STATUS_OK;
}
