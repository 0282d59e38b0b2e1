/*
 * Each poll runs one enumeration of the local devices with the browser record as user data, so
 * that receive_url can pass each URL on to that record's found callback.
 */
#include "browser/velmo_browser.h"

#include <cstdlib>

#include "kavri/kavri_discovery.h"
#include "research/kavri_orv_internal.h"

namespace {

void receive_url(const char* url, void* user_data) {
  static_cast<velmo_browser_t*>(user_data)->found(url, kLocalBrowserName);
}

// The time-out is not used: the enumeration takes what it takes.
int velmo_browser_poll(void* record, int) {
  // The record travels untyped through the enumeration, so it must be a velmo_browser_t.
  return convert_ve_error_code(kavri_enumerate_local_device_urls(kavri_orv_get_api(), receive_url, record));
}

}  // namespace

velmo_browser_t* velmo_browser_create(browser_found_callback found) {
  auto* browser = static_cast<velmo_browser_t*>(calloc(1, sizeof(velmo_browser_t)));
  if (!browser) return nullptr;
  browser->poll = velmo_browser_poll;
  browser->found = found;
  return browser;
}

void velmo_browser_destroy(velmo_browser_t* browser) { free(browser); }
