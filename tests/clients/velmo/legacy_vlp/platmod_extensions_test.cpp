// The device engine's direct operations on a legacy tracker, against the
// simulated tracker: stream ids in both directions, listings, illumination
// modes by model, face types, configuration keys, diagnostics, and what
// needs the local service (down here).
#include <cstring>
#include <functional>

#include "clients/velmo/src/core/legacy_vlp/platmod_extensions.h"
#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"
#include "wpk/libwpk.h"

namespace kavri_test {
namespace {

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

// Message ids of the requests these tests look for or answer with an error.
constexpr uint32_t kIllumination = 2030, kIlluminationSet = 2020, kLowBlinkSet = 1930, kEnableExtension = 1800;
constexpr uint32_t kFaceTypeSet = 3310, kConfigurationKey = 1310, kDump = 1500;

// Returns copies of the recorded requests with this id, oldest first, so back() is the latest one.
// The copies stay valid when the peer records more or clears its events.
std::vector<LegacyPeerEvent> requests_of(LegacyTrackerPeer& peer, uint32_t message) {
  std::vector<LegacyPeerEvent> found;
  for (const LegacyPeerEvent& event : peer.requests())
    if (event.message_id == message) found.push_back(event);
  return found;
}

// Appends a copy of each text, so a listing can be compared for its order as well as its content.
void collect_text(const char* text, void* user) { static_cast<Texts*>(user)->emplace_back(text); }

class PlatmodExtensionsTest : public PlatmodTest {
 protected:
  // A module on the fixture's peer, which reports this serial and generation.
  void start_as(const std::string& serial, const std::string& generation = "gen 1") {
    // The device info must be in place before the module starts, because the model-dependent
    // behaviour under test follows from the serial and generation reported there.
    ASSERT_TRUE(peer_.set_answer(kDeviceInfo, 0, device_info_payload(serial, generation)));
    ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  }
};

// The two tables are not inverses, so a round trip can lose the stream: the tracker's 12 is
// reported as 14, but asking for 14 gives 0. The tracker's 13 does survive: it is reported as 15,
// and 15 asks for 13.
TEST_F(PlatmodExtensionsTest, StreamIdsTranslateByTheirOwnTableEachWay) {
  // Reported: the tracker's 1 to 11 as they are, 12 as 14, 13 as 15, others 0.
  const uint32_t reported[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 0, 0};
  for (uint32_t id = 0; id < 16; ++id) EXPECT_EQ(kavri_platmod::kavri_stream_from_tracker(id), reported[id]) << id;
  // Asked: 10 and 13 and 14 ask for nothing, 12 for the custom stream 7.
  const uint32_t asked[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11, 7, 0, 0, 13, 0};
  for (uint32_t id = 0; id < 17; ++id) EXPECT_EQ(kavri_platmod::tracker_stream_from_kavri(id), asked[id]) << id;
}

TEST_F(PlatmodExtensionsTest, SupportedStreamsFollowTheListAndTheModel) {
  // The tracker lists gaze, image, clean IR, custom and its stream 13 (wire index 4).
  LegacyPayload types = stream_types_payload({1, 2, 3, 7});
  LegacyPayload listed;
  // Opens a list of five entries; the loop below must then write exactly five nodes, one per
  // message id.
  listed.write([](wpk_opq_t* q) { return wpk_opq_write_list(q, 5, 0); }, 32);
  for (const uint32_t message : {stream_message(1), stream_message(2), stream_message(3), stream_message(7),
                                 vlp_stream_message_id(4)})
    listed.write(
        [message](wpk_opq_t* q) {
          const wpk_xds_sttype_t node{message, 7, "stream", "text"};
          return wpk_opq_write_xds_sttype(q, &node);
        },
        128);
  // Both peers answer with the same list, so any difference between the two columns of cases comes
  // from the model alone.
  ASSERT_TRUE(peer_.set_answer(kStreamTypes, 0, listed));
  std::unique_ptr<LegacyTrackerPeer> qv501 = fresh_peer();
  ASSERT_TRUE(qv501->set_answer(kStreamTypes, 0, listed));
  ASSERT_TRUE(qv501->set_answer(kDeviceInfo, 0, device_info_payload("QV5011", "g")));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);

  // Expected answers for the same listed streams on the fixture's default model and on serial
  // QV5011. Only the image and the clean IR image differ: the tracker lists them, yet the QV5011
  // module reports them as unsupported.
  const struct {
    kavri_stream_id_t id;
    bool plain;
    bool on_qv501;
  } cases[] = {
      {KAVRI_STREAM_ID_NONE, false, false},      {KAVRI_STREAM_ID_GAZE, true, true},
      {KAVRI_STREAM_ID_IMAGE, true, false},      {KAVRI_STREAM_ID_CLEAN_IR_IMAGE, true, false},
      {KAVRI_STREAM_ID_PRESENCE, false, false},  {KAVRI_STREAM_ID_CUSTOM, true, true},
      {KAVRI_STREAM_ID_HEAD_POSE, false, false},  // the local service is down
      {KAVRI_STREAM_ID_CUSTOM_ALIAS, true, true}, {KAVRI_STREAM_ID_UNUSED, false, false},
      {KAVRI_STREAM_ID_TRACKER_STREAM_12, false, false}, {KAVRI_STREAM_ID_TRACKER_STREAM_13, true, true},
      {static_cast<kavri_stream_id_t>(16), false, false},
  };
  // Besides listed ids this covers ids that must be refused whatever the list holds, such as 0 and
  // the out-of-range 16.
  for (const auto& c : cases) EXPECT_EQ(platmod_vlp_supports_stream(module_, c.id), c.plain) << c.id;
  // The sync port does not depend on the tracker's list but on the module's mode, where 2 means
  // unsupported. The expected value is therefore computed from the field.
  EXPECT_EQ(platmod_vlp_supports_stream(module_, KAVRI_STREAM_ID_DIGITAL_SYNCPORT), module_->syncport_mode != 2);

  std::vector<kavri_stream_type_t> types_seen;
  ASSERT_EQ(platmod_vlp_enumerate_stream_types(
                module_,
                [](const kavri_stream_type_t* type, void* user) {
                  static_cast<std::vector<kavri_stream_type_t>*>(user)->push_back(*type);
                },
                &types_seen),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(types_seen.size(), 5u);
  // The listing keeps the tracker's order and translates ids by the reporting table: the fifth
  // entry is the tracker's stream 13, seen as 15, and the fourth is the custom stream 7.
  EXPECT_EQ(types_seen[4].stream_id, 15u);
  EXPECT_EQ(types_seen[3].stream_id, 7u);
  EXPECT_EQ(types_seen[0].value, 7u);
  EXPECT_STREQ(types_seen[0].name, "stream");
  EXPECT_STREQ(types_seen[0].second_text, "text");

  // Columns: 12 asks exactly what 7 asks; 10 is refused without asking.
  const auto columns_request = [&](kavri_stream_id_t id) {
    // Lists the columns of one stream, checks that they are 1, 2 and 3, and returns the bytes of
    // the request this caused, so that two streams can be compared by what was asked.
    std::vector<uint32_t> seen;
    EXPECT_EQ(platmod_vlp_enumerate_stream_type_columns(
                  module_, id,
                  [](const kavri_stream_type_column_t* column, void* user) {
                    static_cast<std::vector<uint32_t>*>(user)->push_back(column->column_id);
                  },
                  &seen),
              KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
    // The temporary list dies with this statement; the lambda returns the bytes by value, so the
    // caller keeps its own copy.
    return requests_of(peer_, kStreamColumns).back().bytes;
  };
  EXPECT_EQ(columns_request(KAVRI_STREAM_ID_CUSTOM_ALIAS), columns_request(KAVRI_STREAM_ID_CUSTOM));
  // Shows that the request bytes do depend on the stream. Without this, the equality above would
  // also hold if the stream were not part of them.
  EXPECT_NE(columns_request(KAVRI_STREAM_ID_CUSTOM), columns_request(KAVRI_STREAM_ID_GAZE));
  // Taken before the refused query; the same count afterwards proves that the module decided
  // without the tracker.
  const size_t asked = requests_of(peer_, kStreamColumns).size();
  EXPECT_EQ(platmod_vlp_enumerate_stream_type_columns(
                module_, KAVRI_STREAM_ID_HEAD_POSE, [](const kavri_stream_type_column_t*, void*) {}, nullptr),
            KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(requests_of(peer_, kStreamColumns).size(), asked);
  // The fixture holds one module at a time, so the first is stopped before module_ is created
  // again on the second peer.
  stop();

  ASSERT_EQ(create(qv501->url()), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(start(), PLATMOD_ERROR_NO_ERROR);
  for (const auto& c : cases) EXPECT_EQ(platmod_vlp_supports_stream(module_, c.id), c.on_qv501) << c.id;
}

TEST_F(PlatmodExtensionsTest, ColumnQueriesNeedTheStreamAndEveryColumn) {
  // Each case removes something from the full set. Without column 21 only combined gaze is lost,
  // so eyeball center does not need it. Without stream 1 only eyeball center is lost. The last
  // case lacks stream 5 and column 23 together, and both capabilities go.
  const struct {
    std::vector<tracker_stream_id_t> streams;
    std::vector<uint32_t> columns;
    uint32_t combined_vr, eyeball_center;
  } cases[] = {
      {{1, 5}, {18, 19, 20, 21, 23, 24}, 1, 1},
      {{1, 5}, {18, 19, 20, 23, 24}, 0, 1},
      {{5}, {18, 19, 20, 21, 23, 24}, 1, 0},
      {{1}, {18, 19, 20, 21, 24}, 0, 0},
  };
  // The streams and columns a tracker offers are set before the module starts, so each case needs
  // a peer and a module of its own.
  for (const auto& c : cases) {
    std::unique_ptr<LegacyTrackerPeer> peer = fresh_peer();
    ASSERT_TRUE(peer->set_answer(kStreamTypes, 0, stream_types_payload(c.streams)));
    ASSERT_TRUE(peer->set_answer(kStreamColumns, 0, stream_columns_payload(c.columns)));
    ASSERT_EQ(create(peer->url()), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(start(), PLATMOD_ERROR_NO_ERROR);
    // Both values start as supported, so an expected 0 must have been written by the call. An
    // unsupported capability is still a successful query: the return value stays NO_ERROR.
    kavri_supported_t combined = KAVRI_SUPPORTED, eyeball = KAVRI_SUPPORTED;
    EXPECT_EQ(platmod_vlp_capability_supported_combined_gaze_vr(module_, &combined), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(platmod_vlp_internal_capability_supported_eyeball_center(module_, &eyeball), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(static_cast<uint32_t>(combined), c.combined_vr);
    EXPECT_EQ(static_cast<uint32_t>(eyeball), c.eyeball_center);
    stop();
  }
}

// On this model the module offers two mode names of its own and turns them into the tracker's low
// blink setting.
TEST_F(PlatmodExtensionsTest, LowBlinkModelsOfferTwoModesOverTheLowBlinkSetting) {
  start_as("QV5070");
  Texts modes;
  ASSERT_EQ(platmod_vlp_enumerate_illumination_modes(module_, collect_text, &modes), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(modes, (Texts{"Default", "LOWBLINK"}));
  // No listing request went out, so the two names come from the module and not from the tracker.
  EXPECT_TRUE(requests_of(peer_, kIllumination).empty());
  // Drops the requests made during the start, so that the next check sees only what setting the
  // mode sends: first the extension is enabled, then the setting is written. The order matters,
  // and both are checked by index.
  peer_.clear_events();
  ASSERT_EQ(platmod_vlp_set_illumination_mode(module_, "Default"), KAVRI_ERROR_NO_ERROR);
  const std::vector<LegacyPeerEvent> sent = peer_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message_id, kEnableExtension);
  EXPECT_EQ(sent[1].message_id, kLowBlinkSet);
  // The whole request is compared. It differs from the one for LOWBLINK further down only in its
  // last byte: 0 for Default, 1 for LOWBLINK.
  EXPECT_EQ(sent[1].bytes, (Bytes{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0, 0, 0, 0}));
  char mode[64] = "";
  ASSERT_EQ(platmod_vlp_get_illumination_mode(module_, mode), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(mode, "Default");
  ASSERT_EQ(platmod_vlp_set_illumination_mode(module_, "LOWBLINK"), KAVRI_ERROR_NO_ERROR);
  // Both calls that set the mode are on record by now, so back() picks the second one.
  EXPECT_EQ(requests_of(peer_, kLowBlinkSet).back().bytes, (Bytes{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0, 0, 0, 1}));
  ASSERT_EQ(platmod_vlp_get_illumination_mode(module_, mode), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(mode, "LOWBLINK");
}

// On a model without low blink the mode names are the tracker's own, here with a small "default",
// and LOWBLINK is no valid choice.
TEST_F(PlatmodExtensionsTest, OtherTrackersListTheirOwnModesAndRefuseLowBlink) {
  start_as("QV5080");
  Texts modes;
  ASSERT_EQ(platmod_vlp_enumerate_illumination_modes(module_, collect_text, &modes), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(modes, (Texts{"default", "bright"}));
  // The count is taken before the refused call: LOWBLINK must be turned down in the module,
  // without sending the tracker anything.
  const size_t sent = peer_.requests().size();
  EXPECT_EQ(platmod_vlp_set_illumination_mode(module_, "LOWBLINK"), KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(peer_.requests().size(), sent);
  ASSERT_EQ(platmod_vlp_set_illumination_mode(module_, "bright"), KAVRI_ERROR_NO_ERROR);
  // Exactly one set request in the whole test: the accepted "bright". The refused name left no
  // trace.
  EXPECT_EQ(requests_of(peer_, kIlluminationSet).size(), 1u);
  char mode[64] = "";
  ASSERT_EQ(platmod_vlp_get_illumination_mode(module_, mode), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(mode, "bright");

  // Face types take the same route as the modes: list the names, set one, then read it back.
  Texts faces;
  ASSERT_EQ(platmod_vlp_enumerate_face_types(module_, collect_text, &faces), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(faces, (Texts{"human", "other"}));
  ASSERT_EQ(platmod_vlp_set_face_type(module_, "other"), KAVRI_ERROR_NO_ERROR);
  char face[64] = "";
  ASSERT_EQ(platmod_vlp_get_face_type(module_, face), KAVRI_ERROR_NO_ERROR);
  EXPECT_STREQ(face, "other");
}

// The tracker's failures under each extension's table.
TEST_F(PlatmodExtensionsTest, TrackerFailuresMapThroughTheExtensionsTables) {
  start_as("S1");
  platmod_t* m = module_;
  Bytes data;
  const auto collect = [](const void* block, size_t size, void* user) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    static_cast<Bytes*>(user)->assign(bytes, bytes + size);
  };
  // The calls down to the table succeed first, so the errors in the table can be put down to the
  // injected answers. The argument 7 comes back as 16 bytes of value 7.
  ASSERT_EQ(platmod_vlp_diagnostics_get_data(m, 7, collect, &data), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(data, Bytes(16, 7));
  ASSERT_EQ(platmod_vlp_diagnostics_dump_images(m, 3, -1), KAVRI_ERROR_NO_ERROR);
  kavri_track_box_t box{};
  ASSERT_EQ(platmod_vlp_get_track_box(m, &box), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(box.points[7][2], 70.0f);
  // Starts as unsupported, so the value read below must have been written by the call.
  kavri_supported_t face_type = KAVRI_NOT_SUPPORTED;
  ASSERT_EQ(platmod_vlp_capability_supported_face_type(m, &face_type), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(face_type, KAVRI_SUPPORTED);

  using E = kavri_error_t;
  // The same answer word means different things to different operations. 0x20000508 becomes
  // CALIBRATION_BUSY for the image dump, OPERATION_FAILED for the face type and INTERNAL for
  // enabling an extension; 0x20000500 is NOT_SUPPORTED for the dump but INTERNAL for the track
  // box.
  const struct {
    const char* name;
    uint32_t message;
    uint32_t word;
    std::function<kavri_error_t()> call;
    kavri_error_t result;
    // False for the one case where the tracker's refusal is an ordinary result: the face type
    // capability then returns NO_ERROR and logs nothing.
    bool logged;
  } cases[] = {
      {"dump busy", kDump, 0x20000508, [&] { return platmod_vlp_diagnostics_dump_images(m, 1, 2); },
       KAVRI_ERROR_CALIBRATION_BUSY, true},
      {"dump refused", kDump, 0x20000500, [&] { return platmod_vlp_diagnostics_dump_images(m, 1, 2); },
       KAVRI_ERROR_NOT_SUPPORTED, true},
      {"face type busy", kFaceTypeSet, 0x20000508, [&] { return platmod_vlp_set_face_type(m, "x"); },
       KAVRI_ERROR_OPERATION_FAILED, true},
      {"face type bad argument", kFaceTypeSet, 0x20000509, [&] { return platmod_vlp_set_face_type(m, "x"); },
       KAVRI_ERROR_INVALID_PARAMETER, true},
      {"face type failed", kFaceTypeSet, 0x20000511, [&] { return platmod_vlp_set_face_type(m, "x"); },
       KAVRI_ERROR_OPERATION_FAILED, true},
      {"enable busy", kEnableExtension, 0x20000508, [&] { return platmod_vlp_enable_extension(m, 2); },
       KAVRI_ERROR_INTERNAL, true},
      {"track box bad argument", 1400, 0x20000509, [&] { return platmod_vlp_get_track_box(m, &box); },
       KAVRI_ERROR_INVALID_PARAMETER, true},
      {"track box refused", 1400, 0x20000500, [&] { return platmod_vlp_get_track_box(m, &box); },
       KAVRI_ERROR_INTERNAL, true},
      {"face capability refused", kCapabilities, 0x20000500,
       [&] { return platmod_vlp_capability_supported_face_type(m, &face_type); }, E(KAVRI_ERROR_NO_ERROR), false},
      {"face capability bad argument", kCapabilities, 0x20000509,
       [&] { return platmod_vlp_capability_supported_face_type(m, &face_type); }, KAVRI_ERROR_INTERNAL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An injected answer replaces the one before it for the same message, which lets several cases
    // in a row use the same id with different words.
    ASSERT_TRUE(peer_.set_answer(c.message, c.word));
    capture_.clear();
    // Set back before each case, so a value left by an earlier case cannot hide a call that writes
    // nothing.
    face_type = KAVRI_SUPPORTED;
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(logged("in function \"platmod_vlp_"), c.logged);
  }
  // The value is reset in each round, so this speaks for the last case alone: even when the
  // capability query fails with INTERNAL, it writes "not supported" to its output. Adding a case
  // at the end of the table changes what this line checks.
  EXPECT_EQ(face_type, KAVRI_NOT_SUPPORTED);

  // A tracker that does not answer, or whose connection closes, is a connection failure.
  module_->tracker_deadline_ms = kModuleDeadlineMs;
  // Both faults are tied to message 2010, the request behind reading the current mode.
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::silence, 2010, 0, 1}));
  char mode[64];
  EXPECT_EQ(platmod_vlp_get_illumination_mode(m, mode), KAVRI_ERROR_CONNECTION_FAILED);
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::close, 2010, 0, 1}));
  EXPECT_EQ(platmod_vlp_get_illumination_mode(m, mode), KAVRI_ERROR_CONNECTION_FAILED);
  // The log was last cleared in the final round of the table, so the line must come from one of
  // the two calls above.
  EXPECT_TRUE(logged("error \"KAVRI_ERROR_CONNECTION_FAILED\""));
}

TEST_F(PlatmodExtensionsTest, ListingsOfExtensions) {
  start_as("S1");
  std::vector<kavri_extension_t> seen;
  // Copies each record into the vector, so the listings can be checked after the enumeration has
  // returned.
  const auto collect = [](const kavri_extension_t* extension, void* user) {
    static_cast<std::vector<kavri_extension_t>*>(user)->push_back(*extension);
  };
  ASSERT_EQ(platmod_vlp_enumerate_extensions(module_, collect, &seen), KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 1u);
  EXPECT_EQ(seen[0].second, 1u);
  EXPECT_STREQ(seen[0].name, "low blink");
  EXPECT_STREQ(seen[1].name, "other");
  ASSERT_EQ(platmod_vlp_enable_extension(module_, 2), KAVRI_ERROR_NO_ERROR);
  seen.clear();
  ASSERT_EQ(platmod_vlp_enumerate_enabled_extensions(module_, collect, &seen), KAVRI_ERROR_NO_ERROR);
  // Guards back() against an empty list. Only the last entry is checked, so other extensions may
  // be enabled as well.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, 2u);
}

TEST_F(PlatmodExtensionsTest, ConfigurationKeysAreRefusedOnlyOnExactlyKz3) {
  // KZ3X begins with KZ3, so the second round would fail if the module compared only the start of
  // the generation.
  for (const char* generation : {"KZ3", "KZ3X"}) {
    SCOPED_TRACE(generation);
    std::unique_ptr<LegacyTrackerPeer> peer = fresh_peer();
    ASSERT_TRUE(peer->set_answer(kDeviceInfo, 0, device_info_payload("S1", generation)));
    ASSERT_EQ(create(peer->url()), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(start(), PLATMOD_ERROR_NO_ERROR);
    uint8_t value[512];
    // The fill pattern tells touched from untouched memory: the refused query must leave 0xEE in
    // the first byte, and the accepted one must overwrite even the last byte.
    memset(value, 0xEE, sizeof value);
    const kavri_error_t result = platmod_vlp_get_configuration_key(module_, value, "brightness");
    if (std::string(generation) == "KZ3") {
      EXPECT_EQ(result, KAVRI_ERROR_NOT_SUPPORTED);
      EXPECT_TRUE(requests_of(*peer, kConfigurationKey).empty());
      EXPECT_EQ(value[0], 0xEE);
    } else {
      ASSERT_EQ(result, KAVRI_ERROR_NO_ERROR);
      EXPECT_EQ(requests_of(*peer, kConfigurationKey).size(), 1u);
      // Built with an explicit length, so a zero byte in the block does not cut the search short.
      const std::string bytes(reinterpret_cast<const char*>(value), sizeof value);
      EXPECT_NE(bytes.find("value of brightness"), std::string::npos);
      EXPECT_NE(value[511], 0xEE);  // all 512 bytes are the tracker's
    }
    // Stopped inside the loop, while this round's peer is still alive.
    stop();
  }
}

TEST_F(PlatmodExtensionsTest, WhatTheLocalServiceAnswersWhileItIsDown) {
  start_as("S1");
  // The results below hold only while the local service is down, so that is checked first.
  ASSERT_EQ(module_->services_up, 0);
  capture_.clear();
  kavri_display_info_t info{};
  EXPECT_EQ(platmod_vlp_get_display_info(module_, &info), KAVRI_ERROR_NOT_AVAILABLE);
  // A service that is down is reported by the return value only; asking for the display info logs
  // nothing.
  EXPECT_TRUE(capture_.lines().empty());
  EXPECT_FALSE(platmod_vlp_supports_stream(module_, KAVRI_STREAM_ID_HEAD_POSE));
  // 255 characters is the longest key or value accepted. The length is checked before the service:
  // 256 gives INVALID_PARAMETER although the service is down, while 255 gets as far as
  // NOT_AVAILABLE.
  const std::string longest(255, 'k'), too_long(256, 'k');
  EXPECT_EQ(platmod_vlp_send_statistics(module_, too_long.c_str(), "v"), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(platmod_vlp_send_statistics(module_, "k", too_long.c_str()), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(platmod_vlp_send_statistics(module_, longest.c_str(), longest.c_str()), KAVRI_ERROR_NOT_AVAILABLE);
  // One line for each of the three statistics calls. The head pose query in between adds none.
  EXPECT_EQ(capture_.lines().size(), 3u);

  // Cached switches of the model.
  kavri_supported_t supported = KAVRI_NOT_SUPPORTED;
  EXPECT_EQ(platmod_vlp_stream_supported_absolute_eye_openness(module_, &supported), KAVRI_ERROR_NO_ERROR);
  // The expectation is derived from the module's field, so the check holds whatever the fixture's
  // model sets there.
  EXPECT_EQ(supported, module_->absolute_eye_openness_unsupported == 1 ? KAVRI_NOT_SUPPORTED : KAVRI_SUPPORTED);
  // Written straight into the module to force the unsupported case. Both the capability query and
  // the stream query must follow the field without a restart.
  module_->syncport_mode = 2;
  EXPECT_EQ(platmod_vlp_stream_supported_digital_syncport(module_, &supported), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(supported, KAVRI_NOT_SUPPORTED);
  EXPECT_FALSE(platmod_vlp_supports_stream(module_, KAVRI_STREAM_ID_DIGITAL_SYNCPORT));
  kavri_gaze_hid_t hid{9};
  EXPECT_EQ(platmod_vlp_get_gaze_hid_enabled(module_, &hid), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(hid.value, 0u);  // property 5 is "false"
}

TEST_F(PlatmodExtensionsTest, GazeHidWithoutPropertiesIsNotSupported) {
  // The refused property request must not keep the module from starting; only the query that
  // depends on it fails later.
  ASSERT_TRUE(peer_.set_answer(kProperties, kRefused));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  kavri_gaze_hid_t hid{9};
  EXPECT_EQ(platmod_vlp_get_gaze_hid_enabled(module_, &hid), KAVRI_ERROR_NOT_SUPPORTED);
  // The output keeps its initial 9: unlike the face type capability, this query leaves the value
  // alone when it fails.
  EXPECT_EQ(hid.value, 9u);
}

}  // namespace
}  // namespace kavri_test
