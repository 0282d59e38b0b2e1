/* Marks the functions the libraries export: the public C interface and the
 * research layer's functions exported under their own names; everything else
 * in the libraries is hidden. To C++ callers the public functions are
 * noexcept: nothing is thrown across the C interface. */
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
