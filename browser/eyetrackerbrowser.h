// The browser thread: from the library's initialisation to its termination it
// polls the file, local and zero-configuration browsers and hands every
// address they find to the tracker cache.
#pragma once

#include <cstdint>

// Creates the stop condition and starts the thread.
void eyetrackerbrowser_initialize();
// Signals the stop condition and joins the thread; the browsers are gone when
// it returns.
void eyetrackerbrowser_terminate();

// The wait between two passes, in ms, from the next pass on (0 keeps the
// library's 500 ms); tests shorten it to see many passes.
void eyetrackerbrowser_set_pass_wait_ms(int wait_ms);
// The passes the browser thread has completed since the library was loaded.
uint64_t eyetrackerbrowser_passes();
