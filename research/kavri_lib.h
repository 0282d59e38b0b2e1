// Run-time loading of outside libraries. Internal: names this generic stay
// out of the libraries' exports.
#pragma once

using kavri_lib_t = void;

// The handle (loaded with every symbol bound at once), or NULL.
kavri_lib_t* kavri_lib_load(const char* path);
// NULL for a NULL library or a name the library does not define.
void* kavri_lib_function(kavri_lib_t* library, const char* name);
void kavri_lib_free(kavri_lib_t* library);
