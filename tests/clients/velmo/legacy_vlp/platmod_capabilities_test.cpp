// The device-list record for a table of scripted trackers: the model rules
// decide the property, stream and command lists, written out by hand here.
#include <optional>
#include <vector>

#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

namespace kavri_test {
namespace {

using List = std::vector<uint32_t>;

// The simulated tracker as it comes: serial "SIM-0001", generation "gen 1",
// every status key but faults and warnings, enabled-eye control, a writable
// display area, a name, and (scripted by the fixture) the gaze stream.
const List kGet = {9, 0, 2, 3, 5, 6, 7, 8, 14, 11};
// Lists are compared in order as well as content, so the sequence here matters. Against kGet this
// one lacks 5, 6 and 14.
const List kSet = {9, 0, 2, 3, 7, 8, 11};
// Against kGet this one lacks 3 and 7.
const List kNotify = {9, 0, 2, 5, 6, 8, 14, 11};
const List kStreams = {0, 4, 5, 6, 7};
const List kCommands = {10, 11, 0, 1, 2, 3, 4, 5, 6, 9};

// Writes six key and value pairs, keys 0 to 5, with the values as text. capabilities({3}) gives
// "true" for key 3 and "false" for the other five; a key above 5 in `on` would be ignored.
LegacyPayload capabilities(std::initializer_list<uint32_t> on) {
  LegacyPayload p;
  p.list(6);
  for (uint32_t key = 0; key < 6; ++key) {
    bool set = false;
    for (uint32_t k : on) set = set || k == key;
    p.key_value(key, set ? "true" : "false");
  }
  return p;
}

// One scripted tracker and what its record must hold. A row spells out just the lists that differ
// from the defaults above.
struct Case {
  const char* name;
  std::function<void(LegacyTrackerPeer&)> script;
  // Left empty, a list is expected to equal its default. In a row, {} means "the default" and not
  // "an empty list", which would have to be written List{}.
  std::optional<List> get, set, notify, streams, commands;
  // Set when the record must carry one compound stream; otherwise it must carry none.
  bool wearable = false;
  bool mounting = true;
};

List list_of(const platmod_capability_list_t& list) { return List(list.values, list.values + list.count); }

TEST_F(PlatmodTest, ModelRulesDecideTheCapabilityLists) {
  // The returned lambda copies the strings' pointers, because it runs after this call has ended;
  // the literals they point to live on.
  const auto info = [](const char* serial, const char* generation) {
    return [=](LegacyTrackerPeer& p) { p.set_answer(kDeviceInfo, 0, device_info_payload(serial, generation)); };
  };
  const auto streams = [](std::vector<tracker_stream_id_t> ids) {
    return [=](LegacyTrackerPeer& p) { p.set_answer(kStreamTypes, 0, stream_types_payload(ids)); };
  };
  // Several rows come in near pairs that pin down how a name is matched. "KZ3a" behaves like
  // "KZ3", so a prefix is enough there, while "QV511" gains commands 21 and 22 and "QV5110" does
  // not. Likewise "Dovalite" cuts the commands to 10 and 11, and "DovaliteX" keeps the default.
  // For the display area, an unwritable one drops 0 from the set list, but serial QV5070 keeps it
  // and QV5061 loses it even when writable.
  const Case cases[] = {
      {"as it comes", [](LegacyTrackerPeer&) {}, {}, {}, {}, {}, {}},
      {"KZ3 with a presence stream", [&](LegacyTrackerPeer& p) { info("S1", "KZ3a")(p), streams({1, 4})(p); },
       {}, {}, {}, List{0, 4, 5, 6, 7, 8}, {}},
      {"KZ3 deriving presence from gaze", info("S1", "KZ3"), {}, {}, {}, List{0, 4, 5, 6, 7, 8}, {}},
      {"KZ3 without gaze", [&](LegacyTrackerPeer& p) { info("S1", "KZ3")(p), streams({2})(p); },
       {}, {}, {}, List{0}, {}},
      {"presence stream off KZ3", streams({1, 4}), {}, {}, {}, List{0, 4, 5, 6, 7, 8}, {}},
      {"QV507 not writable",
       [&](LegacyTrackerPeer& p) { info("QV5070", "g")(p), p.set_device_value(kAreaWritable, LegacyPayload().u32(0)); },
       {}, kSet, {}, {}, {}},
      {"not writable", [](LegacyTrackerPeer& p) { p.set_device_value(kAreaWritable, LegacyPayload().u32(0)); },
       {}, List{9, 2, 3, 7, 8, 11}, {}, {}, {}},
      {"QV506 writable", info("QV5061", "g"), {}, List{9, 2, 3, 7, 8, 11}, {}, {}, {}},
      {"VR", info("S1", "VR2"), List{9, 0, 2, 3, 5, 6, 7, 8, 14, 4, 11}, List{9, 0, 2, 3, 7, 8, 4, 11}, {}, {},
       List{10, 11, 0, 1, 2, 3, 4, 7, 8, 9}},
      {"Dovalite", info("S1", "Dovalite"), {}, {}, {}, {}, List{10, 11}},
      {"DovaliteX", info("S1", "DovaliteX"), {}, {}, {}, {}, kCommands},
      {"QV511", info("S1", "QV511"), {}, {}, {}, {}, List{10, 11, 0, 1, 2, 3, 4, 5, 6, 9, 21, 22}},
      {"QV5110", info("S1", "QV5110"), {}, {}, {}, {}, kCommands},
      {"per-eye calibration without eye control",
       [](LegacyTrackerPeer& p) { p.set_answer(kCapabilities, 0, capabilities({3})); },
       List{9, 0, 2, 3, 5, 6, 7, 8, 14}, List{9, 0, 2, 3, 7, 8}, List{9, 0, 2, 5, 6, 8, 14}, {},
       List{10, 11, 0, 1, 2, 3, 4, 5, 6, 9, 18, 19, 20}},
      {"eye control through word 2", [](LegacyTrackerPeer& p) { p.set_answer(kCapabilities, 0, capabilities({2})); },
       {}, {}, {}, {}, {}},
      {"status not readable", [](LegacyTrackerPeer& p) { p.set_answer(kStatus, kRefused); }, List{9, 0, 3, 11},
       List{9, 0, 3, 11}, List{9, 0, 5, 11}, {}, {}},
      {"faults and warnings",
       [](LegacyTrackerPeer& p) {
         // Once these two values can be read, 19 and 20 appear straight after 9 in the get and
         // notification lists; the set list stays as it was.
         p.set_device_value(3200, LegacyPayload().text("fault"));
         p.set_device_value(3210, LegacyPayload().text("warning"));
       },
       List{9, 19, 20, 0, 2, 3, 5, 6, 7, 8, 14, 11}, {}, List{9, 19, 20, 0, 2, 5, 6, 8, 14, 11}, {}, {}},
      {"gaze with the openness columns",
       [](LegacyTrackerPeer& p) { p.set_answer(kStreamColumns, 0, stream_columns_payload({1, 41, 42, 43, 44})); },
       {}, {}, {}, List{0, 4, 5, 6, 7, 33}, {}},
      {"gaze with three of them",
       [](LegacyTrackerPeer& p) { p.set_answer(kStreamColumns, 0, stream_columns_payload({41, 42, 44})); },
       {}, {}, {}, kStreams, {}},
      {"wearable, image collection, diagnostics image", streams({5, 11, 8}), {}, {}, {}, List{0, 14, 19}, {}, true},
      {"geometry mounting not readable", [](LegacyTrackerPeer& p) { p.set_answer(kGeometryMounting, kRefused); },
       {}, {}, {}, {}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each row, so one row's scripted answers cannot leak into the next.
    const auto peer = fresh_peer();
    // The script runs before create() and start(), so the module meets the changed answers from
    // its first request.
    c.script(*peer);
    ASSERT_EQ(create(peer->url()), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(start(), PLATMOD_ERROR_NO_ERROR);
    const platmod_device_list_changed_data_t& r = *record_;
    // value_or falls back to the default list when the row gives none.
    EXPECT_EQ(list_of(r.property_get), c.get.value_or(kGet));
    EXPECT_EQ(list_of(r.property_set), c.set.value_or(kSet));
    EXPECT_EQ(list_of(r.property_notification), c.notify.value_or(kNotify));
    // The same for every row, so it has no field in Case.
    EXPECT_EQ(list_of(r.property_enumeration), List{9});
    EXPECT_EQ(list_of(r.streams), c.streams.value_or(kStreams));
    EXPECT_EQ(list_of(r.commands), c.commands.value_or(kCommands));
    // An ASSERT, because the block below reads entry 0 and must not do so when there is none.
    ASSERT_EQ(r.compound_stream_count, c.wearable ? 1u : 0u);
    if (c.wearable) {
      EXPECT_EQ(r.compound_streams[0].compound_stream, 0u);
      EXPECT_EQ(List(r.compound_streams[0].streams, r.compound_streams[0].streams + r.compound_streams[0].stream_count),
                (List{9, 10, 11, 12, 13}));
    }
    EXPECT_EQ(r.geometry_mounting_present, c.mounting ? 1u : 0u);
    // Ends this row's module before the next round creates another.
    stop();
  }
}

// Stream 9 gives mode 1 for either serial. Without it the serial decides: QV5040 gives 0 and S1
// gives 2.
TEST_F(PlatmodTest, SyncPortModeFollowsSerialAndStreams) {
  const struct {
    const char* serial;
    std::vector<tracker_stream_id_t> streams;
    int32_t mode;
  } cases[] = {{"QV5040", {1}, 0}, {"QV5040", {1, 9}, 1}, {"S1", {9}, 1}, {"S1", {1}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    const auto peer = fresh_peer();
    ASSERT_TRUE(peer->set_answer(kDeviceInfo, 0, device_info_payload(c.serial, "g")));
    ASSERT_TRUE(peer->set_answer(kStreamTypes, 0, stream_types_payload(c.streams)));
    ASSERT_EQ(create(peer->url()), PLATMOD_ERROR_NO_ERROR);
    ASSERT_EQ(start(), PLATMOD_ERROR_NO_ERROR);
    // Read from the module's own state once start() has returned, not from the device-list record.
    EXPECT_EQ(module_->syncport_mode, c.mode);
    stop();
  }
}

}  // namespace
}  // namespace kavri_test
