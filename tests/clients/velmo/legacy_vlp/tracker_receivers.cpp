/*
 * Points each stream callback of a tracker config at a captureless lambda that appends a copy of
 * the sample to the Received passed back as the user pointer. Samples with a separate block of
 * bytes go through with_bytes, so tests can look at them after the callback has returned. The
 * payload helpers write nodes through the peer's queue writer and hand back the payload they were
 * given, so calls can be chained.
 */
#include "tests/clients/velmo/legacy_vlp/tracker_receivers.h"

namespace kavri_test {

namespace {

Received& into(void* user) { return *static_cast<Received*>(user); }

// Null data gives an empty vector whatever size says, so no range is built from a null pointer.
// The record is copied member by member: a pointer inside it, such as the custom record's data,
// still points at the lent memory, and only bytes is owned.
template <class Record>
WithBytes<Record> with_bytes(const Record* record, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return {*record, bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{}};
}

}  // namespace

// Stores received as a raw pointer, so it must stay alive and in place while callbacks can run. A
// test may overwrite single receivers afterwards.
void receive_into(tracker_config_t* config, Received* received) {
  config->user_data = received;
  config->gaze = [](void* user, const tracker_gaze_data_t* sample) {
    into(user).gaze.push_back(*sample);
    // 1 accepts the sample; a receiver that returns 0 makes the client log a failed operation.
    return 1;
  };
  config->presence = [](void* user, const tracker_presence_data_t* sample) {
    into(user).presence.push_back(*sample);
    return 1;
  };
  config->image = [](void* user, const tracker_image_t* sample, const void* pixels) {
    into(user).image.push_back(with_bytes(sample, pixels, sample->data_size));
    return 1;
  };
  config->clean_ir = [](void* user, const tracker_clean_ir_t* sample, const void* pixels) {
    into(user).clean_ir.push_back(with_bytes(sample, pixels, sample->data_size));
    return 1;
  };
  config->wearable = [](void* user, const tracker_wearable_data_t* sample) {
    into(user).wearable.push_back(*sample);
    return 1;
  };
  config->diagnostics_image = [](void* user, const tracker_diagnostics_image_t* sample, const void* pixels) {
    into(user).diagnostics.push_back(with_bytes(sample, pixels, sample->data_size));
    return 1;
  };
  config->digital_syncport = [](void* user, const tracker_digital_syncport_data_t* sample) {
    into(user).syncport.push_back(*sample);
    return 1;
  };
  config->notification = [](void* user, const tracker_notification_t* notification) {
    into(user).notification.push_back(*notification);
    return 1;
  };
  config->image_collection = [](void* user, const tracker_image_collection_t* sample, const void* data) {
    into(user).collection.push_back(with_bytes(sample, data, sample->data_size));
    return 1;
  };
  config->custom = [](void* user, const tracker_custom_data_t* sample) {
    into(user).custom.push_back(with_bytes(sample, sample->data, sample->data_size));
    return 1;
  };
}

LegacyPayload& point2d(LegacyPayload& payload, double x, double y) {
  return payload.write(
      [=](wpk_opq_t* q) {
        const wpk_point2d_t point{x, y};
        return wpk_opq_write_point2d(q, &point);
      },
      64);
}

LegacyPayload& point3d_f(LegacyPayload& payload, float x, float y, float z) {
  return payload.write(
      [=](wpk_opq_t* q) {
        const wpk_point3d_f_t point{x, y, z};
        return wpk_opq_write_point3d_f(q, &point);
      },
      64);
}

LegacyPayload& u32_pair(LegacyPayload& payload, uint32_t first, uint32_t second) {
  return payload.write(
      [=](wpk_opq_t* q) {
        const wpk_u32_pair_t pair{first, second};
        return wpk_opq_write_u32_pair(q, &pair);
      },
      64);
}

LegacyPayload& region_groups(LegacyPayload& payload, uint32_t count) {
  // The list node carries only the count, so exactly count elements must follow it.
  payload.write([=](wpk_opq_t* q) { return wpk_opq_write_list(q, count, 0); }, 32);
  for (uint32_t i = 0; i < count; ++i)
    payload.write(
        [=](wpk_opq_t* q) {
          // The index goes in at both ends, so group 2 ends in {1, 2, 3, 4, 5, 2}.
          const wpk_region_group_conf_t group{i, 0.5f, 1.5f, {1, 2, 3, 4, 5, i}};
          return wpk_opq_write_region_group_conf(q, &group);
        },
        160);
  return payload;
}

LegacyPayload& leds(LegacyPayload& payload, uint32_t count) {
  payload.write([=](wpk_opq_t* q) { return wpk_opq_write_list(q, count, 0); }, 32);
  for (uint32_t i = 0; i < count; ++i)
    payload.write(
        [=](wpk_opq_t* q) {
          const wpk_led_conf_t led{{i, 2, 3}, static_cast<float>(i)};
          return wpk_opq_write_led_conf(q, &led);
        },
        96);
  return payload;
}

}  // namespace kavri_test
