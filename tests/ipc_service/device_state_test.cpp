// Device state: the module's capability report translated into PRP lists,
// and the state's connect, reset and shutdown rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform_runtimes/common/ipc_service/src/device_state.h"

namespace {

using namespace pris;
using List = std::vector<uint32_t>;
using Compounds = std::vector<std::pair<uint32_t, List>>;

// All bits set, used as the handle for having no device. Zero is not the invalid value: the tests
// connect with device_handle 0 and expect it to differ from this one.
constexpr uint64_t kInvalid = ~uint64_t{0};

// Writes the values to the front of the list and sets the count to match. Entries behind them keep
// their old contents, and nothing checks the size of the array, so values must fit into it.
void set_list(platmod_capability_list_t& list, const List& values) {
  for (size_t i = 0; i < values.size(); ++i) list.values[i] = values[i];
  list.count = static_cast<uint32_t>(values.size());
}

// Takes the array by reference to learn its length N and copies at most N entries. If a count is
// larger than its array, the returned list is shorter than the count claims and the comparison
// fails without a read past the end.
template <typename T, size_t N>
List as_list(const T (&values)[N], uint32_t count) {
  return List(values, values + std::min<size_t>(count, N));
}

// The notification table's entries that are set.
List notifications(const device_capabilities_t& caps) {
  // Zero marks an empty entry. The result follows the order of the table and not that of the
  // module's report, so rows list their expected notifications in table order.
  List set;
  for (uint32_t entry : caps.property_notifications)
    if (entry != 0) set.push_back(entry);
  return set;
}

// Turns the compound records into pairs of compound stream and stream list that can be compared
// with ==. The inner lists are bounded by as_list, but the outer loop relies on
// compound_stream_count staying within its array.
Compounds compounds(const device_capabilities_t& caps) {
  Compounds out;
  for (uint32_t i = 0; i < caps.compound_stream_count; ++i)
    out.push_back({caps.compound_streams[i].compound_stream,
                   as_list(caps.compound_streams[i].streams, caps.compound_streams[i].stream_count)});
  return out;
}

// Gives each test a fresh context, a created state and a change record to fill in. A test writes
// its report through module(), calls connect() and then reads the state. Both records live on the
// heap and last until the fixture is destroyed, so references from module() stay valid for the
// whole test.
class DeviceStateTest : public ::testing::Test {
 protected:
  // The context has to come first because the state is created in it. Clearing the pending
  // shutdown last means that one seen later was raised by the test itself.
  void SetUp() override {
    context = sif_context_create(1, 0, 0, nullptr, 0);
    ASSERT_TRUE(device_state_create(context, state.get()));
    device_state_reset_pending_shutdown(state.get());
  }
  // Undoes SetUp in reverse, as the state must be taken down while its context still exists. The
  // memory of the state itself is freed later, by the unique_ptr.
  void TearDown() override {
    device_state_destroy(state.get());
    sif_context_destroy(context);
  }
  // Applies the current change record to the state. It can be called again: the record keeps its
  // contents, so a test need only alter the fields that matter for the second round.
  void connect() { device_state_connect(state.get(), change.get()); }
  platmod_device_list_changed_data_t& module() { return change->data; }

  sif_ctx* context = nullptr;
  std::unique_ptr<device_state_t> state{new device_state_t{}};
  std::unique_ptr<device_list_change_data_t> change{new device_list_change_data_t{}};
};

// Ten commands that a device with capabilities gets without reporting them. They follow the
// translated commands in this order.
const List kGranted{3, 4, 5, 6, 7, 8, 23, 24, 33, 34};

// Takes the leading commands by value and appends the granted ten, giving the complete expected
// list for a row.
List granted_after(List first) {
  first.insert(first.end(), kGranted.begin(), kGranted.end());
  return first;
}

// One module report and the lists expected from it. The report uses the module's numbering and the
// lists use the PRP numbering, so the same number on both sides need not mean the same thing.
struct ReportCase {
  const char* name;
  std::function<void(platmod_device_list_changed_data_t&)> report;
  List commands, streams, gets, sets, enumerations, notified;
  Compounds compound_streams;
  // Length of the notification table with its empty entries, not the number of entries set: 28
  // once capabilities are present, even if a single one is set, and 0 without them.
  uint32_t notification_size;
};

// Adds the parameter through WithParamInterface because the fixture is shared with the plain
// TEST_F tests and already derives from ::testing::Test.
class CapabilityTableTest : public DeviceStateTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(CapabilityTableTest, TranslatesTheModuleReport) {
  const ReportCase& row = GetParam();
  // The report has to be written before connect(), which is the step that translates it.
  row.report(module());
  connect();
  const device_capabilities_t& caps = state->capabilities;
  EXPECT_EQ(as_list(caps.commands, caps.command_count), row.commands);
  EXPECT_EQ(as_list(caps.streams, caps.stream_count), row.streams);
  EXPECT_EQ(as_list(caps.property_gets, caps.property_get_count), row.gets);
  EXPECT_EQ(as_list(caps.property_sets, caps.property_set_count), row.sets);
  EXPECT_EQ(as_list(caps.property_enumerations, caps.property_enumeration_count), row.enumerations);
  EXPECT_EQ(notifications(caps), row.notified);
  EXPECT_EQ(caps.property_notification_count, row.notification_size);
  EXPECT_EQ(compounds(caps), row.compound_streams);
}

// Every device that reports capabilities offers field of use.
const List kFieldOfUse{17};

INSTANTIATE_TEST_SUITE_P(
    Reports, CapabilityTableTest,
    ::testing::Values(
        ReportCase{"NoCapabilitiesLeavesOnlyDeviceConnect",
                   [](auto& m) {
                     // A word of 2 does not count as present, so the three filled lists are
                     // ignored. What remains is command 1, with neither the granted commands nor
                     // field of use.
                     m.capabilities_present = 2;
                     set_list(m.commands, {3});
                     set_list(m.streams, {4});
                     set_list(m.property_get, {0});
                   },
                   {1}, {}, {}, {}, {}, {}, {}, 0},
        ReportCase{"OnlyUnknownCommandsStillGrantTheTen",
                   [](auto& m) {
                     m.capabilities_present = 1;
                     // None of these codes has a translation. They are left out without an error,
                     // and the device still gets command 1 and the granted ten.
                     set_list(m.commands, {12, 13, 24, 1000});
                   },
                   granted_after({1}), {}, kFieldOfUse, {}, {}, kFieldOfUse, {}, 28},
        ReportCase{"Commands3And10",
                   [](auto& m) {
                     m.capabilities_present = 1;
                     // 3 becomes 9 and 10 becomes 2. The expected list keeps the report's order
                     // and is not sorted: 1, then 9, 2, then the granted ten.
                     set_list(m.commands, {3, 10});
                   },
                   granted_after({1, 9, 2}), {}, kFieldOfUse, {}, {}, kFieldOfUse, {}, 28},
        ReportCase{"EveryCommandOfTheTable",
                   [](auto& m) {
                     m.capabilities_present = 1;
                     // Codes 12 and 13 are missing from this list because they have no
                     // translation. The 22 codes map one to one in order, so 0 gives 17, 11 gives
                     // 22, 14 gives 21 and 23 gives 35.
                     set_list(m.commands, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23});
                   },
                   granted_after({1, 17, 18, 15, 9, 10, 11, 13, 12, 14, 16, 2, 22, 21, 25, 26, 27, 28, 29, 30, 31, 32, 35}),
                   {}, kFieldOfUse, {}, {}, kFieldOfUse, {}, 28},
        ReportCase{"UserPresenceStreamBecomesItsNotification",
                   [](auto& m) {
                     m.capabilities_present = 1;
                     // Stream 8 does not appear among the streams; it turns into property
                     // notification 11, which joins the field of use entry 17.
                     set_list(m.streams, {8});
                   },
                   granted_after({1}), {}, kFieldOfUse, {}, {}, {11, 17}, {}, 28},
        ReportCase{"StreamsByTheTable",
                   [](auto& m) {
                     m.capabilities_present = 1;
                     // Twelve codes go in and ten streams come out, in the order of the report. 99
                     // is an example of a code that is dropped.
                     set_list(m.streams, {0, 1, 2, 4, 14, 18, 19, 22, 23, 35, 36, 99});
                   },
                   granted_after({1}), {1, 2, 8, 3, 7, 11, 22, 21, 23, 35}, kFieldOfUse, {}, {}, kFieldOfUse, {}, 28},
        ReportCase{"UserPresenceInsideACompoundIsDropped",
                   [](auto& m) {
                     m.capabilities_present = 1;
                     // 9 and 10 become 12 and 13, while 8 and 40 are dropped and the stream count
                     // shrinks to 2. Unlike a plain stream 8, one inside a compound does not raise
                     // the user presence notification.
                     m.compound_streams[0] = {0, {9, 8, 10, 40}, 4};
                     // Compound 4 has no translation, so the whole descriptor goes, even though
                     // its stream 9 is a known one. The next descriptor moves up to take its
                     // place.
                     m.compound_streams[1] = {4, {9}, 1};
                     m.compound_streams[2] = {3, {16, 17}, 2};
                     m.compound_stream_count = 3;
                   },
                   granted_after({1}), {}, kFieldOfUse, {}, {}, kFieldOfUse, {{1, {12, 13}}, {2, {17, 18}}}, 28},
        ReportCase{"PropertiesByTheTableFifteenNeverListed",
                   [](auto& m) {
                     m.capabilities_present = 1;
                     // Field of use, 17, is appended after the translated gets although the module
                     // did not report it. Code 15 is skipped here and in the other three lists.
                     set_list(m.property_get, {0, 15, 3, 25, 26});
                     // Gives 8 and 9 with nothing appended: field of use is added to gets and
                     // notifications, not to sets or enumerations.
                     set_list(m.property_set, {3, 15, 9});
                     // Reported out of order on purpose of the check: the expected entries come
                     // back as 4, 15, 16 and 17, in table order. The 15 among them is a PRP
                     // number, not the module's 15.
                     set_list(m.property_notification, {2, 15, 11, 1});
                     set_list(m.property_enumeration, {9, 15, 24});
                   },
                   granted_after({1}), {}, {1, 8, 27, 17}, {8, 9}, {9, 26}, {4, 15, 16, 17}, {}, 28}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// Reports more entries than each PRP record can hold and checks where the lists end. The entries
// added by the state itself must still find room after the cut.
TEST_F(DeviceStateTest, ListsLongerThanTheirRecordsAreCutNeverWrittenPast) {
  auto& m = module();
  m.capabilities_present = 1;
  // Repeated codes are not merged, so one valid code in each slot is enough to fill the record.
  for (auto& value : m.commands.values) value = 3;
  m.commands.count = 100000;  // read as 256
  for (auto& value : m.streams.values) value = 4;
  m.streams.count = 300;
  for (auto& value : m.property_get.values) value = 0;
  // Of these, 27 are kept and the last of the 28 slots goes to field of use, as the checks below
  // show.
  m.property_get.count = 257;
  for (auto& value : m.property_set.values) value = 3;
  m.property_set.count = 256;
  for (auto& descriptor : m.compound_streams) {
    descriptor.compound_stream = 0;
    for (auto& stream : descriptor.streams) stream = 9;
    descriptor.stream_count = 99;  // more than the 32 a descriptor holds
  }
  // The largest possible count must be bounded before it is used in a loop; five compounds come
  // out.
  m.compound_stream_count = 0xffffffffu;
  connect();
  const device_capabilities_t& caps = state->capabilities;
  ASSERT_EQ(caps.command_count, 36u);
  // Command 1 and 25 translated commands take indexes 0 to 25, and the granted ten take 26 to 35.
  // The overlong report is cut early enough to leave them their place.
  EXPECT_EQ(List(caps.commands + 26, caps.commands + 36), kGranted);
  EXPECT_EQ(caps.commands[25], PRP_COMMAND_ENUM_CALIBRATION_START);
  EXPECT_EQ(caps.stream_count, 36u);
  ASSERT_EQ(caps.property_get_count, 28u);
  EXPECT_EQ(caps.property_gets[27], PRP_PROPERTY_ENUM_FIELD_OF_USE);
  EXPECT_EQ(caps.property_set_count, 28u);
  ASSERT_EQ(caps.compound_stream_count, 5u);
  EXPECT_EQ(caps.compound_streams[4].stream_count, 32u);
}

// The present words do not share one rule. With a value of 2, device information is still copied,
// but the geometry is not and the firmware flag stays false. The second connect uses 1 for the
// latter two and expects them to take effect.
TEST_F(DeviceStateTest, PresentWordsDecideWhatIsCopied) {
  auto& m = module();
  m.capabilities_present = 0;
  m.firmware_upgrading = 2;
  m.device_information_present = 2;
  // Fills the text to its last byte, so the copy has to supply the terminator: 255 characters
  // remain.
  std::memset(m.device_information.serial_number, 's', sizeof m.device_information.serial_number);  // no NUL
  std::strcpy(m.device_information.generation, "generation");
  std::strcpy(m.device_information.unused_text, "unused");
  std::strcpy(m.device_information.fifth_text, "fifth");
  std::strcpy(m.device_information.short_texts[3], "short 4");
  std::strcpy(m.device_information.internal_texts[1], "internal 2");
  m.geometry_mounting_present = 2;
  // Ignored in the first connect, whose present word is 2. The value stays in the change record
  // and arrives with the second connect, where value_1 is expected to be 7.
  m.geometry_mounting[0] = 7;
  change->device_handle = 0;
  connect();
  EXPECT_EQ(std::string(state->device_info.serial_number), std::string(255, 's'));
  EXPECT_STREQ(state->device_info.generation, "generation");
  EXPECT_STREQ(state->device_info.fifth_text, "fifth");
  EXPECT_STREQ(state->device_info.short_texts[3], "short 4");
  EXPECT_STREQ(state->device_info_internal.texts[1], "internal 2");
  EXPECT_EQ(state->geometry_mounting[0], 0u);
  EXPECT_FALSE(state->firmware_upgrading);

  m.firmware_upgrading = 1;
  m.geometry_mounting_present = 1;
  const float eighth = -2.25f;
  // Word 0 is the integer value_1 and words 1 to 8 carry the bits of values[0] to values[7], so
  // word 8 ends up in values[7].
  std::memcpy(&m.geometry_mounting[8], &eighth, sizeof eighth);
  m.geometry_mounting[1] = 0x7fc00001;  // a NaN: the bits pass unchanged
  connect();
  EXPECT_TRUE(state->firmware_upgrading);
  prp_command_device_connect_response_t response{};
  device_state_copy_state(state.get(), &response);
  EXPECT_EQ(response.geometry_mounting.value_1, 7);
  EXPECT_EQ(response.geometry_mounting.values[7], eighth);
  // The NaN is compared through its bits because a NaN is not equal even to itself, so comparing
  // the floats would fail on a correct copy.
  uint32_t bits;
  std::memcpy(&bits, &response.geometry_mounting.values[0], sizeof bits);
  EXPECT_EQ(bits, 0x7fc00001u);
}

// Goes through connect, reset and three state checks in sequence. The order matters, since a state
// check that reports the shutdown also uses it up.
TEST_F(DeviceStateTest, ResetKeepsTheInternalTextsAndShutdownIsReportedOnce) {
  auto& m = module();
  m.capabilities_present = 1;
  set_list(m.commands, {3});
  m.device_information_present = 1;
  std::strcpy(m.device_information.model, "model");
  std::strcpy(m.device_information.internal_texts[0], "internal");
  m.geometry_mounting_present = 1;
  m.geometry_mounting[2] = 5;
  change->device_handle = 0;
  connect();
  // Both start as the opposite of what is expected, so the check passes only if the call writes
  // them.
  bool differs = false, shutdown = true;
  // The state holds handle 0 and the caller passes kInvalid, hence the difference.
  device_state_check_states(state.get(), kInvalid, &differs, &shutdown);
  EXPECT_TRUE(differs);
  EXPECT_FALSE(shutdown);

  device_state_reset(state.get(), kInvalid);
  EXPECT_EQ(device_state_get_device_handle(state.get()), kInvalid);
  // Reading the flag through the getter does not clear it; the state check further down still
  // reports it.
  EXPECT_TRUE(device_state_get_pending_shutdown(state.get()));
  EXPECT_STREQ(state->device_info.model, "");
  // The internal texts outlive the reset, while the model, the geometry and the command count are
  // cleared.
  EXPECT_STREQ(state->device_info_internal.texts[0], "internal");
  EXPECT_EQ(state->geometry_mounting[2], 0u);
  EXPECT_EQ(state->capabilities.command_count, 0u);
  // Even command 1, which a report without capabilities still yields, is gone until the next
  // connect.
  EXPECT_FALSE(device_state_command_supported(state.get(), PRP_COMMAND_ENUM_DEVICE_CONNECT));

  device_state_check_states(state.get(), kInvalid, &differs, &shutdown);
  EXPECT_FALSE(differs);
  EXPECT_TRUE(shutdown);
  // The same call again now gives false, because the previous one consumed the pending shutdown.
  device_state_check_states(state.get(), kInvalid, &differs, &shutdown);
  EXPECT_FALSE(shutdown);
}

TEST_F(DeviceStateTest, SupportedTestsSearchOnlyUpToTheirCounts) {
  // Nothing is connected yet, so the counts are zero. Value 0 would match zeroed unused entries if
  // a search ran past its count.
  for (uint32_t value : {0u, 1u, 17u}) {
    EXPECT_FALSE(device_state_command_supported(state.get(), static_cast<prp_command_enum_t>(value)));
    EXPECT_FALSE(device_state_property_get_supported(state.get(), static_cast<prp_property_enum_t>(value)));
    EXPECT_FALSE(device_state_property_set_supported(state.get(), static_cast<prp_property_enum_t>(value)));
    EXPECT_FALSE(device_state_property_enumeration_supported(state.get(), static_cast<prp_property_enum_t>(value)));
  }
  auto& m = module();
  m.capabilities_present = 1;
  set_list(m.property_get, {3});
  set_list(m.property_set, {3});
  set_list(m.property_enumeration, {9});
  connect();
  // The module reported no commands in this test, so this one can only come from the granted ten.
  EXPECT_TRUE(device_state_command_supported(state.get(), PRP_COMMAND_ENUM_ALGO_DEBUG_STREAM_STOP));
  EXPECT_FALSE(device_state_command_supported(state.get(), PRP_COMMAND_ENUM_INVALID));
  EXPECT_FALSE(device_state_command_supported(state.get(), PRP_COMMAND_ENUM_CALIBRATION_START));
  EXPECT_TRUE(device_state_property_get_supported(state.get(), PRP_PROPERTY_ENUM_FIELD_OF_USE));
  // Field of use can be read but not set, in line with its being appended to the gets alone.
  EXPECT_FALSE(device_state_property_set_supported(state.get(), PRP_PROPERTY_ENUM_FIELD_OF_USE));
  EXPECT_TRUE(device_state_property_set_supported(state.get(), PRP_PROPERTY_ENUM_DEVICE_NAME));
  EXPECT_FALSE(device_state_property_enumeration_supported(state.get(), PRP_PROPERTY_ENUM_INVALID));
  EXPECT_TRUE(device_state_property_enumeration_supported(state.get(),
                                                          PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY));
}

// The connect response is shared with other writers, so the copy may touch only the fields that
// belong to the state. A fill pattern and a build version written beforehand show whether anything
// else was overwritten.
TEST_F(DeviceStateTest, CopyStateWritesItsPartOfTheConnectResponseOnly) {
  auto& m = module();
  m.capabilities_present = 1;
  set_list(m.streams, {4, 8});
  m.compound_streams[0] = {0, {9}, 1};
  m.compound_stream_count = 1;
  m.device_information_present = 1;
  std::strcpy(m.device_information.serial_number, "serial");
  std::strcpy(m.device_information.internal_texts[0], "internal");
  connect();
  std::unique_ptr<prp_command_device_connect_response_t> response(new prp_command_device_connect_response_t);
  // Comes before the build version is stored, since it covers the whole response. Fields the copy
  // skips keep 0xee in each byte.
  std::memset(response.get(), 0xee, sizeof *response);
  std::strcpy(response->runtime_build_version, "build 1");
  device_state_copy_state(state.get(), response.get());
  EXPECT_STREQ(response->runtime_build_version, "build 1");
  EXPECT_FALSE(response->firmware_upgrade_in_progress);
  // Of the reported streams 4 and 8 only the first is listed, as 3; the other shows up in the
  // notification table, checked next.
  EXPECT_EQ(as_list(response->streams, response->stream_count), List{3});
  // The table is read by position here: user presence sits at index 11, equal to its own property
  // number, with empty entries around it.
  EXPECT_EQ(response->property_notifications[11], PRP_PROPERTY_ENUM_USER_PRESENCE);
  EXPECT_EQ(response->property_notification_count, 28u);
  ASSERT_EQ(response->compound_stream_count, 1u);
  EXPECT_EQ(response->compound_streams[0].streams[0], PRP_STREAM_ENUM_WEARABLE_PUPIL_DIAMETER);
  EXPECT_STREQ(response->device_info.serial_number, "serial");
  EXPECT_STREQ(response->device_info_internal.texts[0], "internal");
  // The reserved fields still hold the fill, so the copy leaves them to whoever fills in the rest
  // of the response.
  EXPECT_EQ(response->reserved_value, 0xeeeeeeeeu);
  EXPECT_EQ(response->reserved_values[0], 0xeeeeeeeeu);
}

}  // namespace
