// The research layer's checked diagnostics call, and the research interface's
// forward of it.
#include "kavri/kavri_orv_diagnostics.h"

#include "kavri/kavri_research_diagnostics.h"
#include "research/diagnostics.h"
#include "research/kavri_orv_internal.h"

// Refuses an uninitialised library first, then a bad tracker or a null package, and only then lets
// get_diagnostics_package fill the caller's structure; the research entry gets the same checks by
// calling the first one.
static_assert(sizeof(KavriOrvDiagnosticsPackage) == 40);

KAVRI_EXPORT int kavri_orv_get_diagnostics_package(KavriOrvEyeTracker* tracker,
                                                   KavriOrvDiagnosticsPackage* package) KAVRI_NOEXCEPT {
  if (!kavri_orv_is_initialized()) return KAVRI_ORV_STATUS_NOT_INITIALIZED;
  // Count 1 covers package alone; the tracker is tested besides.
  if (const int status = check_eyetracker(tracker, 1, package)) return status;
  return get_diagnostics_package(tracker, package);
}

KAVRI_EXPORT int kavri_research_get_diagnostics_package(KavriOrvEyeTracker* tracker,
                                                        KavriOrvDiagnosticsPackage* package) KAVRI_NOEXCEPT {
  return kavri_orv_get_diagnostics_package(tracker, package);
}
