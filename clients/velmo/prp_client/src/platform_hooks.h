// What the PRP client asks of the operating system: the own process id and
// program name for its device-connect request, and the local platform
// runtime services that listen on this machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging/logging_route.h"
#include "protocols/platform_runtime_protocol/src/prp_error.h"

uint32_t platform_get_pid(void);

// Writes the program's base name, as started, into the name buffer as 32-bit
// characters with a 0 character at the end, cut to fit (capacity / 4 - 1
// characters); the name size is the bytes written, terminator included. The
// path buffer is not written and its size is set to 0. False when the
// command line cannot be read or the name buffer has no room for a character.
bool platform_get_process_name(void* name, size_t name_capacity, size_t* name_size, void* path,
                               size_t path_capacity, size_t* path_size);

typedef void (*platform_url_receiver_t)(const char* url, void* user_data);

// Calls the receiver with "kavri-prp://<id>" for every listening socket named
// "KAVRIPRP-<id>" in /proc/net/unix (the lean library also takes
// "KAVRIPRPX-<id>"). 0, also when the file cannot be read; 1 (logged) at the
// first id too long for a URL, after the services listed before it.
prp_error_t platform_enumerate_devices(logging_setup logging, platform_url_receiver_t receiver, void* user_data);
// Hooks of other kinds of platform runtime: none run on this platform, so
// they report nothing and return 0.
#if !KAVRI_LEAN
prp_error_t platform_enumerate_zel_devices(logging_setup logging, platform_url_receiver_t receiver, void* user_data);
#endif
prp_error_t platform_enumerate_binders_devices(logging_setup logging, platform_url_receiver_t receiver,
                                               void* user_data);
