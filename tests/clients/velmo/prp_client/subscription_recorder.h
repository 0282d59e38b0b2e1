// Receivers that record what a client's subscription processing delivers, in
// order: what kind of message, its stream, compound stream or property id,
// and a time stamp or value that tells the packages apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <ostream>
#include <vector>

#include "clients/velmo/prp_client/src/prp_client.h"

namespace kavri_test {

struct Delivery {
  char what = 0;  // 's' stream, 'c' compound stream, 'n' notification
  uint32_t kind = 0;
  int64_t stamp = 0;  // stream 3 and compound 2: the time stamp; notification 9: the frequency
  bool operator==(const Delivery&) const = default;
};

struct SubscriptionRecorder {
  std::vector<Delivery> deliveries;

  void attach(prp_client_config_t& config) {
    config.stream_receiver = stream;
    config.stream_user_data = this;
    config.compound_stream_receiver = compound;
    config.compound_stream_user_data = this;
    config.notification_receiver = notification;
    config.notification_user_data = this;
  }
  static void stream(prp_stream_enum_t kind, const prp_stream_union_t* payload, void* user) {
    const int64_t stamp = kind == PRP_STREAM_ENUM_GAZE_POINT ? payload->gaze_point.timestamp : 0;
    static_cast<SubscriptionRecorder*>(user)->deliveries.push_back({'s', kind, stamp});
  }
  static void compound(prp_compound_stream_enum_t kind, const prp_compound_stream_union_t* payload, void* user) {
    const int64_t stamp =
        kind == PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ ? payload->user_position_guide_xyz.timestamp : 0;
    static_cast<SubscriptionRecorder*>(user)->deliveries.push_back({'c', kind, stamp});
  }
  static void notification(const prp_property_notification_t* notification, void* user) {
    const int64_t stamp = notification->property == PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY
                              ? static_cast<int64_t>(notification->value.advanced_gaze_output_frequency)
                              : 0;
    static_cast<SubscriptionRecorder*>(user)->deliveries.push_back({'n', notification->property, stamp});
  }
};

// A stream receiver that records, then takes `delay` per package.
struct SlowRecorder {
  SubscriptionRecorder recorder;
  std::chrono::milliseconds delay{20};
  static void stream(prp_stream_enum_t kind, const prp_stream_union_t* payload, void* user) {
    auto* self = static_cast<SlowRecorder*>(user);
    SubscriptionRecorder::stream(kind, payload, &self->recorder);
    std::this_thread::sleep_for(self->delay);
  }
};

inline void PrintTo(const Delivery& d, std::ostream* os) {
  *os << d.what << d.kind << "@" << d.stamp;
}

}  // namespace kavri_test
