/* What the research layer passes to the outside firmware-upgrade library
 * ("libkavri_firmware_upgrade.so") and relies on. Its functions are resolved
 * by name; each gives 0 for success or one of the library's errors 1 to 11. */
#ifndef KAVRI_FIRMWARE_UPGRADE_LIBRARY_H
#define KAVRI_FIRMWARE_UPGRADE_LIBRARY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The library's messages go to this function with the record's context. */
typedef void (*kavri_fwupgrade_log_function_t)(void* context, const char* text);
typedef struct kavri_fwupgrade_log_t {
  void* context;
  kavri_fwupgrade_log_function_t function;
} kavri_fwupgrade_log_t;

enum { KAVRI_FWUPGRADE_TEXT_SIZE = 512 };

/* Of a tracker or of a package: first and second identify the hardware, the
 * third is the firmware version. */
typedef struct kavri_fwupgrade_metadata_t {
  char first[KAVRI_FWUPGRADE_TEXT_SIZE];
  char second[KAVRI_FWUPGRADE_TEXT_SIZE];
  char firmware_version[KAVRI_FWUPGRADE_TEXT_SIZE];
} kavri_fwupgrade_metadata_t;

/* One tracker as the library reaches it. */
typedef struct kavri_fwupgrade_context_t kavri_fwupgrade_context_t;

/* (out context, tracker address, flags 0, log record) */
typedef int (*kavri_fwupgrade_context_create_t)(kavri_fwupgrade_context_t** context, const char* address, int flags,
                                                const kavri_fwupgrade_log_t* log);
typedef int (*kavri_fwupgrade_context_destroy_t)(kavri_fwupgrade_context_t* context);
/* (context, the two package values, flags 0); returns when the upgrade has ended. */
typedef int (*kavri_fwupgrade_upgrade_firmware_t)(kavri_fwupgrade_context_t* context, const void* package_first,
                                                  const void* package_second, int flags);
typedef int (*kavri_fwupgrade_get_eye_tracker_metadata_t)(kavri_fwupgrade_context_t* context,
                                                          kavri_fwupgrade_metadata_t* metadata);
typedef int (*kavri_fwupgrade_get_package_metadata_t)(const void* package_first, const void* package_second,
                                                      kavri_fwupgrade_metadata_t* metadata);

#ifdef __cplusplus
}
#endif

#endif
