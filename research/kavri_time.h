// The research layer's monotonic clock and sleep. Internal: names this
// generic stay out of the libraries' exports.
#pragma once

#include <cstdint>

uint64_t get_time_ms();
uint64_t get_time_us();
void sleep_ms(uint32_t ms);
