// Firmware upgrade and package compatibility through the outside
// firmware-upgrade library, loaded for each operation and freed after it.
// Internal: the exported calls are in kavri_orv_firmware.cpp.
#pragma once

#include "kavri/kavri_orv_firmware.h"

// The library's file; with a directory, the directory text is put directly in
// front of it (no separator is added).
inline constexpr const char* firmware_upgrade_library_name = "libkavri_firmware_upgrade.so";

// Research status codes. A NULL directory leaves the search to the loader.
int firmware_upgrade_do_upgrade(KavriOrvEyeTracker* tracker, const void* package_first, const void* package_second,
                                const char* directory);
int firmware_upgrade_check_package_compatibility(KavriOrvEyeTracker* tracker, const void* package_first,
                                                 const void* package_second, KavriOrvFirmwareCompatibility* result,
                                                 const char* directory);

// Relation of the package's version to the tracker's (0 newer, 1 older,
// 2 same, 3 not comparable); both texts are terminated.
int firmware_upgrade_compare_versions(const char* tracker_version, const char* package_version);
