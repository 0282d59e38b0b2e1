// The zero-configuration browser (libkavri_research only): addresses of the
// eye trackers that announce themselves on the network, resolved through the
// zero-configuration daemon.
#pragma once

#include "browser/browser.h"

struct zeroconfbrowser_linux_t;

inline constexpr const char* kZeroconfBrowserName = "Zero configuration browser";

// NULL when the daemon cannot be used; the browser is then absent.
zeroconfbrowser_linux_t* zeroconfbrowser_create(browser_found_callback found);
void zeroconfbrowser_destroy(zeroconfbrowser_linux_t* browser);
