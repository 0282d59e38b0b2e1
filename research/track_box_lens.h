// The track box and the lens configuration modules (the full library's),
// each read or written on the tracker's task thread while the caller waits.
// Exported under these names (see kavri_time.h).
#pragma once

#include "kavri/kavri_orv_settings.h"

// The corners in orv order; a failed read hands on zeros.
KAVRI_EXPORT int track_box_get(KavriOrvEyeTracker* tracker, KavriOrvTrackBox* track_box);
// Head-mounted trackers only: any other gives 202 without a device call.
KAVRI_EXPORT int lens_configuration_get(KavriOrvEyeTracker* tracker, KavriOrvLensConfiguration* configuration);
KAVRI_EXPORT int lens_configuration_set(KavriOrvEyeTracker* tracker, const KavriOrvLensConfiguration* configuration);
