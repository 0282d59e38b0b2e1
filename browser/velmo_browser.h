// The local browser: the URLs of the local devices the device engine
// enumerates with the research layer's API context.
#pragma once

#include "browser/browser.h"

struct velmo_browser_t {
  browser_poll_function poll;
  browser_found_callback found;
};

inline constexpr const char* kLocalBrowserName = "Local browser";

velmo_browser_t* velmo_browser_create(browser_found_callback found);
void velmo_browser_destroy(velmo_browser_t* browser);
