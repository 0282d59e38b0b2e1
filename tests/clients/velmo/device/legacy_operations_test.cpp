// What a device asks of its legacy platform module through the public
// interface, against the simulated legacy tracker: the legacy-module
// operations of the internal interface (and what a device on a platform
// runtime service answers to them), the support answers that the tracker's
// streams and model rules give, the track box, the sync port, illumination
// modes and face types, and the notifications subscription.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kavri/kavri_device.h"
#include "kavri/kavri_internal.h"
#include "kavri/kavri_research.h"
#include "kavri/kavri_research_settings.h"
#include "kavri/kavri_subscriptions.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"
#include "tests/peers/legacy_tracker_peer.h"
#include "tests/peers/prp_service_peer.h"

namespace kavri_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Ids = std::vector<uint32_t>;
using Texts = std::vector<std::string>;

// Tracker messages.
constexpr uint32_t kSubscribe = 1220, kUnsubscribe = 1230, kExtensions = 1810, kEnabledExtensions = 1820,
                   kEnableExtension = 1800, kDump = 1500, kDiagnosticsData = 1510, kConfigurationKey = 1310,
                   kIlluminationModes = 2030, kIlluminationSet = 2020, kIllumination = 2010, kFaceTypeSet = 3310, kTrackBox = 1400;

// A u32 field of a request payload: its type byte 2, its length 4, the
// value, big-endian.
Bytes u32_field(uint32_t value) {
  return {0x02, 0x00, 0x00, 0x00, 0x04, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
// The fields after the payload's two-byte zero prefix.
Bytes payload_of(std::initializer_list<Bytes> fields) {
  Bytes bytes{0x00, 0x00};
  for (const Bytes& field : fields) bytes.insert(bytes.end(), field.begin(), field.end());
  return bytes;
}

// A tracker's script: its identity, its stream types and the columns every
// stream reports.
struct TrackerScript {
  std::string serial = "S1";
  std::string generation = "gen 1";
  std::vector<tracker_stream_id_t> streams;
  std::vector<uint32_t> columns;
  bool face_type_capability = true;
};

// Whatever the receivers of one call saw.
struct Seen {
  std::vector<kavri_stream_type_t> types;
  std::vector<kavri_stream_type_column_t> columns;
  std::vector<kavri_extension_t> extensions;
  Texts texts;
  Bytes data;
};

void see_type(const kavri_stream_type_t* type, void* seen) { static_cast<Seen*>(seen)->types.push_back(*type); }
void see_column(const kavri_stream_type_column_t* column, void* seen) {
  static_cast<Seen*>(seen)->columns.push_back(*column);
}
void see_extension(const kavri_extension_t* extension, void* seen) {
  static_cast<Seen*>(seen)->extensions.push_back(*extension);
}
void see_text(const char* text, void* seen) { static_cast<Seen*>(seen)->texts.emplace_back(text); }
void see_data(const void* data, size_t size, void* seen) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  static_cast<Seen*>(seen)->data.assign(bytes, bytes + size);
}
// Stored by the module; not called while nothing processes the device's callbacks.
void on_image(const kavri_image_t*, void*) {}
void on_clean_ir(const kavri_clean_ir_image_t*, void*) {}
void on_gaze_raw(const kavri_gaze_raw_t*, void*) {}
void on_foveated(const kavri_foveated_rendering_gaze_point_t*, void*) {}
void on_syncport(uint32_t, int64_t, int64_t, void*) {}
void on_notification(const kavri_notification_t*, void*) {}
void on_presence(uint32_t, int64_t, void*) {}

class LegacyOperations : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(capture.api, nullptr); }
  void TearDown() override {
    for (kavri_device_t* device : devices) EXPECT_EQ(kavri_device_destroy(device), KAVRI_ERROR_NO_ERROR);
  }

  // A started simulated tracker with the script, and a device on it.
  kavri_device_t* legacy_device(const TrackerScript& script) { return create(start_peer(script).url()); }
  LegacyTrackerPeer& start_peer(const TrackerScript& script) {
    auto peer = std::make_unique<LegacyTrackerPeer>();
    EXPECT_TRUE(peer->set_answer(kStreamTypes, 0, stream_types_payload(script.streams)));
    EXPECT_TRUE(peer->set_answer(kStreamColumns, 0, stream_columns_payload(script.columns)));
    EXPECT_TRUE(peer->set_answer(kDeviceInfo, 0, device_info_payload(script.serial, script.generation)));
    if (!script.face_type_capability) {
      LegacyPayload capabilities;
      capabilities.list(6);
      for (uint32_t key = 0; key < 6; ++key) capabilities.key_value(key, key == 0 ? "true" : "false");
      EXPECT_TRUE(peer->set_answer(kCapabilities, 0, capabilities));
    }
    EXPECT_TRUE(peer->start()) << peer->error();
    peers.push_back(std::move(peer));
    return *peers.back();
  }
  kavri_device_t* prp_device() {
    EXPECT_TRUE(prp_peer.start()) << prp_peer.error();
    return create(prp_peer.url());
  }
  kavri_device_t* create(const std::string& url) {
    kavri_device_t* device = nullptr;
    EXPECT_EQ(kavri_device_create(capture.api, url.c_str(), KAVRI_FIELD_OF_USE_INTERACTIVE, &device),
              KAVRI_ERROR_NO_ERROR)
        << log_text();
    if (device) devices.push_back(device);
    capture.clear();
    return device;
  }

  LegacyTrackerPeer& peer() { return *peers.front(); }
  // The message ids the tracker was asked for since the last clear.
  Ids asked() {
    Ids ids;
    for (const LegacyPeerEvent& event : peer().requests()) ids.push_back(event.message_id);
    return ids;
  }
  size_t lines_naming(const std::string& function) const {
    size_t count = 0;
    for (const ApiLogLine& line : capture.lines())
      count += line.text.find("\"" + function + "\"") != std::string::npos ? 1 : 0;
    return count;
  }
  std::string log_text() const {
    std::string text;
    for (const ApiLogLine& line : capture.lines()) text += std::to_string(line.level) + " " + line.text + "\n";
    return text;
  }

  ApiLogCapture capture;
  std::vector<std::unique_ptr<LegacyTrackerPeer>> peers;
  PrpServicePeer prp_peer;
  std::vector<kavri_device_t*> devices;
};

// A tracker with gaze, images, clean IR, wearable, custom, sync port and
// image collection streams, whose every stream reports these columns.
TrackerScript full_tracker() {
  return {"S1", "gen 1", {1, 2, 3, 5, 7, 9, 11}, {18, 19, 20, 21, 23, 24, 41, 42, 43, 44}};
}

// Each operation of the table on a legacy device, in this order (the raw
// gaze and foveated point share the tracker's gaze stream, which the first
// start of either starts), then on a device on a platform runtime service.
TEST_F(LegacyOperations, EachLegacyModuleOperationRunsOnTheModuleAndNowhereElse) {
  kavri_device_t* legacy = legacy_device(full_tracker());
  kavri_device_t* prp = prp_device();
  ASSERT_NE(legacy, nullptr);
  ASSERT_NE(prp, nullptr);

  Seen seen;
  unsigned char key_value[512];
  kavri_display_info_t display{};
  kavri_gaze_hid_t hid{9};
  const std::string no_name;
  using Check = std::function<void()>;
  const struct {
    const char* name;
    std::function<kavri_error_t(kavri_device_t*)> call;
    kavri_error_t legacy_result;
    Ids asked;
    Check records;
    // With a null argument (none for operations without pointers).
    std::function<kavri_error_t(kavri_device_t*)> with_null;
  } cases[] = {
      {"kavri_enumerate_stream_types", [&](kavri_device_t* d) { return kavri_enumerate_stream_types(d, see_type, &seen); },
       KAVRI_ERROR_NO_ERROR, {kStreamTypes},
       [&] {
         ASSERT_EQ(seen.types.size(), 7u);
         EXPECT_EQ(seen.types[0].stream_id, uint32_t{KAVRI_STREAM_ID_GAZE});
         EXPECT_EQ(seen.types[6].stream_id, uint32_t{KAVRI_STREAM_ID_IMAGE_COLLECTION});
         EXPECT_STREQ(seen.types[0].name, "stream");
         EXPECT_STREQ(seen.types[0].second_text, "text");
       },
       [](kavri_device_t* d) { return kavri_enumerate_stream_types(d, nullptr, nullptr); }},
      {"kavri_enumerate_stream_type_columns",
       [&](kavri_device_t* d) { return kavri_enumerate_stream_type_columns(d, KAVRI_STREAM_ID_GAZE, see_column, &seen); },
       KAVRI_ERROR_NO_ERROR, {kStreamColumns},
       [&] {
         ASSERT_EQ(seen.columns.size(), 10u);
         EXPECT_EQ(seen.columns[0].column_id, 18u);
         EXPECT_EQ(seen.columns[9].column_id, 44u);
         EXPECT_STREQ(seen.columns[0].name, "column");
       },
       [](kavri_device_t* d) { return kavri_enumerate_stream_type_columns(d, KAVRI_STREAM_ID_GAZE, nullptr, nullptr); }},
      {"kavri_enumerate_extensions", [&](kavri_device_t* d) { return kavri_enumerate_extensions(d, see_extension, &seen); },
       KAVRI_ERROR_NO_ERROR, {kExtensions},
       [&] {
         ASSERT_EQ(seen.extensions.size(), 2u);
         EXPECT_STREQ(seen.extensions[0].name, "low blink");
         EXPECT_EQ(seen.extensions[1].first, 2u);
         EXPECT_STREQ(seen.extensions[1].name, "other");
       },
       [](kavri_device_t* d) { return kavri_enumerate_extensions(d, nullptr, nullptr); }},
      {"kavri_enable_extension", [](kavri_device_t* d) { return kavri_enable_extension(d, 2); }, KAVRI_ERROR_NO_ERROR,
       {kEnableExtension}, [&] { EXPECT_EQ(peer().requests().back().bytes, payload_of({u32_field(2)})); }, nullptr},
      {"kavri_enumerate_enabled_extensions",
       [&](kavri_device_t* d) { return kavri_enumerate_enabled_extensions(d, see_extension, &seen); },
       KAVRI_ERROR_NO_ERROR, {kEnabledExtensions},
       [&] {
         ASSERT_EQ(seen.extensions.size(), 1u);
         EXPECT_EQ(seen.extensions[0].first, 2u);
       },
       [](kavri_device_t* d) { return kavri_enumerate_enabled_extensions(d, nullptr, nullptr); }},
      {"kavri_image_subscribe", [](kavri_device_t* d) { return kavri_image_subscribe(d, on_image, nullptr); },
       KAVRI_ERROR_NO_ERROR, {kSubscribe}, nullptr,
       [](kavri_device_t* d) { return kavri_image_subscribe(d, nullptr, nullptr); }},
      {"kavri_image_subscribe", [](kavri_device_t* d) { return kavri_image_subscribe(d, on_image, nullptr); },
       KAVRI_ERROR_ALREADY_SUBSCRIBED, {}, nullptr, nullptr},
      {"kavri_image_unsubscribe", kavri_image_unsubscribe, KAVRI_ERROR_NO_ERROR, {kUnsubscribe}, nullptr, nullptr},
      {"kavri_image_unsubscribe", kavri_image_unsubscribe, KAVRI_ERROR_NOT_SUBSCRIBED, {}, nullptr, nullptr},
      {"kavri_clean_ir_subscribe", [](kavri_device_t* d) { return kavri_clean_ir_subscribe(d, on_clean_ir, nullptr); },
       KAVRI_ERROR_NO_ERROR, {kSubscribe}, nullptr,
       [](kavri_device_t* d) { return kavri_clean_ir_subscribe(d, nullptr, nullptr); }},
      {"kavri_clean_ir_unsubscribe", kavri_clean_ir_unsubscribe, KAVRI_ERROR_NO_ERROR, {kUnsubscribe}, nullptr,
       nullptr},
      {"kavri_diagnostics_dump_images", [](kavri_device_t* d) { return kavri_diagnostics_dump_images(d, 3, -1); },
       KAVRI_ERROR_NO_ERROR, {kDump},
       [&] { EXPECT_EQ(peer().requests().back().bytes, payload_of({u32_field(3), u32_field(0xFFFFFFFF)})); }, nullptr},
      {"kavri_diagnostics_get_data", [&](kavri_device_t* d) { return kavri_diagnostics_get_data(d, 7, see_data, &seen); },
       KAVRI_ERROR_NO_ERROR, {kDiagnosticsData},
       [&] {
         EXPECT_EQ(peer().requests().back().bytes, payload_of({u32_field(7)}));
         EXPECT_EQ(seen.data, Bytes(16, 7));
       },
       [](kavri_device_t* d) { return kavri_diagnostics_get_data(d, 7, nullptr, nullptr); }},
      {"kavri_gaze_raw_subscribe", [](kavri_device_t* d) { return kavri_gaze_raw_subscribe(d, on_gaze_raw, nullptr); },
       KAVRI_ERROR_NO_ERROR, {kSubscribe}, nullptr,
       [](kavri_device_t* d) { return kavri_gaze_raw_subscribe(d, nullptr, nullptr); }},
      // The gaze stream runs already.
      {"kavri_foveated_rendering_gaze_point_subscribe",
       [](kavri_device_t* d) { return kavri_foveated_rendering_gaze_point_subscribe(d, on_foveated, nullptr); },
       KAVRI_ERROR_NO_ERROR, {}, nullptr,
       [](kavri_device_t* d) { return kavri_foveated_rendering_gaze_point_subscribe(d, nullptr, nullptr); }},
      {"kavri_gaze_raw_unsubscribe", kavri_gaze_raw_unsubscribe, KAVRI_ERROR_NO_ERROR, {}, nullptr, nullptr},
      {"kavri_foveated_rendering_gaze_point_unsubscribe", kavri_foveated_rendering_gaze_point_unsubscribe,
       KAVRI_ERROR_NO_ERROR, {kUnsubscribe}, nullptr, nullptr},
      {"kavri_foveated_rendering_gaze_point_unsubscribe", kavri_foveated_rendering_gaze_point_unsubscribe,
       KAVRI_ERROR_NOT_SUBSCRIBED, {}, nullptr, nullptr},
      // No local device-engine service runs in the test's namespaces.
      {"kavri_get_display_info", [&](kavri_device_t* d) { return kavri_get_display_info(d, &display); },
       KAVRI_ERROR_NOT_AVAILABLE, {}, nullptr, [](kavri_device_t* d) { return kavri_get_display_info(d, nullptr); }},
      {"kavri_send_statistics", [](kavri_device_t* d) { return kavri_send_statistics(d, "key", "value"); },
       KAVRI_ERROR_NOT_AVAILABLE, {}, nullptr,
       [](kavri_device_t* d) { return kavri_send_statistics(d, "key", nullptr); }},
      {"kavri_get_gaze_hid_enabled", [&](kavri_device_t* d) { return kavri_get_gaze_hid_enabled(d, &hid); },
       KAVRI_ERROR_NO_ERROR, {}, [&] { EXPECT_EQ(hid.value, 0u); },
       [](kavri_device_t* d) { return kavri_get_gaze_hid_enabled(d, nullptr); }},
      {"kavri_get_configuration_key",
       [&](kavri_device_t* d) { return kavri_get_configuration_key(d, key_value, "brightness"); },
       KAVRI_ERROR_NO_ERROR, {kConfigurationKey},
       [&] {
         const std::string bytes(reinterpret_cast<const char*>(key_value), sizeof key_value);
         EXPECT_NE(bytes.find("value of brightness"), std::string::npos);
       },
       [&](kavri_device_t* d) { return kavri_get_configuration_key(d, key_value, nullptr); }},
      {"kavri_set_display_info", [&](kavri_device_t* d) { return kavri_set_display_info(d, &display); },
       KAVRI_ERROR_NOT_SUPPORTED, {}, nullptr, [](kavri_device_t* d) { return kavri_set_display_info(d, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen = Seen{};
    peer().clear_events();
    capture.clear();
    EXPECT_EQ(c.call(legacy), c.legacy_result) << log_text();
    EXPECT_EQ(asked(), c.asked);
    if (c.records) c.records();
    // A failure names the operation once more.
    EXPECT_EQ(lines_naming(c.name) > 0, c.legacy_result != KAVRI_ERROR_NO_ERROR) << log_text();

    // A device on a platform runtime service has no module: 3, one line where
    // it is refused and one in the operation's name (the display information
    // write asks no module: its own line only).
    capture.clear();
    seen = Seen{};
    memset(key_value, 0xEE, sizeof key_value);
    EXPECT_EQ(c.call(prp), KAVRI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(capture.lines().size(), std::string(c.name) == "kavri_set_display_info" ? 1u : 2u) << log_text();
    EXPECT_EQ(lines_naming(c.name), 1u) << log_text();
    EXPECT_TRUE(seen.types.empty() && seen.columns.empty() && seen.extensions.empty() && seen.data.empty());
    EXPECT_EQ(key_value[0], 0xEE);

    // Null arguments: 8, logged only when there is a device; nothing sent.
    capture.clear();
    EXPECT_EQ(c.call(nullptr), KAVRI_ERROR_INVALID_PARAMETER);
    if (c.with_null) {
      EXPECT_EQ(c.with_null(nullptr), KAVRI_ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(capture.lines().empty()) << log_text();
    if (!c.with_null) continue;
    EXPECT_EQ(c.with_null(legacy), KAVRI_ERROR_INVALID_PARAMETER);
    EXPECT_GT(lines_naming(c.name), 0u) << log_text();
    EXPECT_EQ(asked(), c.asked);
  }
}

// The support queries of a legacy device, as the tracker's stream types and
// its model rules give them.
TEST_F(LegacyOperations, SupportAnswersFollowTheTrackersStreamsAndModel) {
  // B: presence and diagnostics images, a tracker stream 12 (which asks for
  // nothing), a sync port derived from gaze ("QV504"). C: an image-less
  // "QV501" without the face type capability.
  const TrackerScript b{"QV5040", "KZ3", {4, 8, 12}, {1}};
  const TrackerScript c{"QV5011", "gen 1", {1, 2, 3}, {1}, false};
  kavri_device_t* on[3] = {legacy_device(full_tracker()), legacy_device(b), legacy_device(c)};
  for (kavri_device_t* device : on) ASSERT_NE(device, nullptr);

  using Answers = std::vector<int>;  // per device: 1 supported, 0 not, -1 the call's error is 3
  const auto streams = [&](int stream) {
    Answers answers;
    for (kavri_device_t* device : on) {
      kavri_supported_t supported = KAVRI_SUPPORTED;
      EXPECT_EQ(kavri_stream_supported(device, static_cast<kavri_stream_t>(stream), &supported), KAVRI_ERROR_NO_ERROR);
      answers.push_back(supported);
    }
    return answers;
  };
  const struct {
    int stream;
    Answers answers;
  } public_streams[] = {
      {KAVRI_STREAM_GAZE_POINT, {1, 0, 1}},        {KAVRI_STREAM_GAZE_ORIGIN, {1, 0, 1}},
      {KAVRI_STREAM_EYE_POSITION_NORMALIZED, {1, 0, 1}}, {KAVRI_STREAM_USER_PRESENCE, {0, 1, 0}},
      {KAVRI_STREAM_HEAD_POSE, {0, 0, 0}},  // no local service
      {KAVRI_STREAM_GAZE_DATA, {1, 0, 1}},         {KAVRI_STREAM_DIGITAL_SYNC_PORT, {1, 1, 0}},
      {KAVRI_STREAM_DIAGNOSTICS_IMAGE, {0, 1, 0}}, {KAVRI_STREAM_USER_POSITION_GUIDE, {0, 0, 0}},
      {KAVRI_STREAM_WEARABLE_CONSUMER, {1, 0, 0}}, {KAVRI_STREAM_WEARABLE_ADVANCED, {0, 0, 0}},
      {KAVRI_STREAM_WEARABLE_FOVEATED_GAZE, {0, 0, 0}}, {KAVRI_STREAM_RESPONSIVE_GAZE_POINT, {1, 0, 1}},
      {13, {0, 0, 0}},
  };
  for (const auto& s : public_streams) EXPECT_EQ(streams(s.stream), s.answers) << "stream " << s.stream;

  const struct {
    kavri_internal_stream_t stream;
    Answers answers;
  } internal_streams[] = {
      {KAVRI_INTERNAL_STREAM_LEGACY_TRACKER_IMAGE, {1, 0, 0}},
      {KAVRI_INTERNAL_STREAM_LEGACY_CLEAN_IR_IMAGE, {1, 0, 0}},
      {KAVRI_INTERNAL_STREAM_CUSTOM, {1, 0, 0}},
      {KAVRI_INTERNAL_STREAM_LOW_FREQUENCY_HEAD_ROTATION, {0, 0, 0}},
      {KAVRI_INTERNAL_STREAM_IMAGE_COLLECTION, {1, 0, 0}},
      {KAVRI_INTERNAL_STREAM_WEARABLE_IMAGE, {0, 0, 0}},
      {KAVRI_INTERNAL_STREAM_ABSOLUTE_EYE_OPENNESS, {1, 0, 0}},  // gaze with columns 41 to 44
  };
  for (const auto& s : internal_streams) {
    Answers answers;
    for (kavri_device_t* device : on) {
      kavri_supported_t supported = KAVRI_SUPPORTED;
      EXPECT_EQ(kavri_internal_stream_supported(device, s.stream, &supported), KAVRI_ERROR_NO_ERROR);
      answers.push_back(supported);
    }
    EXPECT_EQ(answers, s.answers) << "internal stream " << s.stream;
  }

  const auto capability = [&](kavri_device_t* device, int number, bool internal) {
    kavri_supported_t supported = KAVRI_SUPPORTED;
    const kavri_error_t result =
        internal ? kavri_internal_capability_supported(device, static_cast<kavri_internal_capability_t>(number),
                                                       &supported)
                 : kavri_capability_supported(device, static_cast<kavri_capability_t>(number), &supported);
    return result == KAVRI_ERROR_NO_ERROR ? static_cast<int>(supported) : -static_cast<int>(result);
  };
  const struct {
    int number;
    bool internal;
    Answers answers;
  } capabilities[] = {
      {KAVRI_CAPABILITY_COMBINED_GAZE, false, {1, 0, 0}},  // wearable with columns 18 to 21
      {KAVRI_CAPABILITY_FACE_TYPE, false, {1, 1, 0}},      // the tracker's capability word 4
      {KAVRI_INTERNAL_CAPABILITY_EYEBALL_CENTER, true, {1, 0, 0}},  // gaze with columns 23 and 24
  };
  for (const auto& k : capabilities) {
    Answers answers;
    for (kavri_device_t* device : on) answers.push_back(capability(device, k.number, k.internal));
    EXPECT_EQ(answers, k.answers) << (k.internal ? "internal capability " : "capability ") << k.number;
  }

  // User presence is the presence stream's, on a legacy device.
  EXPECT_EQ(kavri_user_presence_subscribe(on[0], on_presence, nullptr), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(kavri_user_presence_subscribe(on[1], on_presence, nullptr), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(kavri_user_presence_unsubscribe(on[1]), KAVRI_ERROR_NO_ERROR) << log_text();
}

TEST_F(LegacyOperations, TrackBoxSyncPortModesFaceTypesAndNotifications) {
  kavri_device_t* legacy = legacy_device(full_tracker());
  kavri_device_t* without_syncport = legacy_device({"S2", "gen 1", {1}, {1}});
  kavri_device_t* prp = prp_device();
  ASSERT_TRUE(legacy && without_syncport && prp);

  // The track box: the tracker's eight corners in its order.
  kavri_track_box_t box{};
  ASSERT_EQ(kavri_get_track_box(legacy, &box), KAVRI_ERROR_NO_ERROR) << log_text();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(box.points[i][0], i & 1 ? 1.0f : -1.0f) << i;
    EXPECT_EQ(box.points[i][1], i & 2 ? 1.0f : -1.0f) << i;
    EXPECT_EQ(box.points[i][2], i & 4 ? 70.0f : 50.0f) << i;
  }
  EXPECT_EQ(kavri_get_track_box(legacy, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_get_track_box(prp, &box), KAVRI_ERROR_NOT_SUPPORTED);
  ASSERT_TRUE(peer().set_answer(kTrackBox, 0x20000509));
  EXPECT_EQ(kavri_get_track_box(legacy, &box), KAVRI_ERROR_INVALID_PARAMETER);

  // The sync port, a tracker stream of its own here.
  peer().clear_events();
  EXPECT_EQ(kavri_digital_syncport_subscribe(legacy, on_syncport, nullptr), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(asked(), Ids{kSubscribe});
  EXPECT_EQ(kavri_digital_syncport_subscribe(legacy, on_syncport, nullptr), KAVRI_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(kavri_digital_syncport_unsubscribe(legacy), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_digital_syncport_unsubscribe(legacy), KAVRI_ERROR_NOT_SUBSCRIBED);
  EXPECT_EQ(asked(), (Ids{kSubscribe, kUnsubscribe}));
  for (kavri_device_t* device : {without_syncport, prp}) {
    EXPECT_EQ(kavri_digital_syncport_subscribe(device, on_syncport, nullptr), KAVRI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(kavri_digital_syncport_unsubscribe(device), KAVRI_ERROR_NOT_SUPPORTED);
  }

  // Four illumination modes of the tracker's own; setting the fourth.
  ASSERT_TRUE(peer().set_device_value(kIlluminationModes,
                                      LegacyPayload().text_array({"default", "bright", "dim", "night"})));
  Seen seen;
  ASSERT_EQ(kavri_enumerate_illumination_modes(legacy, see_text, &seen), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(seen.texts, (Texts{"default", "bright", "dim", "night"}));
  peer().clear_events();
  ASSERT_EQ(kavri_set_illumination_mode(legacy, "night"), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(asked(), Ids{kIlluminationSet});
  char name[64] = "";
  ASSERT_EQ(kavri_get_illumination_mode(legacy, name), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(name, "night");
  // Low blink belongs to four models only: refused before anything is sent.
  peer().clear_events();
  EXPECT_EQ(kavri_set_illumination_mode(legacy, "LOWBLINK"), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(asked().empty());

  seen = Seen{};
  ASSERT_EQ(kavri_enumerate_face_types(legacy, see_text, &seen), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(seen.texts, (Texts{"human", "other"}));
  ASSERT_EQ(kavri_set_face_type(legacy, "other"), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(asked().back(), kFaceTypeSet);
  ASSERT_EQ(kavri_get_face_type(legacy, name), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(name, "other");
  // A receiver runs with the device's API mutex held: a device call from it
  // is refused rather than waiting for that mutex.
  struct Nested {
    kavri_device_t* device;
    std::vector<kavri_error_t> results;
  } nested{legacy, {}};
  ASSERT_EQ(kavri_enumerate_face_types(
                legacy,
                [](const char*, void* user) {
                  auto* n = static_cast<Nested*>(user);
                  kavri_track_box_t inner{};
                  n->results.push_back(kavri_get_track_box(n->device, &inner));
                },
                &nested),
            KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(nested.results, (std::vector<kavri_error_t>{KAVRI_ERROR_CALLBACK_IN_PROGRESS,
                                                         KAVRI_ERROR_CALLBACK_IN_PROGRESS}));
  // The flag is down again: the tracker's refusal of the track box (above) comes back.
  EXPECT_EQ(kavri_get_track_box(legacy, &box), KAVRI_ERROR_INVALID_PARAMETER);

  const struct {
    const char* name;
    std::function<kavri_error_t(kavri_device_t*)> call;
  } refused[] = {
      {"kavri_enumerate_illumination_modes", [&](kavri_device_t* d) { return kavri_enumerate_illumination_modes(d, see_text, &seen); }},
      {"kavri_set_illumination_mode", [](kavri_device_t* d) { return kavri_set_illumination_mode(d, "night"); }},
      {"kavri_get_illumination_mode", [&](kavri_device_t* d) { return kavri_get_illumination_mode(d, name); }},
      {"kavri_enumerate_face_types", [&](kavri_device_t* d) { return kavri_enumerate_face_types(d, see_text, &seen); }},
      {"kavri_set_face_type", [](kavri_device_t* d) { return kavri_set_face_type(d, "other"); }},
      {"kavri_get_face_type", [&](kavri_device_t* d) { return kavri_get_face_type(d, name); }},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    capture.clear();
    EXPECT_EQ(r.call(prp), KAVRI_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(lines_naming(r.name), 1u) << log_text();
  }

  // Notifications: the module's subscription beside the listed properties';
  // an unsubscription withdraws both, so a second subscription succeeds.
  EXPECT_EQ(kavri_notifications_subscribe(legacy, on_notification, nullptr), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(kavri_notifications_subscribe(legacy, on_notification, nullptr), KAVRI_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(kavri_notifications_unsubscribe(legacy), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(kavri_notifications_subscribe(legacy, on_notification, nullptr), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(kavri_notifications_unsubscribe(legacy), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_notifications_unsubscribe(legacy), KAVRI_ERROR_NOT_SUBSCRIBED);
}

// The research layer's eye tracking modes of a tracker without face types
// are its illumination modes: four do not fit the first listing's three
// slots, so setting the fourth lists them twice before it is set.
TEST_F(LegacyOperations, TheResearchLayerSetsTheFourthIlluminationModeAfterASecondListing) {
  TrackerScript script = full_tracker();
  script.face_type_capability = false;
  LegacyTrackerPeer& tracker_peer = start_peer(script);
  ASSERT_TRUE(tracker_peer.set_device_value(kIlluminationModes,
                                            LegacyPayload().text_array({"default", "bright", "dim", "night"})));
  ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
  KavriResearchEyeTracker* tracker = nullptr;
  ASSERT_EQ(kavri_research_get_eyetracker(tracker_peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  tracker_peer.clear_events();
  EXPECT_EQ(kavri_research_set_eye_tracking_mode(tracker, "night"), KAVRI_ORV_STATUS_OK);
  Ids illumination;
  for (const uint32_t id : asked())
    if (id == kIllumination || id == kIlluminationModes || id == kIlluminationSet) illumination.push_back(id);
  EXPECT_EQ(illumination, (Ids{kIllumination, kIlluminationModes, kIlluminationModes, kIlluminationSet}));
  char* mode = nullptr;
  ASSERT_EQ(kavri_research_get_eye_tracking_mode(tracker, &mode), KAVRI_ORV_STATUS_OK);
  EXPECT_STREQ(mode, "night");
  kavri_research_free_string(mode);
  EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
}


// A reconnection runs the connection sequence again: what the tracker
// refused at the first connection (here its name) is asked again, and the
// answer replaces the refusal; the capability lists follow both ways.
TEST_F(LegacyOperations, AReconnectionAsksAgainWhatTheTrackerRefusedAndReplacesWhatItLearned) {
  constexpr uint32_t kDeviceName = 1700;
  LegacyTrackerPeer& tracker = start_peer(full_tracker());
  ASSERT_TRUE(tracker.set_answer(kDeviceName, kRefused));
  kavri_device_t* device = create(tracker.url());
  ASSERT_NE(device, nullptr);
  char name[64] = {};
  EXPECT_EQ(kavri_get_device_name(device, name), KAVRI_ERROR_NOT_SUPPORTED);

  ASSERT_TRUE(tracker.set_answer(kDeviceName, 0, LegacyPayload().text("lab tracker")));
  ASSERT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_NO_ERROR) << log_text();
  ASSERT_EQ(kavri_get_device_name(device, name), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_STREQ(name, "lab tracker");

  ASSERT_TRUE(tracker.set_answer(kDeviceName, kRefused));
  ASSERT_EQ(kavri_device_reconnect(device), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(kavri_get_device_name(device, name), KAVRI_ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace kavri_test
