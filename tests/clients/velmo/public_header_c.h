/* Implemented in C: proves the public header compiles and links as C. */
#pragma once

#include "kavri/kavri.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the version, then creates and destroys a default context; 0 when every step succeeds. */
int kavri_test_c_api_round_trip(kavri_version_t* version);
int kavri_test_c_legacy_records(void);
/* Declares each legacy listing record in C; their sizes added up. */
size_t kavri_test_c_legacy_records_size(void);

#ifdef __cplusplus
}
#endif
