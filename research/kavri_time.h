// The research layer's monotonic clock and sleep, exported under these
// names. The libraries bind their own calls inside themselves, so an
// application's function of the same name never replaces them.
#pragma once

#include <cstdint>

#include "kavri/kavri_export.h"

KAVRI_EXPORT uint64_t get_time_ms();
KAVRI_EXPORT uint64_t get_time_us();
KAVRI_EXPORT void sleep_ms(uint32_t ms);
