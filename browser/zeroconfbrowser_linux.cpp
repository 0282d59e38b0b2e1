#include "browser/zeroconfbrowser_linux.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/simple-watch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "browser/zeroconfbrowser.h"
#include "kavri/kavri_orv.h"
#include "kavri/kavri_orv_threads.h"
#include "research/kavri_time.h"

namespace {

// Queried in this order.
constexpr const char* kServiceTypes[3] = {"_kavri-transfer-protocol._tcp", "_qevserver._tcp",
                                          "_kavri-transfer._tcp"};
constexpr uint64_t kRefreshIntervalMs = 9999;
constexpr size_t kAddressText = 40;
constexpr const char* kScheme = "qev-tcp://";

// Module state beside the one browser; the browser thread alone uses it.
kavri_linked_list_t* resolvers = nullptr;
int poll_status = KAVRI_ORV_STATUS_OK;
uint64_t last_refresh_ms = 0;
// Set once the simple poll was told to stop or failed: iterating it again
// would abort inside avahi, so it waits for the next refresh to be rebuilt.
bool poll_stopped = false;

void stop_poll(zeroconfbrowser_linux_t* browser) {
  poll_status = KAVRI_ORV_STATUS_ZEROCONFBROWSER_POLL_FAILED;
  poll_stopped = true;
  if (browser->simple_poll) avahi_simple_poll_quit(browser->simple_poll);
}

void free_resolver(void* resolver) { avahi_service_resolver_free(static_cast<AvahiServiceResolver*>(resolver)); }

void free_every_resolver() {
  while (void* resolver = kavri_linked_list_get_first(resolvers)) kavri_linked_list_remove(resolvers, resolver);
}

void resolve_callback(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol protocol, AvahiResolverEvent event,
                      const char*, const char*, const char*, const char*, const AvahiAddress* address, uint16_t,
                      AvahiStringList*, AvahiLookupResultFlags, void* user_data) {
  auto* browser = static_cast<zeroconfbrowser_linux_t*>(user_data);
  if (event == AVAHI_RESOLVER_FOUND) {
    // Resolved over IPv4, a host may still give its IPv6 address, which
    // the 40 bytes would cut and "qev-tcp://" cannot carry: IPv4 ones only.
    const char* family = avahi_proto_to_string(protocol);
    if (address && address->proto == AVAHI_PROTO_INET && family && strcmp(family, "IPv4") == 0) {
      char printed[kAddressText];
      avahi_address_snprint(printed, sizeof printed, address);
      char url[kAddressText];
      // Cut to 40 bytes like the printed address; an IPv4 one always fits.
      if (snprintf(url, sizeof url, "%s%s", kScheme, printed) < 0) url[0] = '\0';
      const size_t length = strlen(url);
      if (length > 0 && url[length - 1] == '.') url[length - 1] = '\0';
      browser->found(url, kZeroconfBrowserName);
    }
  } else if (event == AVAHI_RESOLVER_FAILURE) {
    poll_status = KAVRI_ORV_STATUS_ZEROCONFBROWSER_POLL_FAILED;
  }
  // Done either way: an announcement that never resolves would otherwise
  // leave one more resolver here, and in the daemon, at every refresh.
  kavri_linked_list_remove(resolvers, resolver);
}

void browse_callback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                     const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                     void* user_data) {
  auto* browser = static_cast<zeroconfbrowser_linux_t*>(user_data);
  if (event == AVAHI_BROWSER_NEW) {
    AvahiServiceResolver* resolver =
        avahi_service_resolver_new(browser->client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                   static_cast<AvahiLookupFlags>(0), resolve_callback, browser);
    // A resolver the list cannot hold would never be freed.
    if (resolver && kavri_linked_list_add(resolvers, resolver, free_resolver) != 0) {
      avahi_service_resolver_free(resolver);
      resolver = nullptr;
    }
    if (!resolver) poll_status = KAVRI_ORV_STATUS_ZEROCONFBROWSER_POLL_FAILED;
  } else if (event == AVAHI_BROWSER_FAILURE) {
    stop_poll(browser);
  }
}

void client_callback(AvahiClient*, AvahiClientState state, void* user_data) {
  if (state == AVAHI_CLIENT_FAILURE) stop_poll(static_cast<zeroconfbrowser_linux_t*>(user_data));
}

// Replaces the service browsers; false when one cannot be created.
bool send_queries(zeroconfbrowser_linux_t* browser) {
  for (size_t i = 0; i < std::size(kServiceTypes); ++i) {
    if (browser->service_browsers[i]) avahi_service_browser_free(browser->service_browsers[i]);
    browser->service_browsers[i] =
        avahi_service_browser_new(browser->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceTypes[i], nullptr,
                                  static_cast<AvahiLookupFlags>(0), browse_callback, browser);
    if (!browser->service_browsers[i]) return false;
  }
  last_refresh_ms = get_time_ms();
  return true;
}

// Frees the resolvers, service browsers, client and simple poll, in that order.
void release_avahi(zeroconfbrowser_linux_t* browser) {
  free_every_resolver();
  if (browser->simple_poll) avahi_simple_poll_quit(browser->simple_poll);
  for (AvahiServiceBrowser*& service_browser : browser->service_browsers) {
    if (service_browser) avahi_service_browser_free(service_browser);
    service_browser = nullptr;
  }
  if (browser->client) avahi_client_free(browser->client);
  browser->client = nullptr;
  if (browser->simple_poll) avahi_simple_poll_free(browser->simple_poll);
  browser->simple_poll = nullptr;
}

// A simple poll, a client on it and the queries; false (with nothing left)
// when any of them cannot be made.
bool connect_avahi(zeroconfbrowser_linux_t* browser) {
  poll_stopped = false;
  browser->simple_poll = avahi_simple_poll_new();
  if (!browser->simple_poll) return false;
  int error = 0;
  browser->client = avahi_client_new(avahi_simple_poll_get(browser->simple_poll), static_cast<AvahiClientFlags>(0),
                                     client_callback, browser, &error);
  if (browser->client && !poll_stopped && send_queries(browser)) return true;
  release_avahi(browser);
  poll_stopped = true;
  return false;
}

// At the refresh time: new queries on a working client; after a failure,
// everything anew (tried again at the following refresh when that fails).
void refresh(zeroconfbrowser_linux_t* browser) {
  if (!poll_stopped) {
    send_queries(browser);
    return;
  }
  release_avahi(browser);
  if (!connect_avahi(browser)) last_refresh_ms = get_time_ms();
}

int zeroconfbrowser_linux_poll(void* record, int timeout_ms) {
  auto* browser = static_cast<zeroconfbrowser_linux_t*>(record);
  if (!browser) return KAVRI_ORV_STATUS_ZEROCONFBROWSER_POLL_FAILED;
  poll_status = KAVRI_ORV_STATUS_OK;
  const int sleep = std::max(1, timeout_ms / 10);
  const uint64_t start = get_time_ms();
  do {
    if (get_time_ms() - last_refresh_ms > kRefreshIntervalMs) refresh(browser);
    if (poll_stopped) {
      sleep_ms(static_cast<uint32_t>(sleep));
    } else if (avahi_simple_poll_iterate(browser->simple_poll, sleep) != 0) {
      poll_stopped = true;
    }
  } while (get_time_ms() - start < static_cast<uint64_t>(std::max(0, timeout_ms)));
  if (poll_stopped) poll_status = KAVRI_ORV_STATUS_ZEROCONFBROWSER_POLL_FAILED;
  return poll_status;
}

}  // namespace

zeroconfbrowser_linux_t* zeroconfbrowser_linux_create(browser_found_callback found) {
  auto* browser = static_cast<zeroconfbrowser_linux_t*>(calloc(1, sizeof(zeroconfbrowser_linux_t)));
  if (!browser) return nullptr;
  browser->found = found;
  resolvers = kavri_linked_list_create();
  if (!resolvers || !connect_avahi(browser)) {
    zeroconfbrowser_linux_destroy(browser);
    return nullptr;
  }
  browser->poll = zeroconfbrowser_linux_poll;
  return browser;
}

void zeroconfbrowser_linux_destroy(zeroconfbrowser_linux_t* browser) {
  if (!browser) return;
  kavri_linked_list_destroy(resolvers);
  resolvers = nullptr;
  release_avahi(browser);
  free(browser);
}

size_t zeroconfbrowser_linux_pending_resolvers() {
  size_t count = 0;
  for (void* resolver = kavri_linked_list_get_first(resolvers); resolver;
       resolver = kavri_linked_list_get_next(resolvers))
    ++count;
  return count;
}
