// Local discovery of legacy eye trackers: listening "KAVRI-" sockets give
// "kavri-vlp://" URLs, TCP probes of port 4455 give "qev-tcp://" URLs.
// Nothing is kept between calls. libkavri_research only.
#pragma once

#include "clients/velmo/src/core/discovery_log.h"
#include "kavri/kavri_discovery.h"

typedef enum discovery_error_t {
  DISCOVERY_ERROR_NO_ERROR = 0,
  DISCOVERY_ERROR_INTERNAL = 1,
} discovery_error_t;

// "DISCOVERY_ERROR_INTERNAL" for 1; any other value gets a formatted text in
// a static buffer shared by all threads.
const char* string_from_discovery_error(discovery_error_t error);

// The socket scan, then (only when it succeeded) the TCP probes. A failure is
// logged at discovery level 0 and returned.
discovery_error_t discovery_enumerate_devices(const discovery_custom_log_t* log, kavri_device_url_receiver_t receiver,
                                              void* user_data, unsigned flags);

// KAVRI_DISCOVERY_LOCAL_SOCKETS: the listening sockets of /proc/net/unix.
discovery_error_t enumerate_KAVRIprefixed_pipe_urls(const discovery_custom_log_t* log,
                                                    kavri_device_url_receiver_t receiver, void* user_data,
                                                    unsigned flags);
// The same scan over any file in the layout of /proc/net/unix; a file that
// cannot be opened lists nothing and succeeds.
discovery_error_t discovery_scan_socket_table(const discovery_custom_log_t* log, const char* table_path,
                                              kavri_device_url_receiver_t receiver, void* user_data);

// KAVRI_DISCOVERY_LOOPBACK_TCP, then KAVRI_DISCOVERY_USB_LINK_TCP: one
// non-blocking connect to port 4455 per host, one 200 ms sleep, one poll.
discovery_error_t enumerate_local_tcp_urls(const discovery_custom_log_t* log, kavri_device_url_receiver_t receiver,
                                           void* user_data, unsigned flags);

// Where a device attached through a USB network link accepts connections.
inline constexpr const char* kDiscoveryUsbLinkAddress = "192.168.71.1";
