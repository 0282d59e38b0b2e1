// The research layer's checked firmware calls: initialised flag, then
// pointers, then the work of firmware_upgrade on the tracker's task thread.
#include "kavri/kavri_orv_firmware.h"

#include "research/firmware_upgrade.h"
#include "research/kavri_orv_internal.h"

// Guards the two firmware operations: both refuse an uninitialised library, then a tracker that is
// not live or a null package, before firmware_upgrade is given them, and both return its status
// unchanged.
KAVRI_EXPORT int kavri_orv_upgrade_firmware(KavriOrvEyeTracker* tracker, const void* package_first,
                                            const void* package_second) KAVRI_NOEXCEPT {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  // Count 2 stands for the two packages; it must match the pointers that follow, or the check
  // would miss some or read arguments never passed.
  if (const int status = check_eyetracker(tracker, 2, package_first, package_second)) return status;
  return firmware_upgrade_do_upgrade(tracker, package_first, package_second, nullptr);
}

KAVRI_EXPORT int kavri_orv_check_firmware_package_compatibility(KavriOrvEyeTracker* tracker,
                                                                const void* package_first,
                                                                const void* package_second,
                                                                KavriOrvFirmwareCompatibility* result) KAVRI_NOEXCEPT {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  // Three pointers here, as result must not be null either.
  if (const int status = check_eyetracker(tracker, 3, package_first, package_second, result)) return status;
  return firmware_upgrade_check_package_compatibility(tracker, package_first, package_second, result, nullptr);
}
