// The display area module: a tracker's three defining corners read and
// written on its task thread while the caller waits, as orv coordinates (top
// left, bottom left, top right). Exported under these names (see
// kavri_time.h).
#pragma once

#include "kavri/kavri_orv_settings.h"

// 202 without a device call on a head-mounted tracker.
KAVRI_EXPORT int display_area_get(KavriOrvEyeTracker* tracker, KavriOrvDisplayAreaCoordinates* coordinates);
KAVRI_EXPORT int display_area_set(KavriOrvEyeTracker* tracker, const KavriOrvDisplayAreaCoordinates* coordinates);
