// A tracker's diagnostics package: an archive of its log files and
// diagnostic images when its device offers them, the device's own
// diagnostics data otherwise. A package that did not fit the caller's
// buffer is kept per tracker address until the next call for it.
#pragma once

#include "kavri/kavri_orv_diagnostics.h"

// The kept-package list, created and destroyed by the library's lifecycle;
// terminating frees every kept package.
void diagnostics_initialize();
void diagnostics_terminate();
// A research status; the device work runs on the tracker's task thread.
int get_diagnostics_package(KavriOrvEyeTracker* tracker, KavriOrvDiagnosticsPackage* record);
