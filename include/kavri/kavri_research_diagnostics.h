/* The research interface's diagnostics call: the orv call of the same name. */
#ifndef KAVRI_KAVRI_RESEARCH_DIAGNOSTICS_H
#define KAVRI_KAVRI_RESEARCH_DIAGNOSTICS_H

#include "kavri/kavri_export.h"
#include "kavri/kavri_orv_diagnostics.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tracker's diagnostics package into the caller's buffer, in the
 * two-call form of KavriOrvDiagnosticsPackage. */
KAVRI_EXPORT int kavri_research_get_diagnostics_package(KavriOrvEyeTracker* tracker,
                                                        KavriOrvDiagnosticsPackage* package) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
