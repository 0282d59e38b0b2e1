/* Marks the functions of the public C interface; everything else in the
 * libraries is hidden. To C++ callers they are noexcept: nothing is thrown
 * across the C interface. */
#ifndef KAVRI_EXPORT_H
#define KAVRI_EXPORT_H

#ifdef __cplusplus
#define KAVRI_EXTERN_C extern "C"
#define KAVRI_NOEXCEPT noexcept
#else
#define KAVRI_EXTERN_C
#define KAVRI_NOEXCEPT
#endif

#define KAVRI_EXPORT KAVRI_EXTERN_C __attribute__((visibility("default")))

#endif
