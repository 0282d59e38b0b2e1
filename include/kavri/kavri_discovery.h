/* Which devices can be opened on this machine: URLs that kavri_device_create
 * accepts, from local legacy trackers (full library only) and from the local
 * platform runtime services. */
#ifndef KAVRI_KAVRI_DISCOVERY_H
#define KAVRI_KAVRI_DISCOVERY_H

#include <stddef.h>
#include <stdint.h>

#include "kavri/kavri.h"
#include "kavri/kavri_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called once per URL, on the calling thread, before the enumeration returns.
 * The text (at most 255 characters) is valid only during the call. */
typedef void (*kavri_device_url_receiver_t)(const char* url, void* user_data);

/* Sources of local legacy trackers for kavri_enumerate_local_device_urls_ex.
 * Other bits select nothing; 0 is refused. */
#define KAVRI_DISCOVERY_USB_LINK_TCP 0x2u  /* TCP probe of the USB network link address */
#define KAVRI_DISCOVERY_LOOPBACK_TCP 0x4u  /* TCP probe of 127.0.0.1 */
#define KAVRI_DISCOVERY_LOCAL_SOCKETS 0x8u /* listening local sockets */

/* Every local device, each once. In libkavri_research the legacy sources are
 * the local sockets and the loopback probe (a call that probes lasts at least
 * 200 ms); during that pass the receiver runs as a callback, so device
 * operations that refuse to run inside callbacks are refused there.
 * libkavri_research2 lists the platform runtime services only. */
KAVRI_EXPORT kavri_error_t kavri_enumerate_local_device_urls(kavri_api_t* api, kavri_device_url_receiver_t receiver,
                                                             void* user_data) KAVRI_NOEXCEPT;

/* libkavri_research only: the same with the legacy sources chosen by flags;
 * the platform runtime services are always listed. */
KAVRI_EXPORT kavri_error_t kavri_enumerate_local_device_urls_ex(kavri_api_t* api,
                                                                kavri_device_url_receiver_t receiver,
                                                                void* user_data, uint32_t flags) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
