// Run-time loading of outside libraries through the dynamic loader.
#include "research/kavri_lib.h"

#include <dlfcn.h>

kavri_lib_t* kavri_lib_load(const char* path) { return dlopen(path, RTLD_NOW); }

void* kavri_lib_function(kavri_lib_t* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

void kavri_lib_free(kavri_lib_t* library) {
  if (library) dlclose(library);
}
