// The research interface's firmware calls, forwarded unchanged.
#include "kavri/kavri_research_firmware.h"

// Hands firmware upgrades and package compatibility checks to the orv layer. Both take the package
// as two pointers, passed on in the same order and without a look at their content. No argument is
// checked here, and the orv status is returned as it is.
KAVRI_EXPORT int kavri_research_upgrade_firmware(KavriOrvEyeTracker* tracker, const void* package_first,
                                                 const void* package_second) KAVRI_NOEXCEPT {
  return kavri_orv_upgrade_firmware(tracker, package_first, package_second);
}

KAVRI_EXPORT int kavri_research_check_firmware_package_compatibility(KavriOrvEyeTracker* tracker,
                                                                     const void* package_first,
                                                                     const void* package_second,
                                                                     KavriOrvFirmwareCompatibility* result)
    KAVRI_NOEXCEPT {
  return kavri_orv_check_firmware_package_compatibility(tracker, package_first, package_second, result);
}
