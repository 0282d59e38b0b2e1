// The zero-configuration browser over avahi: one client on a simple poll that
// only the browser's poll runs, service browsers for the three service types
// of eye trackers, and one resolver per announced service.
#pragma once

#include <cstddef>

#include "browser/browser.h"

struct AvahiSimplePoll;
struct AvahiClient;
struct AvahiServiceBrowser;

struct zeroconfbrowser_linux_t {
  browser_poll_function poll;
  browser_found_callback found;
  AvahiSimplePoll* simple_poll;
  AvahiClient* client;
  AvahiServiceBrowser* service_browsers[3];
};

zeroconfbrowser_linux_t* zeroconfbrowser_linux_create(browser_found_callback found);
void zeroconfbrowser_linux_destroy(zeroconfbrowser_linux_t* browser);
// The resolvers started and not yet done.
size_t zeroconfbrowser_linux_pending_resolvers();
