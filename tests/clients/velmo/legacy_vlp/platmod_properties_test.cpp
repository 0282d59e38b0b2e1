// The module's properties against the simulated tracker: immediate reports
// of subscriptions, cache-backed gets that follow the tracker's
// notifications, setters through the tracker, and the output frequency in
// pairs and single rates.
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/clients/velmo/legacy_vlp/platmod_fixture.h"

namespace kavri_test {
namespace {

using Bytes = std::vector<uint8_t>;

// One object per subscription lets a test see which callback reported, and that a refused one
// stayed silent.
struct Reports {
  std::vector<uint32_t> values;
  std::vector<std::vector<float>> records;
  std::vector<std::string> texts;
};

void on_value(uint32_t value, void* user) { static_cast<Reports*>(user)->values.push_back(value); }
template <class Record>
void on_record(const Record* record, void* user) {
  // Reads the record as a plain run of floats, so this fits only records made up entirely of
  // floats: 9 for a display area, 24 for a track box.
  const auto* floats = reinterpret_cast<const float*>(record);
  static_cast<Reports*>(user)->records.emplace_back(floats, floats + sizeof(Record) / sizeof(float));
}
template <class Record>
void on_text(const Record* record, void* user) {
  // Needs a record whose text member is zero-terminated, as the string is built by searching for
  // the end.
  static_cast<Reports*>(user)->texts.emplace_back(record->text);
}
// Expects a vector of floats as user data, not a Reports like its neighbours. The void pointer
// hides a mix-up from the compiler.
void on_frequency(float value, void* user) { static_cast<std::vector<float>*>(user)->push_back(value); }

// Copies the matching requests in the order the peer logged them, so back() is the latest. Calling
// back() is only valid if at least one such request was sent.
std::vector<LegacyPeerEvent> requests_of(LegacyTrackerPeer& peer, uint32_t message) {
  std::vector<LegacyPeerEvent> found;
  for (const LegacyPeerEvent& event : peer.requests())
    if (event.message_id == message) found.push_back(event);
  return found;
}

// Pairs of (output, paired) frequencies; the wire carries the paired one first.
LegacyPayload pairs(std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
  LegacyPayload p;
  // The length goes ahead of the pairs: {{60, 1}, {120, 2}} is written as 2, then 1 and 60, then 2
  // and 120.
  p.list(static_cast<uint32_t>(list.size()));
  for (const auto& pair : list) p.u32_pair(pair.second, pair.first);
  return p;
}

// Has no SetUp that starts the module, because many tests must first give the peer the answers
// that are read while connecting.
class PlatmodPropertiesTest : public PlatmodTest {};

TEST_F(PlatmodPropertiesTest, SubscriptionsReportAtOnceAndKeepTheFirstCallback) {
  // Set before the start so that the faults text is already cached when the subscription below
  // reports it. Message 3200 carries the faults.
  ASSERT_TRUE(peer_.set_device_value(3200, LegacyPayload().text("lens dirty")));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  platmod_t* m = module_;
  ASSERT_EQ(m->device_paused.value, 0);  // the cache says running
  // Every subscription gets its own sink; other collects whatever the refused second subscribers
  // might receive.
  Reports paused, active, id, power, exclusive, area, box, faults, warnings, other;
  EXPECT_EQ(platmod_property_device_paused_subscribe(m, 0, on_value, &paused), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_property_calibration_active_subscribe(m, 0, on_value, &active), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_property_calibration_id_subscribe(m, 0, on_value, &id), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_property_power_save_active_subscribe(m, 0, on_value, &power), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_property_exclusive_mode_subscribe(m, 0, on_value, &exclusive), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_property_display_area_subscribe(m, 0, on_record<platmod_display_area_t>, &area),
            PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_property_track_box_subscribe(m, 0, on_record<platmod_track_box_t>, &box), PLATMOD_ERROR_NO_ERROR);
  // Empties the log so that the next check covers the faults subscription alone.
  capture_.clear();
  EXPECT_EQ(platmod_property_faults_subscribe(m, 0, on_text<platmod_faults_t>, &faults), PLATMOD_ERROR_NO_ERROR);
  EXPECT_TRUE(capture_.lines().empty());
  // The tracker gave no warnings text, so the get behind the first report fails and logs its line.
  // The subscription still succeeds and reports an empty text.
  EXPECT_EQ(platmod_property_warnings_subscribe(m, 0, on_text<platmod_warnings_t>, &warnings),
            PLATMOD_ERROR_NO_ERROR);
  EXPECT_TRUE(logged("error \"PLATMOD_ERROR_NOT_SUPPORTED\"") &&
              logged("in function \"platmod_property_warnings_get\""));

  // The first report for paused is 1 although the cached value was just checked to be 0, while the
  // other flags report 0. Resubscribing at the end gives 1 again.
  EXPECT_EQ(paused.values, std::vector<uint32_t>{1});
  for (const Reports* zero : {&active, &id, &power, &exclusive}) EXPECT_EQ(zero->values, std::vector<uint32_t>{0});
  // Three corners of three floats each, all zero.
  EXPECT_EQ(area.records, std::vector<std::vector<float>>{std::vector<float>(9, 0.0f)});
  EXPECT_EQ(box.records, std::vector<std::vector<float>>{std::vector<float>(24, 0.0f)});
  EXPECT_EQ(faults.texts, std::vector<std::string>{"lens dirty"});
  EXPECT_EQ(warnings.texts, std::vector<std::string>{""});

  // A second subscribe is refused and the first callback stays; nothing is reported.
  EXPECT_EQ(platmod_property_device_paused_subscribe(m, 0, on_value, &other), PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(platmod_property_faults_subscribe(m, 0, on_text<platmod_faults_t>, &other),
            PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  capture_.clear();
  // Another callback for a taken slot is refused before anything is reported, so the box list
  // keeps its single record.
  EXPECT_EQ(platmod_property_track_box_subscribe(m, 0, on_record<platmod_track_box_t>, &other),
            PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  // The slot is taken as well, yet the answer is the parameter error: a null callback is checked
  // first.
  EXPECT_EQ(platmod_property_track_box_subscribe(m, 0, nullptr, &other), PLATMOD_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(capture_.lines().empty());  // the track box's refusals are silent
  EXPECT_TRUE(other.values.empty() && other.texts.empty() && other.records.empty());
  // Checked in the slot itself, since an empty sink alone would not show that the first subscriber
  // is still registered.
  EXPECT_EQ(m->slots[PLATMOD_SLOT_DEVICE_PAUSED].user_data, &paused);

  // Unsubscribes: always 0, but the enabled eye's without a subscription is 6.
  EXPECT_EQ(platmod_property_device_paused_unsubscribe(m, 0), PLATMOD_ERROR_NO_ERROR);
  // Repeated on purpose: unsubscribing with nothing subscribed still succeeds for this property.
  EXPECT_EQ(platmod_property_device_paused_unsubscribe(m, 0), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(m->slots[PLATMOD_SLOT_DEVICE_PAUSED].callback, nullptr);
  EXPECT_EQ(platmod_property_track_box_unsubscribe(m, 0), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_property_enabled_eye_unsubscribe(m, 0), PLATMOD_ERROR_NOT_SUBSCRIBED);
  // The freed slot accepts the subscriber refused earlier, and it gets its immediate report like a
  // first one.
  EXPECT_EQ(platmod_property_device_paused_subscribe(m, 0, on_value, &other), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(other.values, std::vector<uint32_t>{1});
}

TEST_F(PlatmodPropertiesTest, CachedGetsFollowTheTrackersNotifications) {
  ASSERT_TRUE(peer_.set_device_value(3200, LegacyPayload().text("none")));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  platmod_t* m = module_;
  // A value no get delivers, so a get that returned success without writing would show up.
  platmod_bool_t flag = 9;
  ASSERT_EQ(platmod_property_device_paused_get(m, 0, &flag), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(flag, 0u);
  // The tracker notifies the change before it answers the set.
  ASSERT_EQ(platmod_property_device_paused_set(m, 0, 1), PLATMOD_ERROR_NO_ERROR);
  // The request's last four bytes are the value 1, high byte first.
  EXPECT_EQ(requests_of(peer_, 3100).back().bytes, (Bytes{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0, 0, 0, 1}));
  ASSERT_EQ(platmod_property_device_paused_get(m, 0, &flag), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(platmod_property_device_paused_set(m, 0, 7), PLATMOD_ERROR_NO_ERROR);  // not 1: resume
  ASSERT_EQ(platmod_property_device_paused_get(m, 0, &flag), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(flag, 0u);

  uint32_t id = 99;
  ASSERT_EQ(platmod_property_calibration_id_get(m, 0, &id), PLATMOD_ERROR_NO_ERROR);
  // Only the step matters below; the peer's starting id is not assumed.
  const uint32_t first = id;
  // The active flag read next changes with the command, without another status being asked for in
  // the test.
  ASSERT_EQ(platmod_command_calibration_start(m, 0), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_property_calibration_active_get(m, 0, &flag), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(platmod_command_calibration_collect_data_2d(m, 0, 0.5f, 0.5f), PLATMOD_ERROR_NO_ERROR);
  // Applying the calibration raises the tracker's id by one, and the cached id has to follow.
  // Start and a collected point come first, as in a real calibration.
  ASSERT_EQ(platmod_command_calibration_compute_and_apply(m, 0), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_property_calibration_id_get(m, 0, &id), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(id, first + 1);

  // Faults are notified at once; the next exchange with the tracker brings them in.
  platmod_faults_t faults{};
  // Read from the cache, which still holds the text from the connection.
  ASSERT_EQ(platmod_property_faults_get(m, 0, &faults), PLATMOD_ERROR_NO_ERROR);
  EXPECT_STREQ(faults.text, "none");
  ASSERT_TRUE(peer_.set_device_value(3200, LegacyPayload().text("overheated")));
  // Does double duty: it checks the power save flag and is the exchange during which the waiting
  // faults notification is read.
  ASSERT_EQ(platmod_property_power_save_active_set(m, 0, 1), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_property_power_save_active_get(m, 0, &flag), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(platmod_property_faults_get(m, 0, &faults), PLATMOD_ERROR_NO_ERROR);
  EXPECT_STREQ(faults.text, "overheated");
}

TEST_F(PlatmodPropertiesTest, GetsWithoutAReadStatusAnswerNotSupported) {
  // The module must still start when the tracker refuses the status; only the values that come
  // from it are then reported as not supported.
  ASSERT_TRUE(peer_.set_answer(kStatus, kRefused));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  platmod_bool_t flag = 0;
  uint32_t id = 0;
  platmod_warnings_t warnings{};
  EXPECT_EQ(platmod_property_device_paused_get(module_, 0, &flag), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_calibration_active_get(module_, 0, &flag), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_remote_wake_active_get(module_, 0, &flag), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_exclusive_mode_get(module_, 0, &flag), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_calibration_id_get(module_, 0, &id), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_warnings_get(module_, 0, &warnings), PLATMOD_ERROR_NOT_SUPPORTED);
  // A failed get logs under its own function name, which tells apart gets that share the same
  // error.
  EXPECT_TRUE(logged("in function \"platmod_property_calibration_id_get\""));
}

// Faults and warnings the tracker did not report at connection become
// present with their first notification; calibration commands change the
// calibration-active value but never make it present.
TEST_F(PlatmodPropertiesTest, NotifiedFaultsAndWarningsArePresentCalibrationCommandsAddNothing) {
  // A status without calibration-active, faults and warnings.
  ASSERT_TRUE(peer_.set_answer(kStatus, 0, LegacyPayload().key_value(0, "false").key_value(3, "false")));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  platmod_t* m = module_;
  platmod_faults_t faults{};
  platmod_warnings_t warnings{};
  EXPECT_EQ(platmod_property_faults_get(m, 0, &faults), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_warnings_get(m, 0, &warnings), PLATMOD_ERROR_NOT_SUPPORTED);
  // A marker that must survive both failing gets, as a failed get may not write to its output.
  platmod_bool_t flag = 7;
  // The command itself succeeds. The get still refuses, because the status at connection did not
  // list the value as one this tracker has.
  ASSERT_EQ(platmod_command_calibration_start(m, 0), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_property_calibration_active_get(m, 0, &flag), PLATMOD_ERROR_NOT_SUPPORTED);
  ASSERT_EQ(platmod_command_calibration_stop(m, 0), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(platmod_property_calibration_active_get(m, 0, &flag), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(flag, 7u);

  // Notified at once; the next exchange with the tracker brings them in.
  ASSERT_TRUE(peer_.set_device_value(3200, LegacyPayload().text("overheated")));
  ASSERT_TRUE(peer_.set_device_value(3210, LegacyPayload().text("dusty lens")));
  char name[64];
  // The name is not used; this call is here for its round trip, during which both notifications
  // are taken in.
  ASSERT_EQ(platmod_property_device_name_get(m, 0, name), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_property_faults_get(m, 0, &faults), PLATMOD_ERROR_NO_ERROR);
  EXPECT_STREQ(faults.text, "overheated");
  ASSERT_EQ(platmod_property_warnings_get(m, 0, &warnings), PLATMOD_ERROR_NO_ERROR);
  EXPECT_STREQ(warnings.text, "dusty lens");
}

TEST_F(PlatmodPropertiesTest, SettersAndReadsGoThroughTheTracker) {
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  platmod_t* m = module_;
  char name[64];
  // Leaves no terminator in the buffer, so the string comparison below only works if the get
  // writes its own.
  memset(name, 'x', sizeof name);
  ASSERT_EQ(platmod_property_device_name_get(m, 0, name), PLATMOD_ERROR_NO_ERROR);
  EXPECT_STREQ(name, "simulated tracker");
  const std::string long_name(100, 'n');
  ASSERT_EQ(platmod_property_device_name_set(m, 0, long_name.c_str()), PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(platmod_property_device_name_get(m, 0, name), PLATMOD_ERROR_NO_ERROR);
  // The get fills a 64-byte buffer, so of the 100 characters at most 63 and the terminator come
  // back.
  EXPECT_EQ(std::string(name), std::string(63, 'n'));
  // The peer now answers every name read with this error. The failed get must leave the caller's
  // buffer as it was.
  ASSERT_TRUE(peer_.set_answer(1700, 0x20000500));
  strcpy(name, "kept");
  EXPECT_EQ(platmod_property_device_name_get(m, 0, name), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_STREQ(name, "kept");

  const platmod_display_area_t area{{-2, 1, 0}, {2, 1, 0}, {-2, -1, 0}};
  ASSERT_EQ(platmod_property_display_area_set(m, 0, &area), PLATMOD_ERROR_NO_ERROR);
  platmod_display_area_t read{};
  ASSERT_EQ(platmod_property_display_area_get(m, 0, &read), PLATMOD_ERROR_NO_ERROR);
  // Comparing bytes is sound here because the record is nine floats with no padding between them.
  EXPECT_EQ(memcmp(&read, &area, sizeof area), 0);
  // The same status word means different errors for different properties: here it is a running
  // calibration, while for setting the output frequency it is a failed operation.
  ASSERT_TRUE(peer_.set_answer(1440, 0x20000508));
  EXPECT_EQ(platmod_property_display_area_set(m, 0, &area), PLATMOD_ERROR_CALIBRATION_IN_PROGRESS);

  const platmod_lens_configuration_t lens{{{-0.25f, 0, 0}, {0.25f, 0, 0}}};
  ASSERT_EQ(platmod_property_lens_configuration_set(m, 0, &lens), PLATMOD_ERROR_NO_ERROR);
  platmod_lens_configuration_t lens_read{};
  ASSERT_EQ(platmod_property_lens_configuration_get(m, 0, &lens_read), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(memcmp(&lens_read, &lens, sizeof lens), 0);

  // The tables of the reads and sets that map on their own.
  const struct {
    const char* name;
    // The message whose answer is replaced by the status word below; call must send exactly this
    // message for the case to hold.
    uint32_t message;
    uint32_t word;
    // Wrapped in std::function so that calls with different arguments fit one table. The lambdas
    // refer to locals of this test and run only within it.
    std::function<platmod_error_t()> call;
    platmod_error_t result;
  } cases[] = {
      {"lens get refused", 1480, 0x20000500, [&] { return platmod_property_lens_configuration_get(m, 0, &lens_read); },
       PLATMOD_ERROR_NOT_SUPPORTED},
      {"lens get bad argument", 1480, 0x20000509,
       [&] { return platmod_property_lens_configuration_get(m, 0, &lens_read); }, PLATMOD_ERROR_INTERNAL},
      {"lens set busy", 1470, 0x20000508, [&] { return platmod_property_lens_configuration_set(m, 0, &lens); },
       PLATMOD_ERROR_CALIBRATION_IN_PROGRESS},
      {"track box bad argument", 1400, 0x20000509,
       [&] {
         // Among these cases 0x20000509 is an internal error for the lens get but an invalid
         // parameter for the track box, and 0x20000500 is not supported for the one and internal
         // for the other. A shared mapping would break them.
         platmod_track_box_t box{};
         return platmod_property_track_box_get(m, 0, &box);
       },
       PLATMOD_ERROR_INVALID_PARAMETER},
      {"track box refused", 1400, 0x20000500,
       [&] {
         platmod_track_box_t box{};
         return platmod_property_track_box_get(m, 0, &box);
       },
       PLATMOD_ERROR_INTERNAL},
      {"name set failed", 1710, 0x20000511, [&] { return platmod_property_device_name_set(m, 0, "a"); },
       PLATMOD_ERROR_OPERATION_FAILED},
      {"remote wake refused", 3040, 0x20000500, [&] { return platmod_property_remote_wake_active_set(m, 0, 1); },
       PLATMOD_ERROR_NOT_SUPPORTED},
      {"power save off bad argument", 3010, 0x20000509,
       [&] { return platmod_property_power_save_active_set(m, 0, 0); }, PLATMOD_ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer_.set_answer(c.message, c.word));
    // Exactly one more request per call shows that the result came from the tracker, not from a
    // cache or an earlier check, and that a failure is not retried.
    const size_t before = requests_of(peer_, c.message).size();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(requests_of(peer_, c.message).size(), before + 1);
  }

  // Eye selection: the tracker's 1, 2, 3 are the module's 0, 1, 2.
  Reports eye_reports;
  ASSERT_EQ(platmod_property_enabled_eye_subscribe(m, 0, on_value, &eye_reports), PLATMOD_ERROR_NO_ERROR);
  // The peer starts with both eyes, its 3, which the module reports as 2.
  EXPECT_EQ(eye_reports.values, std::vector<uint32_t>{2});
  EXPECT_EQ(platmod_property_enabled_eye_subscribe(m, 0, on_value, &eye_reports), PLATMOD_ERROR_ALREADY_SUBSCRIBED);
  ASSERT_EQ(platmod_property_enabled_eye_set(m, 0, 0), PLATMOD_ERROR_NO_ERROR);
  // The module's 0 goes out as 1, seen in the last four bytes.
  EXPECT_EQ(requests_of(peer_, 3160).back().bytes, (Bytes{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0, 0, 0, 1}));
  platmod_enabled_eye_t eye = 9;
  ASSERT_EQ(platmod_property_enabled_eye_get(m, 0, &eye), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(eye, 0u);
  ASSERT_EQ(platmod_property_enabled_eye_set(m, 0, 5), PLATMOD_ERROR_NO_ERROR);  // any other value: both
  ASSERT_EQ(platmod_property_enabled_eye_get(m, 0, &eye), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(eye, 2u);
  EXPECT_EQ(platmod_property_enabled_eye_unsubscribe(m, 0), PLATMOD_ERROR_NO_ERROR);

  // A tracker that does not answer, then closes: a connection failure, the output untouched.
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::silence, 1700, 0, 1}));
  strcpy(name, "kept");
  EXPECT_EQ(platmod_property_device_name_get(m, 0, name), PLATMOD_ERROR_CONNECTION_FAILED);
  // Now the connection is closed during the lens read, which has to give the same error as the
  // silence did.
  ASSERT_TRUE(peer_.add_fault({LegacyFaultAction::close, 1480, 0, 1}));
  EXPECT_EQ(platmod_property_lens_configuration_get(m, 0, &lens_read), PLATMOD_ERROR_CONNECTION_FAILED);
  EXPECT_STREQ(name, "kept");
}

TEST_F(PlatmodPropertiesTest, EnabledEyeNeedsTheCapability) {
  LegacyPayload none;
  none.list(6);
  // All six capabilities are present in the answer but switched off, so the refusals come from a
  // value that was read and not from a missing one.
  for (uint32_t key = 0; key < 6; ++key) none.key_value(key, "false");
  ASSERT_TRUE(peer_.set_answer(kCapabilities, 0, none));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  // Taken after the start, so the requests of the connection are not counted.
  const size_t before = peer_.requests().size();
  Reports reports;
  platmod_enabled_eye_t eye = 0;
  EXPECT_EQ(platmod_property_enabled_eye_subscribe(module_, 0, on_value, &reports), PLATMOD_ERROR_NOT_SUPPORTED);
  // The capability is checked before the subscription: with the capability this call would report
  // that nothing is subscribed.
  EXPECT_EQ(platmod_property_enabled_eye_unsubscribe(module_, 0), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_enabled_eye_get(module_, 0, &eye), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_enabled_eye_set(module_, 0, 1), PLATMOD_ERROR_NOT_SUPPORTED);
  // None of the four calls reached the tracker; the module refuses from what it read at
  // connection.
  EXPECT_EQ(peer_.requests().size(), before);
  EXPECT_TRUE(reports.values.empty());
}

TEST_F(PlatmodPropertiesTest, OutputFrequencyInPairs) {
  // Set before the start and used by the set below, which has to find the paired value for the
  // frequency asked for.
  ASSERT_TRUE(peer_.set_answer(1670, 0, pairs({{60, 1}, {120, 2}})));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  platmod_t* m = module_;
  // The fraction is cut off to 120, which matches the listed pair with 2. The request ends in
  // 0x78, which is 120.
  ASSERT_EQ(platmod_property_advanced_gaze_output_frequency_set(m, 0, 120.7f), PLATMOD_ERROR_NO_ERROR);
  // Paired 2 first, then 120, written by hand from the node tables.
  EXPECT_EQ(requests_of(peer_, 1660).back().bytes,
            (Bytes{0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x2A, 0xF8, 0x02, 0x00, 0x00, 0x00, 0x04,
                   0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x78}));
  const size_t sets = requests_of(peer_, 1660).size();
  // 90 is a proper rate that is not listed. The others cannot be converted to uint32_t at all, as
  // 5e9 exceeds 4294967295, and such a conversion is undefined in C++, so the range has to be
  // checked first.
  for (const float refused : {90.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f, 5e9f,
                              std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(platmod_property_advanced_gaze_output_frequency_set(m, 0, refused), PLATMOD_ERROR_INVALID_PARAMETER);
  }
  // Refused values must not lead to a set request.
  EXPECT_EQ(requests_of(peer_, 1660).size(), sets);

  float value = 0;
  ASSERT_EQ(platmod_property_advanced_gaze_output_frequency_get(m, 0, &value), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(value, 120.0f);
  Reports reports;
  ASSERT_EQ(platmod_property_advanced_gaze_output_frequency_subscribe(m, 0, on_value, &reports),
            PLATMOD_ERROR_NO_ERROR);
  // The get delivers a float, but a subscriber receives the rate as an integer.
  EXPECT_EQ(reports.values, std::vector<uint32_t>{120});

  // 60 appears with two paired values and must be listed once; only the output side of a pair is
  // reported.
  ASSERT_TRUE(peer_.set_answer(1670, 0, pairs({{60, 1}, {60, 2}, {120, 1}})));
  std::vector<float> listed;
  ASSERT_EQ(platmod_property_advanced_gaze_output_frequency_enumerate(m, 0, on_frequency, &listed),
            PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(listed, (std::vector<float>{60, 120}));
  // More than 64 distinct values: the first 64 are reported.
  LegacyPayload many;
  many.list(70);
  // Output rates run from 1 to 70 with the same paired value, so all are distinct and the last one
  // kept is 64.
  for (uint32_t i = 0; i < 70; ++i) many.u32_pair(1, i + 1);
  ASSERT_TRUE(peer_.set_answer(1670, 0, many));
  listed.clear();
  ASSERT_EQ(platmod_property_advanced_gaze_output_frequency_enumerate(m, 0, on_frequency, &listed),
            PLATMOD_ERROR_NO_ERROR);
  ASSERT_EQ(listed.size(), 64u);
  EXPECT_EQ(listed.back(), 64.0f);
  // A failed listing reports nothing.
  ASSERT_TRUE(peer_.set_answer(1670, 0x20000500));
  // Emptied first, so that a value left from the previous listing cannot pass for a report of the
  // failed one.
  listed.clear();
  EXPECT_EQ(platmod_property_advanced_gaze_output_frequency_enumerate(m, 0, on_frequency, &listed),
            PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(listed.empty());
  ASSERT_TRUE(peer_.set_answer(1660, 0x20000508));
  // The list has to contain 60 again. Otherwise the set would stop at its lookup, since 1670 was
  // left refusing above, and the error of 1660 would not be reached.
  ASSERT_TRUE(peer_.set_answer(1670, 0, pairs({{60, 1}})));
  EXPECT_EQ(platmod_property_advanced_gaze_output_frequency_set(m, 0, 60), PLATMOD_ERROR_OPERATION_FAILED);
}

TEST_F(PlatmodPropertiesTest, OutputFrequencyAsOneRateOnOlderTrackers) {
  // The version has to be in place before connecting, as it decides which messages the module uses
  // for the output frequency.
  ASSERT_TRUE(peer_.set_version(0x00010005));
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  platmod_t* m = module_;
  float value = 0;
  ASSERT_EQ(platmod_property_advanced_gaze_output_frequency_get(m, 0, &value), PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(value, 60.0f);
  ASSERT_EQ(platmod_property_advanced_gaze_output_frequency_set(m, 0, 120.0f), PLATMOD_ERROR_NO_ERROR);
  std::vector<float> listed;
  ASSERT_EQ(platmod_property_advanced_gaze_output_frequency_enumerate(m, 0, on_frequency, &listed),
            PLATMOD_ERROR_NO_ERROR);
  // No paired values here: the tracker's rates are passed on as they are listed.
  EXPECT_EQ(listed, (std::vector<float>{60, 120}));
  // One get, one set and one listing so far, each sent once with the older messages. The three
  // pair messages must not appear at all, not even as a first try.
  EXPECT_EQ(requests_of(peer_, 1610).size(), 1u);
  EXPECT_EQ(requests_of(peer_, 1620).size(), 1u);
  EXPECT_EQ(requests_of(peer_, 1630).size(), 1u);
  EXPECT_TRUE(requests_of(peer_, 1650).empty() && requests_of(peer_, 1660).empty() && requests_of(peer_, 1670).empty());
  // A failed read still subscribes, reporting 0 with the get's line.
  ASSERT_TRUE(peer_.set_answer(1610, 0x20000500));
  Reports reports;
  capture_.clear();
  ASSERT_EQ(platmod_property_advanced_gaze_output_frequency_subscribe(m, 0, on_value, &reports),
            PLATMOD_ERROR_NO_ERROR);
  EXPECT_EQ(reports.values, std::vector<uint32_t>{0});
  EXPECT_TRUE(logged("in function \"platmod_property_advanced_gaze_output_frequency_get\""));
}

TEST_F(PlatmodPropertiesTest, PropertiesALegacyTrackerLacks) {
  ASSERT_EQ(create_and_start(), PLATMOD_ERROR_NO_ERROR);
  capture_.clear();
  // The output pointer is null, yet the answer is not supported, so nothing is written through it.
  // This refusal logs one line.
  EXPECT_EQ(platmod_property_hardware_configuration_get(module_, 0, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(capture_.lines().size(), 1u);
  platmod_display_id_t display{};
  EXPECT_EQ(platmod_property_lens_configuration_extended_get(module_, 0, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_display_id_get(module_, 0, &display), PLATMOD_ERROR_NOT_SUPPORTED);
  // Neither callback nor user data is given, and the answer is still not supported rather than a
  // parameter error.
  EXPECT_EQ(platmod_property_face_id_status_subscribe(module_, 0, nullptr, nullptr), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_presence_unsubscribe(module_, 0), PLATMOD_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(platmod_property_remote_camera_set(module_, 0, "/dev/null"), PLATMOD_ERROR_NOT_SUPPORTED);
  // Still the one line of the hardware configuration: the refusals after it are silent.
  EXPECT_EQ(capture_.lines().size(), 1u);
}

}  // namespace
}  // namespace kavri_test
