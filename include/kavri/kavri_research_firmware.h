/* The research interface's firmware calls: the orv calls of the same name. */
#ifndef KAVRI_KAVRI_RESEARCH_FIRMWARE_H
#define KAVRI_KAVRI_RESEARCH_FIRMWARE_H

#include "kavri/kavri_export.h"
#include "kavri/kavri_orv_firmware.h"

#ifdef __cplusplus
extern "C" {
#endif

/* kavri_research_upgrade_firmware upgrades the tracker with the package;
 * kavri_research_check_firmware_package_compatibility compares the package
 * with its firmware into *result. Statuses and arguments as for
 * kavri_orv_upgrade_firmware (kavri_orv_firmware.h). */
KAVRI_EXPORT int kavri_research_upgrade_firmware(KavriOrvEyeTracker* tracker, const void* package_first,
                                                 const void* package_second) KAVRI_NOEXCEPT;
KAVRI_EXPORT int kavri_research_check_firmware_package_compatibility(KavriOrvEyeTracker* tracker,
                                                                     const void* package_first,
                                                                     const void* package_second,
                                                                     KavriOrvFirmwareCompatibility* result)
    KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
