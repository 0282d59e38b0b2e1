// The browser thread: from the library's initialisation to its termination it
// polls the file, local and zero-configuration browsers and hands every
// address they find to the tracker cache.
#pragma once

// Creates the stop condition and starts the thread.
void eyetrackerbrowser_initialize();
// Signals the stop condition and joins the thread; the browsers are gone when
// it returns.
void eyetrackerbrowser_terminate();
