// Receivers for every stream of a tracker client under test: each keeps a
// copy of what it was lent (records and their bytes), and the nodes the
// stream tests write into the peer's packages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/velmo/src/core/legacy_vlp/tracker_records.h"
#include "tests/peers/legacy_tracker_peer/packages.h"

namespace kavri_test {

template <class Record>
struct WithBytes {
  Record record;
  std::vector<uint8_t> bytes;
};

struct Received {
  std::vector<tracker_gaze_data_t> gaze;
  std::vector<tracker_presence_data_t> presence;
  std::vector<WithBytes<tracker_image_t>> image;
  std::vector<WithBytes<tracker_clean_ir_t>> clean_ir;
  std::vector<tracker_wearable_data_t> wearable;
  std::vector<WithBytes<tracker_diagnostics_image_t>> diagnostics;
  std::vector<tracker_digital_syncport_data_t> syncport;
  std::vector<tracker_notification_t> notification;
  std::vector<WithBytes<tracker_image_collection_t>> collection;
  std::vector<WithBytes<tracker_custom_data_t>> custom;

  size_t total() const {
    return gaze.size() + presence.size() + image.size() + clean_ir.size() + wearable.size() + diagnostics.size() +
           syncport.size() + notification.size() + collection.size() + custom.size();
  }
  void clear() { *this = Received{}; }
};

// Sets every receiver of `config` to record into `received`.
void receive_into(tracker_config_t* config, Received* received);

// Nodes the payload writer has no shorthand for.
LegacyPayload& point2d(LegacyPayload& payload, double x, double y);
LegacyPayload& point3d_f(LegacyPayload& payload, float x, float y, float z);
LegacyPayload& u32_pair(LegacyPayload& payload, uint32_t first, uint32_t second);
// A list node of `count` region groups (first word i) or LED configurations (level i).
LegacyPayload& region_groups(LegacyPayload& payload, uint32_t count);
LegacyPayload& leds(LegacyPayload& payload, uint32_t count);

}  // namespace kavri_test
