// Which device-engine track-box corner each research corner is.
#pragma once

static constexpr int track_box_device_corner[8] = {6, 7, 5, 4, 2, 3, 1, 0};
