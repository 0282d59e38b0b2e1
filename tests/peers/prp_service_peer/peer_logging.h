// The codec needs a logging route; the peer reports what matters through its
// event log instead, so the codec's own lines go nowhere.
#pragma once

#include "logging/logging_route.h"

namespace kavri_test {

inline void discard_log_line(logging_level, void*, const char*, const char*, logging_tag_list, const logging_metadata*) {}

inline logging_setup quiet_logging() { return logging_setup{discard_log_line, nullptr, "prp-peer", nullptr}; }

}  // namespace kavri_test
