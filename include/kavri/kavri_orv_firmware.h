/* Firmware upgrade and package compatibility through the outside
 * firmware-upgrade library, which is loaded for each call and freed after it. */
#ifndef KAVRI_KAVRI_ORV_FIRMWARE_H
#define KAVRI_KAVRI_ORV_FIRMWARE_H

#include "kavri/kavri_export.h"
#include "kavri/kavri_orv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a package relates to the tracker's firmware. */
enum {
  KAVRI_ORV_FIRMWARE_PACKAGE_NEWER = 0,
  KAVRI_ORV_FIRMWARE_PACKAGE_OLDER = 1,
  KAVRI_ORV_FIRMWARE_PACKAGE_SAME = 2,
  KAVRI_ORV_FIRMWARE_PACKAGE_NOT_COMPARABLE = 3,
};

/* compatible: 1 when the package is for the tracker's hardware; the version
 * texts are at most 511 characters and terminated. */
typedef struct KavriOrvFirmwareCompatibility {
  int compatible;
  char eyetracker_firmware_version[512];
  char package_firmware_version[512];
  int relation;
} KavriOrvFirmwareCompatibility;

/* The package is the library's two values, passed to it unchanged; both must
 * be non-NULL (10). 16 when the library is not initialised, 401 for a tracker
 * that cannot be upgraded this way, 11 when the firmware-upgrade library is
 * not found, 1 when it lacks a function, 400 to 410 for its own errors. An
 * upgrade occupies the tracker's task thread for at least four seconds.
 * These checks come before the task thread is asked: from a stream callback
 * of the same tracker the call gives 401, 11 or 1 as above, and 217
 * (KAVRI_ORV_STATUS_VE_CALLBACK_IN_PROGRESS) only once the library is
 * loaded and complete. */
KAVRI_EXPORT int kavri_orv_upgrade_firmware(KavriOrvEyeTracker* tracker, const void* package_first,
                                            const void* package_second) KAVRI_NOEXCEPT;
/* Compares the package with the tracker's firmware into *result (not NULL);
 * statuses as for kavri_orv_upgrade_firmware. */
KAVRI_EXPORT int kavri_orv_check_firmware_package_compatibility(KavriOrvEyeTracker* tracker,
                                                                const void* package_first,
                                                                const void* package_second,
                                                                KavriOrvFirmwareCompatibility* result) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
