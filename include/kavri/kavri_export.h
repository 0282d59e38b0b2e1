/* Marks the functions of the public C interface; everything else in the
 * libraries is hidden. */
#ifndef KAVRI_EXPORT_H
#define KAVRI_EXPORT_H

#ifdef __cplusplus
#define KAVRI_EXTERN_C extern "C"
#else
#define KAVRI_EXTERN_C
#endif

#define KAVRI_EXPORT KAVRI_EXTERN_C __attribute__((visibility("default")))

#endif
