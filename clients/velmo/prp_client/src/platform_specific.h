// What the PRP client asks of the operating system for its device-connect
// request: the own process id and the own program's name.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

uint32_t platform_get_pid(void);

// Writes the program's base name, as started, into the name buffer as 32-bit
// characters with a 0 character at the end, cut to fit (capacity / 4 - 1
// characters); the name size is the bytes written, terminator included. The
// path buffer is not written and its size is set to 0. False when the
// command line cannot be read or the name buffer has no room for a character.
bool platform_get_process_name(void* name, size_t name_capacity, size_t* name_size, void* path,
                               size_t path_capacity, size_t* path_size);

}  // extern "C"
