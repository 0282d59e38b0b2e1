// The file browser: addresses, one per line, read from a text file that stays
// open, so each poll goes on where the previous one stopped.
#pragma once

#include <cstdio>

#include "browser/browser.h"

struct filebrowser_t {
  browser_poll_function poll;
  FILE* file;  // NULL: the file was missing, the browser is idle
  browser_found_callback found;
};

inline constexpr const char* kFileBrowserName = "File browser";

filebrowser_t* filebrowser_create(browser_found_callback found, const char* path);
void filebrowser_destroy(filebrowser_t* browser);
