// Every kind of sample and property change the platform module reports,
// through the embedded service to the PRP client's receivers: one row per
// module callback, with the record the module hands over and what the
// client gets.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "tests/ipc_service/subscription_fixture.h"

namespace {

using kavri_test::Received;
using kavri_test::ScriptedModule;
using kavri_test::SubscriptionFixture;

// One row of a table. check_row calls start, then emit, then check, and looks for warning last.
// The two rows with neither data nor size agree, for instance, differ from their neighbours in the
// record and in a null check. warning has a default and stands last, so rows that expect no log
// line can leave it out.
struct CallbackCase {
  const char* name;
  // Subscribes the client to what the row is about. Its result must be PRP_ERROR_ENUM_NO_ERROR or
  // the row stops there, before anything is emitted.
  std::function<prp_error_enum_t(prp_client_t*)> start;
  // Plays the module's part: hands a record to the callback registered under a subscribe name. A
  // name may carry an id after a colon, as in "platmod_stream_custom_subscribe:5", which matches
  // the 5 given to the start call.
  std::function<void(const ScriptedModule&)> emit;
  // Null: the sample is refused and nothing arrives.
  std::function<void(const Received&)> check;
  // Null skips the log check; it does not claim that nothing was logged. A row may have both a
  // check and a warning: a sample with an unknown enum value is logged and still delivered.
  const char* warning = nullptr;  // a line the service logs for the sample
};

// Adapts a stream that needs nothing but its enum value to CallbackCase::start. The id is captured
// by value, because the returned lambda is stored in a table and runs long after this call. Custom
// and algo debug streams take an id of their own and so spell out their lambdas.
auto stream(prp_stream_enum_t id) {
  return [id](prp_client_t* c) { return prp_client_stream_start(c, id); };
}
// Same adapter as stream(), for compound streams, which have their own enum and their own start
// function.
auto compound(prp_compound_stream_enum_t id) {
  return [id](prp_client_t* c) { return prp_client_compound_stream_start(c, id); };
}
// Same adapter for property notifications. The two trailing arguments of the start call are passed
// as null in every row.
auto notify(prp_property_enum_t id) {
  return [id](prp_client_t* c) { return prp_client_property_notification_start(c, id, nullptr, nullptr); };
}

// For callbacks that take a pointer to one record. The record is copied into the lambda, so the
// pointer stays good for the length of the emit call. The copy is shallow: a data pointer inside
// the record must refer to storage that outlives the table, which is why rows use string literals.
// Callback cannot be deduced and has to be named; Record is deduced from the argument.
template <typename Callback, typename Record>
auto emit(const char* subscribe, Record record) {
  return [subscribe, record](const ScriptedModule& s) { EXPECT_TRUE(s.template emit<Callback>(subscribe, &record)); };
}
// For callbacks that take plain values instead of a record pointer. The types are deduced from the
// arguments, so rows write 1u or 120u to pass unsigned values. A callback that mixes a value with
// a pointer, as face id state does, fits neither helper and gets a handwritten lambda.
template <typename Callback, typename... Values>
auto emit_values(const char* subscribe, Values... values) {
  return [=](const ScriptedModule& s) { EXPECT_TRUE(s.template emit<Callback>(subscribe, values...)); };
}

// Taking the array by reference deduces N, so the vector has the length of the client's array.
// Comparing it with an expected vector then checks the length as well as the elements.
template <size_t N>
std::vector<float> floats(const float (&values)[N]) {
  return std::vector<float>(values, values + N);
}

// Record shared by the rows whose callback is platmod_stream_eye_points_callback_t. The
// coordinates run from 1 to 6 without repeats, so swapped eyes or axes would show. Just the
// validity words vary, because their reading depends on the stream: 7 is invalid for gaze origin
// but valid for the entrance pupil, and 2 is invalid for the user position guide.
platmod_stream_eye_points_t eye_points(uint32_t left_valid, uint32_t right_valid) {
  return {77, left_valid, {1, 2, 3}, right_valid, {4, 5, 6}};
}

// Counterpart of eye_points(). Both sets of coordinates are compared whatever the validity flags
// say: an eye marked invalid still arrives with the values the module reported. Expected flags are
// the caller's, since the streams read the validity word differently.
void check_eye_points(const prp_stream_gaze_origin_t& p, bool left, bool right) {
  EXPECT_EQ(p.timestamp, 77);
  EXPECT_EQ(p.left_validity, left);
  EXPECT_EQ(floats(p.left), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(p.right_validity, right);
  EXPECT_EQ(floats(p.right), (std::vector<float>{4, 5, 6}));
}

// The 3 is the byte size of "cam", without its terminator. The literal lives for the whole
// program, so the pointer survives the copies emit() makes of the record. The primary and the
// secondary camera rows both use this record.
platmod_stream_camera_image_t camera_image() { return {31, {1, 2, 3, 4}, 3, "cam"}; }
// Reads the primary_camera_image member for the secondary camera row too, so both streams must use
// the same layout in the payload union. The image bytes do not come in the payload's values but as
// a block, cut to the size in the record.
void check_camera_image(const Received& r) {
  EXPECT_EQ(r.payload.stream.primary_camera_image.timestamp, 31);
  EXPECT_EQ(r.payload.stream.primary_camera_image.values[3], 4u);
  EXPECT_EQ(r.blocks, (std::vector<std::string>{"cam"}));
}

// Reports 6 regions but fills four, the number the client's record can take. The empty braces zero
// the regions before the loop marks them.
platmod_stream_wearable_image_t wearable_image() {
  platmod_stream_wearable_image_t image{51, 8, 9, 6, {}, 2, "wi"};
  // Marks region i with 10 + i at index 4, so the last one that fits carries 13. Finding 13 in
  // images[3].values[4] shows that both the region and the position inside it were kept.
  for (int i = 0; i < 4; ++i) image.regions[i][4] = 10 + i;
  return image;
}
// Shared by the wearable image and the wearable diagnostics image rows, which emit the same record
// under different subscribe names. Both are read through the wearable_image member.
void check_wearable_image(const Received& r) {
  const prp_stream_wearable_image_t& image = r.payload.stream.wearable_image;
  EXPECT_EQ(image.timestamp, 51);
  EXPECT_EQ(image.value_a, 8u);
  EXPECT_EQ(image.value_b, 9u);
  EXPECT_EQ(image.image_count, 4u);  // 6 reported, room for 4
  EXPECT_EQ(image.images[3].values[4], 13u);
  EXPECT_EQ(r.blocks, (std::vector<std::string>{"wi"}));
}

// Marks the last element of several arrays, so that a copy that stops early or is shifted by one
// shows up in the row's check. The rest stays zero from the braces.
platmod_stream_image_collection_t image_collection() {
  platmod_stream_image_collection_t image{};
  image.timestamp_us = 21;
  // Index 5 is the sixth value of the group and reaches the client as image_values[5].
  image.column2_to_7[5] = 6;
  image.region_group_count = 12;  // more than the record holds
  // The loop stops at 10, the room in the record, although the count above says 12. The last group
  // gets 100 + 9 = 109, which the check looks for in regions[9].
  for (int i = 0; i < 10; ++i) image.region_groups[i].value_1 = 100 + i;
  image.column9_to_13[4] = 13;
  image.led_count = 2;
  // The named fields become an indexed array on the client's side: value_3 of the second entry is
  // expected in points[1].values[2].
  image.leds[1].value_3 = 7;
  image.data_size = 3;
  image.data = "pix";
  return image;
}

// type is the module's number for the kind of image, which differs from the client's: 2 arrives as
// 3, while 9 is unknown and arrives as 0 with a warning.
platmod_stream_diagnostics_image_t diagnostics_image(uint32_t type) {
  platmod_stream_diagnostics_image_t image{41, 12, 4, 2, {}, type, 2, "di"};
  // Marks position 6 of the second of two regions; the client finds it as images[1].values[6].
  image.regions[1][6] = 99;
  return image;
}

// Builds 150 entries, 50 more than the client's record takes. Entry i has the timestamp i * 10 and
// the text "entry i", so entry 99 is recognised by 990 and "entry 99". The returned vector is a
// copy, but its text pointers lead into the static texts, which stay alive until the program ends.
std::vector<platmod_device_log_entry_t> log_entries() {
  static std::vector<std::string> texts;
  static std::vector<platmod_device_log_entry_t> entries;
  // Fills the statics on the first call alone. Adding to texts again could move its strings and
  // leave pointers in entries that were handed out earlier dangling.
  if (entries.empty()) {
    for (int i = 0; i < 150; ++i) texts.push_back("entry " + std::to_string(i));
    // Needs its own loop after texts is complete. Growing the vector moves the strings, and a
    // short string may keep its characters inside the object, so a c_str() taken while texts still
    // grows could dangle.
    for (int i = 0; i < 150; ++i) entries.push_back({i * 10, texts[i].c_str()});
  }
  return entries;
}

// improvements sets the reported count and nothing else: ten kinds are filled in either way. With
// 10 the sample is delivered; with 11 the count exceeds the array and the whole sample is refused.
platmod_compound_stream_wearable_t wearable(uint32_t improvements) {
  platmod_compound_stream_wearable_t w{};
  w.timestamp_us = 61;
  w.value_a = 3;
  w.value_b = 4;
  // Fields are set on different eyes on purpose: gaze origin on the left, extra values on the
  // right, gaze direction on the combined gaze. A mix-up between the three would leave the
  // expected flag false.
  w.left.gaze_origin_validity = 1;
  w.left.gaze_origin[2] = 1.5f;
  w.right.extra_validity = 1;
  w.right.extra_values[1] = 2.5f;
  w.combined.gaze_direction_validity = 1;
  w.extra_validity = 1;
  w.extra_value = 0.75f;
  // Covers the kinds 0 to 5 and then starts over to fill all ten places. The client's numbers are
  // shifted: 0 to 4 arrive as 1 to 5, and 5 arrives as 0.
  const uint32_t kinds[10] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3};
  std::memcpy(w.tracking_improvements, kinds, sizeof kinds);
  w.tracking_improvement_count = improvements;
  w.flag_1 = 1;
  // Neither 0 nor 1, to show that the client's flag is true for 1 and false for 2.
  w.flag_2 = 2;
  return w;
}

// A failing row is named, not dumped.
void PrintTo(const CallbackCase& row, std::ostream* out) { *out << row.name; }

// WithParamInterface adds the table row to the existing fixture, so a test gets the embedded
// service and its row from one object. The threaded suite derives from this class and reuses
// check_row unchanged.
class CallbackTableTest : public SubscriptionFixture, public ::testing::WithParamInterface<CallbackCase> {
 protected:
  // Runs one row in a fixed order: connect, subscribe, take the baselines, emit, deliver, then
  // compare what arrived, what was logged and what is still allocated. The memory checks at the
  // end also cover refused samples, so a refusal must not keep a buffer either.
  void check_row() {
    const CallbackCase& row = GetParam();
    auto& subscriber = connect();
    // An ASSERT leaves check_row at once. Without a subscription the later checks would fail too
    // and hide the real cause.
    ASSERT_EQ(row.start(subscriber.client()), PRP_ERROR_ENUM_NO_ERROR);
    // Drops what connecting and subscribing logged, so that a warning found later belongs to the
    // sample. This is the fixture's log recorder; subscriber.recorder below is another one, which
    // holds what the client received.
    recorder.clear();
    // The baseline is taken after the subscription is in place, so whatever that holds counts on
    // both sides of the final comparison and only the sample's own allocations can make a
    // difference.
    const size_t live = counting.live();
    row.emit(script);
    // Has to come before received is looked at: emitting hands the record to the service, and this
    // step brings the result to the client.
    deliver();
    const auto& received = subscriber.recorder.received;
    // A nullptr in the row makes an empty std::function, which tests false here. The row then
    // demands that nothing arrived.
    if (row.check) {
      // Exactly one package per emitted sample. It is an ASSERT because the next line indexes
      // received[0].
      ASSERT_EQ(received.size(), 1u);
      row.check(received[0]);
    } else {
      EXPECT_TRUE(received.empty());
    }
    // level_of is asked for the row's text, and the line must have been logged as a warning and
    // not at some other level.
    if (row.warning) {
      EXPECT_EQ(recorder.level_of(row.warning), PRIS_LOG_LEVEL_WARNING) << row.warning;
    }
    // Buffers the message owned were freed when the client released it
    // (threaded: when the sender had sent it).
    expect_pool_full();
    EXPECT_EQ(counting.live(), live);
  }
};

// The same table over frames, through the threaded service.
class ThreadedCallbackTableTest : public CallbackTableTest {
 protected:
  // The flag is set before the base class sets up, so that the service is already built as the
  // threaded one. Setting it afterwards would come too late for that set-up.
  void SetUp() override {
    threaded = true;
    CallbackTableTest::SetUp();
  }
};

// A TEST_P belongs to one fixture class, so the direct and the threaded variant need a test each
// even though both bodies are the same.
TEST_P(CallbackTableTest, TheClientGetsThePackageOfTheModulesRecord) { check_row(); }

TEST_P(ThreadedCallbackTableTest, TheClientGetsThePackageOfTheModulesRecord) { check_row(); }

// Gives the test the row's name instead of an index. GoogleTest accepts letters, digits and
// underscores here and wants the names within an instantiation to be unique, so a new row needs a
// new name in that form.
std::string row_name(const ::testing::TestParamInfo<CallbackCase>& info) { return info.param.name; }

// Rows for plain streams. Two patterns recur. Validity words are mostly true for 1 alone, so 2 or
// 7 gives false, with the entrance pupil as the exception. Unknown enum values turn into 0 while
// the rest of the sample is still delivered. The record helpers run while this table is
// initialised, before main, so they must not depend on anything a test sets up.
const CallbackCase kStreams[] = {
    {"Custom", [](prp_client_t* c) { return prp_client_custom_stream_start(c, 5); },
     emit<platmod_stream_custom_callback_t>("platmod_stream_custom_subscribe:5", platmod_stream_custom_t{5, 3, "abc"}),
     [](const Received& r) {
       EXPECT_EQ(r.kind, PRP_STREAM_ENUM_CUSTOM);
       EXPECT_EQ(r.payload.stream.custom.custom_stream_id, 5u);
       // The bytes arrive as one block whose length is the size in the record, here 3.
       EXPECT_EQ(r.blocks, (std::vector<std::string>{"abc"}));
     }},
    {"CustomWithNeitherDataNorSizeIsSentEmpty", [](prp_client_t* c) { return prp_client_custom_stream_start(c, 5); },
     emit<platmod_stream_custom_callback_t>("platmod_stream_custom_subscribe:5", platmod_stream_custom_t{5, 0, nullptr}),
     [](const Received& r) {
       EXPECT_EQ(r.payload.stream.custom.custom_stream_id, 5u);
       // Null data with size 0 is a legal empty sample: the client gets one block of length zero,
       // not an empty list. The two rows that follow have data without a size and a size without
       // data, and both are refused.
       EXPECT_EQ(r.blocks, (std::vector<std::string>{""}));
     }},
    {"CustomWithDataButSizeZeroIsRefused", [](prp_client_t* c) { return prp_client_custom_stream_start(c, 5); },
     emit<platmod_stream_custom_callback_t>("platmod_stream_custom_subscribe:5", platmod_stream_custom_t{5, 0, "abc"}),
     nullptr},
    {"CustomWithSizeButNoDataIsRefused", [](prp_client_t* c) { return prp_client_custom_stream_start(c, 5); },
     emit<platmod_stream_custom_callback_t>("platmod_stream_custom_subscribe:5", platmod_stream_custom_t{5, 4, nullptr}),
     nullptr},
    {"AlgoDebug", [](prp_client_t* c) { return prp_client_algo_debug_stream_start(c, 9); },
     emit<platmod_stream_algo_debug_callback_t>("platmod_stream_algo_debug_subscribe:9",
                                                platmod_stream_algo_debug_t{9, 2, "xy"}),
     [](const Received& r) {
       EXPECT_EQ(r.kind, PRP_STREAM_ENUM_ALGO_DEBUG);
       EXPECT_EQ(r.payload.stream.algo_debug.algorithm_box_id, 9u);
       EXPECT_EQ(r.blocks, (std::vector<std::string>{"xy"}));
     }},
    {"HeadPose", stream(PRP_STREAM_ENUM_HEADPOSE),
     emit<platmod_stream_head_pose_callback_t>("platmod_stream_head_pose_subscribe",
                                               platmod_stream_head_pose_t{11, 1, {1, 2, 3}, {1, 2, 1}, {4, 5, 6}}),
     [](const Received& r) {
       const prp_stream_headpose_t& pose = r.payload.stream.headpose;
       EXPECT_EQ(pose.timestamp, 11);
       EXPECT_TRUE(pose.position_validity);
       EXPECT_EQ(floats(pose.position), (std::vector<float>{1, 2, 3}));
       // Rotation has a validity per axis. The record says {1, 2, 1}, and the 2 comes out as 0, so
       // an axis is valid for 1 but not for 2.
       EXPECT_EQ(std::vector<int>(pose.rotation_validity, pose.rotation_validity + 3), (std::vector<int>{1, 0, 1}));
       EXPECT_EQ(floats(pose.rotation), (std::vector<float>{4, 5, 6}));
     }},
    {"HeadPoseWithoutAValidPositionCarriesTheRotation", stream(PRP_STREAM_ENUM_HEADPOSE),
     emit<platmod_stream_head_pose_callback_t>("platmod_stream_head_pose_subscribe",
                                               platmod_stream_head_pose_t{11, 0, {1, 2, 3}, {0, 0, 1}, {4, 5, 6}}),
     [](const Received& r) {
       const prp_stream_headpose_t& pose = r.payload.stream.headpose;
       EXPECT_FALSE(pose.position_validity);
       // The record held {1, 2, 3}, yet an invalid position arrives as zeros. The rotation is kept
       // even though two of its axes are marked invalid. Other rows, such as the low frequency
       // head rotation, pass invalid values through.
       EXPECT_EQ(floats(pose.position), (std::vector<float>{0, 0, 0}));
       EXPECT_EQ(floats(pose.rotation), (std::vector<float>{4, 5, 6}));
       EXPECT_TRUE(pose.rotation_validity[2]);
     }},
    {"GazePoint", stream(PRP_STREAM_ENUM_GAZE_POINT),
     emit<platmod_stream_gaze_point_callback_t>("platmod_stream_gaze_point_subscribe",
                                                platmod_stream_gaze_point_t{42, 1, 0.25f, 0.5f}),
     [](const Received& r) {
       EXPECT_EQ(r.kind, PRP_STREAM_ENUM_GAZE_POINT);
       const prp_stream_gaze_point_t& p = r.payload.stream.gaze_point;
       EXPECT_EQ(p.timestamp, 42);
       EXPECT_TRUE(p.validity);
       // Fractions such as 0.25 and 0.5 are exact in binary, so the floats can be compared with
       // EXPECT_EQ.
       EXPECT_EQ(p.x, 0.25f);
       EXPECT_EQ(p.y, 0.5f);
     }},
    {"ResponsiveGazePointValidOnlyForOne", stream(PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT),
     emit<platmod_stream_gaze_point_callback_t>("platmod_stream_remote_gaze_point_responsive_combined_subscribe",
                                                platmod_stream_gaze_point_t{43, 2, 0.75f, 1}),
     [](const Received& r) {
       // The module uses the same record and callback type as for the plain gaze point, so the
       // kind is what tells the two streams apart.
       EXPECT_EQ(r.kind, PRP_STREAM_ENUM_RESPONSIVE_GAZE_POINT);
       EXPECT_EQ(r.payload.stream.responsive_gaze_point.timestamp, 43);
       // The validity word was 2, which does not count as valid; x is delivered all the same.
       EXPECT_FALSE(r.payload.stream.responsive_gaze_point.validity);
       EXPECT_EQ(r.payload.stream.responsive_gaze_point.x, 0.75f);
     }},
    {"GazeOrigin", stream(PRP_STREAM_ENUM_GAZE_ORIGIN),
     emit<platmod_stream_eye_points_callback_t>("platmod_stream_gaze_origin_subscribe", eye_points(1, 7)),
     [](const Received& r) { check_eye_points(r.payload.stream.gaze_origin, true, false); }},
    {"EyePositionNormalized", stream(PRP_STREAM_ENUM_EYE_POSITION_NORMALIZED),
     emit<platmod_stream_eye_points_callback_t>("platmod_stream_eye_position_normalized_subscribe", eye_points(0, 1)),
     [](const Received& r) { check_eye_points(r.payload.stream.eye_position_normalized, false, true); }},
    {"EntrancePupilValidForAnyNonZeroWord", stream(PRP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION),
     emit<platmod_stream_eye_points_callback_t>("platmod_stream_wearable_entrance_pupil_position_subscribe",
                                                eye_points(7, 0)),
     [](const Received& r) { check_eye_points(r.payload.stream.wearable_entrance_pupil_position, true, false); }},
    {"AdvancedGaze", stream(PRP_STREAM_ENUM_ADVANCED_GAZE),
     emit<platmod_stream_advanced_gaze_callback_t>(
         "platmod_stream_advanced_gaze_subscribe",
         platmod_stream_advanced_gaze_t{13,
                                        {1, {1, 2, 3}, 1, {4, 5, 6}, 0, {7, 8, 9}, {10, 11}, 1, {12, 13, 14}, 1, 15},
                                        {0, {}, 0, {}, 1, {}, {}, 0, {}, 1, 16}}),
     [](const Received& r) {
       const prp_stream_advanced_gaze_t& g = r.payload.stream.advanced_gaze;
       EXPECT_EQ(g.timestamp, 13);
       EXPECT_TRUE(g.left.gaze_origin_validity);
       EXPECT_EQ(floats(g.left.position_in_track_box), (std::vector<float>{4, 5, 6}));
       // The left gaze point is marked invalid while the eye's other groups are valid. Its display
       // coordinates {10, 11} still arrive, so validity does not blank the values here.
       EXPECT_FALSE(g.left.gaze_point_validity);
       EXPECT_EQ(floats(g.left.gaze_point_on_display), (std::vector<float>{10, 11}));
       EXPECT_EQ(floats(g.left.eyeball_center), (std::vector<float>{12, 13, 14}));
       EXPECT_EQ(g.left.pupil_diameter, 15);
       // The right eye has the opposite flag to the left one, which would expose eyes that were
       // swapped or copied twice.
       EXPECT_TRUE(g.right.gaze_point_validity);
       EXPECT_EQ(g.right.pupil_diameter, 16);
     }},
    {"ImageCollectionKeepsTenDescriptors", stream(PRP_STREAM_ENUM_IMAGE_COLLECTION),
     emit<platmod_stream_image_collection_callback_t>("platmod_stream_image_collection_subscribe", image_collection()),
     [](const Received& r) {
       const prp_stream_image_collection_t& image = r.payload.stream.image_collection;
       EXPECT_EQ(image.timestamp, 21);
       EXPECT_EQ(image.image_values[5], 6u);
       // 12 groups were reported and the count is cut to the 10 that fit, so a client can loop up
       // to region_count without leaving the array.
       EXPECT_EQ(image.region_count, 10u);
       EXPECT_EQ(image.regions[9].values[0], 109u);
       EXPECT_EQ(image.extra_values[4], 13u);
       EXPECT_EQ(image.point_count, 2u);
       EXPECT_EQ(image.points[1].values[2], 7u);
       EXPECT_EQ(r.blocks, (std::vector<std::string>{"pix"}));
     }},
    {"LowFrequencyHeadPosition", stream(PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION),
     emit<platmod_stream_head_position_callback_t>("platmod_stream_low_freq_head_position_subscribe",
                                                   platmod_stream_head_position_t{14, 1, {1, 2, 3}}),
     [](const Received& r) {
       EXPECT_EQ(r.payload.stream.low_frequency_head_position.timestamp, 14);
       EXPECT_TRUE(r.payload.stream.low_frequency_head_position.validity);
       EXPECT_EQ(floats(r.payload.stream.low_frequency_head_position.value), (std::vector<float>{1, 2, 3}));
     }},
    {"LowFrequencyHeadRotation", stream(PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION),
     emit<platmod_stream_head_position_callback_t>("platmod_stream_low_freq_head_rotation_subscribe",
                                                   platmod_stream_head_position_t{15, 0, {4, 5, 6}}),
     [](const Received& r) {
       EXPECT_EQ(r.kind, PRP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION);
       // Marked invalid, yet the next check finds the values untouched. The row reuses the head
       // position record, since the module reports both through the same callback type.
       EXPECT_FALSE(r.payload.stream.low_frequency_head_rotation.validity);
       EXPECT_EQ(floats(r.payload.stream.low_frequency_head_rotation.value), (std::vector<float>{4, 5, 6}));
     }},
    {"MultipleFacesLeaveAnUnknownStateUnset", stream(PRP_STREAM_ENUM_MULTIPLE_FACES),
     [](const ScriptedModule& s) {
       // The record lives on the stack, so it must be consumed before emit returns. Face 0 has the
       // state 2 and face 1 the state 7, which has no counterpart on the client's side.
       platmod_stream_multiple_faces_t faces{16, 1, 2, {}};
       faces.faces[0] = {{1, 2, 3, 4}, 5, 2};
       faces.faces[1] = {{6, 7, 8, 9}, 10, 7};
       EXPECT_TRUE(s.emit<platmod_stream_multiple_faces_callback_t>("platmod_stream_multiple_faces_subscribe", &faces));
     },
     [](const Received& r) {
       const prp_stream_multiple_faces_t& faces = r.payload.stream.multiple_faces;
       EXPECT_EQ(faces.face_count, 2u);
       float first[4];
       // The client's values array holds the four floats as raw bits, so they are copied back by
       // bytes: converting the elements would give the numeric value of the bit pattern. The fifth
       // element is a plain integer and is compared directly below.
       std::memcpy(first, faces.faces[0].values, sizeof first);
       EXPECT_EQ(floats(first), (std::vector<float>{1, 2, 3, 4}));
       EXPECT_EQ(faces.faces[0].values[4], 5u);
       EXPECT_EQ(faces.faces[0].state, 2u);
       EXPECT_EQ(faces.faces[1].values[4], 10u);
       // State 7 became 0. The face itself is kept with its values and still counts in face_count.
       EXPECT_EQ(faces.faces[1].state, 0u);
     }},
    {"WearableLimitedImage", stream(PRP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE),
     emit<platmod_stream_wearable_limited_image_callback_t>(
         "platmod_stream_wearable_limited_image_subscribe",
         platmod_stream_wearable_limited_image_t{17, 3, {{{1, 2}, 2, "ab"}, {{3, 4}, 0, nullptr}}}),
     [](const Received& r) {
       const prp_stream_wearable_limited_image_t& image = r.payload.stream.wearable_limited_image;
       EXPECT_EQ(image.value_a, 3u);
       EXPECT_EQ(image.first_image_values[1], 2u);
       EXPECT_EQ(image.second_image_values[0], 3u);
       // Two images give two blocks in order. The second has size 0 and null data, and its empty
       // block keeps the place, so that block index and image index still match.
       EXPECT_EQ(r.blocks, (std::vector<std::string>{"ab", ""}));
     }},
    {"WearableFoveatedWithAnUnknownState", stream(PRP_STREAM_ENUM_WEARABLE_FOVEATED),
     emit<platmod_stream_wearable_foveated_gaze_callback_t>(
         "platmod_stream_wearable_foveated_gaze_subscribe",
         platmod_stream_wearable_foveated_gaze_t{18, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}),
     [](const Received& r) {
       const prp_stream_wearable_foveated_t& gaze = r.payload.stream.wearable_foveated;
       // State 5 is unknown and becomes 0, with a warning in the log; the gaze values below still
       // arrive.
       EXPECT_EQ(gaze.tracking_state, 0u);
       // The ten floats are split into three groups of three and a last single value, so
       // groups[2][2] is the ninth and value_b the tenth.
       EXPECT_EQ(gaze.groups[2][2], 9);
       EXPECT_EQ(gaze.value_b, 10);
     },
     "Received unknown wearable foveated tracking state "},
    {"DiagnosticsImage", stream(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE),
     emit<platmod_stream_diagnostics_image_callback_t>("platmod_stream_diagnostics_image_subscribe",
                                                       diagnostics_image(2)),
     [](const Received& r) {
       const prp_stream_diagnostics_image_t& image = r.payload.stream.diagnostics_image;
       EXPECT_EQ(image.timestamp, 41);
       EXPECT_EQ(image.value_a, 12u);
       EXPECT_EQ(image.value_b, 4u);
       EXPECT_EQ(image.image_count, 2u);
       EXPECT_EQ(image.images[1].values[6], 99u);
       // The module's type 2 is the client's 3. The next row sends type 9, which gives 0 and a
       // warning.
       EXPECT_EQ(image.image_type, 3u);
       EXPECT_EQ(r.blocks, (std::vector<std::string>{"di"}));
     }},
    {"DiagnosticsImageOfAnUnknownType", stream(PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE),
     emit<platmod_stream_diagnostics_image_callback_t>("platmod_stream_diagnostics_image_subscribe",
                                                       diagnostics_image(9)),
     [](const Received& r) { EXPECT_EQ(r.payload.stream.diagnostics_image.image_type, 0u); },
     "Received unknown diagnostics image type"},
    {"SecondaryCameraImage", stream(PRP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE),
     emit<platmod_stream_camera_image_callback_t>("platmod_stream_secondary_camera_image_subscribe", camera_image()),
     check_camera_image},
    {"PrimaryCameraImage", stream(PRP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE),
     emit<platmod_stream_camera_image_callback_t>("platmod_stream_primary_camera_image_subscribe", camera_image()),
     check_camera_image},
    {"ProximityDataCollection", stream(PRP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION),
     emit<platmod_stream_proximity_data_collection_callback_t>("platmod_stream_proximity_data_collection_subscribe",
                                                               platmod_stream_proximity_data_collection_t{19, {7, 8, 9}}),
     [](const Received& r) {
       EXPECT_EQ(r.payload.stream.proximity_data_collection.timestamp, 19);
       EXPECT_EQ(r.payload.stream.proximity_data_collection.values[2], 9u);
     }},
    {"WearableDiagnosticsImage", stream(PRP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE),
     emit<platmod_stream_wearable_image_callback_t>("platmod_stream_wearable_diagnostics_image_subscribe",
                                                    wearable_image()),
     check_wearable_image},
    {"WearableImage", stream(PRP_STREAM_ENUM_WEARABLE_IMAGE),
     emit<platmod_stream_wearable_image_callback_t>("platmod_stream_wearable_image_subscribe", wearable_image()),
     check_wearable_image},
    {"DeviceLogKeepsAHundredEntries", stream(PRP_STREAM_ENUM_DEVICE_LOG),
     [](const ScriptedModule& s) {
       // Static, so the array behind entries.data() is built once and stays in place when the
       // threaded suite runs the same row again.
       static const std::vector<platmod_device_log_entry_t> entries = log_entries();
       const platmod_stream_device_log_group_t group{150, entries.data()};
       EXPECT_TRUE(s.emit<platmod_stream_device_log_callback_t>("platmod_stream_device_log_subscribe", &group));
     },
     [](const Received& r) {
       EXPECT_EQ(r.payload.stream.device_log.entry_count, 100u);
       EXPECT_EQ(r.payload.stream.device_log.entries[99].timestamp, 990);
       // One block per kept entry, holding its text. This is an ASSERT so that blocks[99] is not
       // read from a shorter list.
       ASSERT_EQ(r.blocks.size(), 100u);
       EXPECT_EQ(r.blocks[99], "entry 99");
     }},
    {"AbsoluteEyeOpenness", stream(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS),
     emit<platmod_stream_absolute_eye_openness_callback_t>("platmod_stream_absolute_eye_openness_subscribe",
                                                           platmod_stream_absolute_eye_openness_t{20, 0, 0.5f, 1, 0.25f}),
     [](const Received& r) {
       const prp_stream_absolute_eye_openness_t& o = r.payload.stream.absolute_eye_openness;
       EXPECT_EQ(o.timestamp, 20);
       EXPECT_FALSE(o.left_validity);
       // The left eye is marked invalid and its openness is passed on regardless.
       EXPECT_EQ(o.left_openness, 0.5f);
       EXPECT_TRUE(o.right_validity);
       EXPECT_EQ(o.right_openness, 0.25f);
     }},
};
// The prefix and the row name form the full test name, such as
// Streams/CallbackTableTest.TheClientGetsThePackageOfTheModulesRecord/HeadPose, which is what a
// test filter has to match.
INSTANTIATE_TEST_SUITE_P(Streams, CallbackTableTest, ::testing::ValuesIn(kStreams), row_name);
// Instantiated separately because a parameterised suite runs only with the values given to it by
// name. A new table needs both lines, or it is not run in one of the two modes.
INSTANTIATE_TEST_SUITE_P(Streams, ThreadedCallbackTableTest, ::testing::ValuesIn(kStreams), row_name);

// Rows for compound streams, where a single sample joins data for the left eye, the right eye and,
// in most records here, the combined gaze. Their payload sits in the compound_stream member of the
// union, not in stream.
const CallbackCase kCompoundStreams[] = {
    {"WearableMapsTenTrackingImprovements", compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE),
     emit<platmod_compound_stream_wearable_callback_t>("platmod_compound_stream_wearable_subscribe", wearable(10)),
     [](const Received& r) {
       // The tag of a compound stream package. Property notifications carry 'n', as check_property
       // shows.
       EXPECT_EQ(r.what, 'c');
       const prp_compound_stream_wearable_t& w = r.payload.compound_stream.wearable;
       EXPECT_EQ(w.timestamp, 61);
       EXPECT_EQ(w.value_a, 3u);
       EXPECT_EQ(w.value_b, 4u);
       EXPECT_TRUE(w.left.gaze_origin_validity);
       EXPECT_EQ(w.left.gaze_origin[2], 1.5f);
       EXPECT_TRUE(w.right.extra_validity);
       EXPECT_EQ(w.right.extra_values[1], 2.5f);
       EXPECT_TRUE(w.combined.gaze_direction_validity);
       EXPECT_EQ(w.tracking_improvement_count, 10u);
       // Sent as 0 1 2 3 4 5 0 1 2 3. Kinds 0 to 4 go up by one and 5 becomes 0, so all six values
       // are covered, and the wrap-around proves that the last four places are mapped too.
       EXPECT_EQ(std::vector<uint32_t>(w.tracking_improvements, w.tracking_improvements + 10),
                 (std::vector<uint32_t>{1, 2, 3, 4, 5, 0, 1, 2, 3, 4}));
       EXPECT_TRUE(w.extra_validity);
       float extra;
       // extra_value travels as the raw bits of a float, so it is copied back by bytes before it
       // is compared with 0.75.
       std::memcpy(&extra, &w.extra_value, sizeof extra);
       EXPECT_EQ(extra, 0.75f);
       EXPECT_TRUE(w.flag_1);
       EXPECT_FALSE(w.flag_2);
     }},
    {"WearableWithElevenTrackingImprovementsIsRefused", compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE),
     emit<platmod_compound_stream_wearable_callback_t>("platmod_compound_stream_wearable_subscribe", wearable(11)),
     nullptr, "No of tracking improvements are bigger than the array size"},
    {"UserPositionGuide", compound(PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ),
     emit<platmod_stream_eye_points_callback_t>("platmod_compound_stream_user_position_guide_subscribe",
                                                eye_points(1, 2)),
     [](const Received& r) { check_eye_points(r.payload.compound_stream.user_position_guide_xyz, true, false); }},
    {"WearableConsumer", compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER),
     [](const ScriptedModule& s) {
       platmod_compound_stream_wearable_consumer_t c{};
       c.timestamp_us = 62;
       // In order: pupil position validity and values, extra validity and values, eye openness
       // validity, blink. The 5 tests the openness word with something other than 0 or 1; the
       // right eye does the same for blink with 3.
       c.left = {1, {1, 2}, 0, {3, 4}, 5, 0};
       c.right = {0, {}, 1, {}, 0, 3};
       c.combined.gaze_origin_validity = 1;
       c.extra_validity = 1;
       c.extra_value = 0.5f;
       c.flag_1 = 3;
       c.flag_2 = 1;
       EXPECT_TRUE(s.emit<platmod_compound_stream_wearable_consumer_callback_t>(
           "platmod_compound_stream_wearable_consumer_subscribe", &c));
     },
     [](const Received& r) {
       const prp_compound_stream_wearable_consumer_t& c = r.payload.compound_stream.wearable_consumer;
       EXPECT_EQ(c.timestamp, 62);
       EXPECT_TRUE(c.left.pupil_position_validity);
       // The extra values of the left eye are marked invalid and arrive nevertheless.
       EXPECT_EQ(c.left.extra_values[1], 4);
       EXPECT_TRUE(c.left.eye_openness_validity);  // any non-zero word
       EXPECT_FALSE(c.left.blink);
       EXPECT_TRUE(c.right.extra_validity);
       // Blink was 3 and counts as true, unlike flag_1 below, where the same number gives false.
       EXPECT_TRUE(c.right.blink);
       EXPECT_TRUE(c.combined.gaze_origin_validity);
       EXPECT_TRUE(c.extra_validity);
       EXPECT_FALSE(c.flag_1);  // true only for 1
       EXPECT_TRUE(c.flag_2);
     }},
    {"WearableAdvanced", compound(PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED),
     [](const ScriptedModule& s) {
       platmod_compound_stream_wearable_advanced_t a{};
       a.timestamp_us = 63;
       a.left.pupil_position_validity = 1;
       a.left.pupil_position[1] = 2;
       // A word other than 0 or 1: the blink flag is expected to be true for it.
       a.left.blink = 4;
       a.right.gaze_direction_validity = 1;
       // extra_validity stays 0 while this one is set, so the check can tell whether the two
       // validity and value pairs were mixed up.
       a.second_validity = 1;
       a.second_value = 1.25f;
       a.flag_1 = 1;
       EXPECT_TRUE(s.emit<platmod_compound_stream_wearable_advanced_callback_t>(
           "platmod_compound_stream_wearable_advanced_subscribe", &a));
     },
     [](const Received& r) {
       const prp_compound_stream_wearable_advanced_t& a = r.payload.compound_stream.wearable_advanced;
       EXPECT_EQ(a.timestamp, 63);
       EXPECT_TRUE(a.left.pupil_position_validity);
       EXPECT_EQ(a.left.pupil_position[1], 2);
       EXPECT_TRUE(a.left.blink);
       EXPECT_TRUE(a.right.gaze_direction_validity);
       EXPECT_FALSE(a.extra_validity);
       EXPECT_TRUE(a.second_validity);
       float second;
       // Raw float bits again, as with the wearable stream's extra_value.
       std::memcpy(&second, &a.second_value, sizeof second);
       EXPECT_EQ(second, 1.25f);
       EXPECT_TRUE(a.flag_1);
       EXPECT_FALSE(a.flag_2);
     }},
};
INSTANTIATE_TEST_SUITE_P(CompoundStreams, CallbackTableTest, ::testing::ValuesIn(kCompoundStreams), row_name);
INSTANTIATE_TEST_SUITE_P(CompoundStreams, ThreadedCallbackTableTest, ::testing::ValuesIn(kCompoundStreams), row_name);

// Wraps a check on the property value with the two checks common to all property rows: that the
// package is a notification and that it names the expected property. The kind is checked before
// the value because the union does not itself say which member was filled.
auto check_property(prp_property_enum_t property, std::function<void(const prp_property_union_t&)> check) {
  return [property, check](const Received& r) {
    EXPECT_EQ(r.what, 'n');
    EXPECT_EQ(r.kind, property);
    check(r.payload.property);
  };
}

// Rows for property notifications. Several values are renumbered on the way: user presence 2
// arrives as 3 and an unknown one as 1, enabled eye 1 arrives as 2 and 2 as 0, and face id status
// 4 arrives as 5. Boolean properties are true for 1, while exclusive mode shows that 2 gives
// false. The output frequency 120 is converted to the float 120.0, not reinterpreted bit by bit.
const CallbackCase kProperties[] = {
    {"DisplayArea", notify(PRP_PROPERTY_ENUM_DISPLAY_AREA),
     emit<platmod_display_area_callback_t>("platmod_property_display_area_subscribe",
                                           platmod_display_area_t{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}),
     check_property(PRP_PROPERTY_ENUM_DISPLAY_AREA,
                    [](const prp_property_union_t& v) {
                      EXPECT_EQ(v.display_area.corners[0].x, 1);
                      // The first and the last of the nine numbers are checked, so a shift or a
                      // wrong corner order would show at one end.
                      EXPECT_EQ(v.display_area.corners[2].z, 9);
                    })},
    {"PowerSaveActive", notify(PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE),
     emit_values<platmod_bool_callback_t>("platmod_property_power_save_active_subscribe", 1u),
     check_property(PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE,
                    [](const prp_property_union_t& v) { EXPECT_TRUE(v.power_save_active); })},
    {"DevicePaused", notify(PRP_PROPERTY_ENUM_DEVICE_PAUSED),
     emit_values<platmod_bool_callback_t>("platmod_property_device_paused_subscribe", 1u),
     check_property(PRP_PROPERTY_ENUM_DEVICE_PAUSED, [](const prp_property_union_t& v) { EXPECT_TRUE(v.device_paused); })},
    {"ExclusiveModeTrueOnlyForOne", notify(PRP_PROPERTY_ENUM_EXCLUSIVE_MODE),
     emit_values<platmod_bool_callback_t>("platmod_property_exclusive_mode_subscribe", 2u),
     check_property(PRP_PROPERTY_ENUM_EXCLUSIVE_MODE,
                    [](const prp_property_union_t& v) { EXPECT_FALSE(v.exclusive_mode); })},
    {"CalibrationId", notify(PRP_PROPERTY_ENUM_CALIBRATION_ID),
     emit_values<platmod_u32_callback_t>("platmod_property_calibration_id_subscribe", 77u),
     check_property(PRP_PROPERTY_ENUM_CALIBRATION_ID,
                    [](const prp_property_union_t& v) { EXPECT_EQ(v.calibration_id, 77u); })},
    {"CalibrationActive", notify(PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE),
     emit_values<platmod_bool_callback_t>("platmod_property_calibration_active_subscribe", 1u),
     check_property(PRP_PROPERTY_ENUM_CALIBRATION_ACTIVE,
                    [](const prp_property_union_t& v) { EXPECT_TRUE(v.calibration_active); })},
    {"OutputFrequencyIsTheValueNotItsBits", notify(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY),
     emit_values<platmod_u32_callback_t>("platmod_property_advanced_gaze_output_frequency_subscribe", 120u),
     check_property(PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
                    [](const prp_property_union_t& v) { EXPECT_EQ(v.advanced_gaze_output_frequency, 120.0f); })},
    {"UserPresence", notify(PRP_PROPERTY_ENUM_USER_PRESENCE),
     emit<platmod_stream_user_presence_callback_t>("platmod_stream_user_presence_subscribe",
                                                   platmod_stream_user_presence_t{71, 2, 0}),
     check_property(PRP_PROPERTY_ENUM_USER_PRESENCE,
                    [](const prp_property_union_t& v) {
                      EXPECT_EQ(v.user_presence.timestamp, 71);
                      // The module's status 2 is the client's 3. The next row sends 9, which maps
                      // to 1 and not to 0 as unknown values do in most other rows.
                      EXPECT_EQ(v.user_presence.value, 3u);
                    })},
    {"UserPresenceUnknownIsOne", notify(PRP_PROPERTY_ENUM_USER_PRESENCE),
     emit<platmod_stream_user_presence_callback_t>("platmod_stream_user_presence_subscribe",
                                                   platmod_stream_user_presence_t{72, 9, 0}),
     check_property(PRP_PROPERTY_ENUM_USER_PRESENCE,
                    [](const prp_property_union_t& v) { EXPECT_EQ(v.user_presence.value, 1u); }),
     "Received unknown presence status "},
    {"FaceIdState", notify(PRP_PROPERTY_ENUM_FACE_ID_STATE),
     [](const ScriptedModule& s) {
       // The callback takes the status as a value and the parameters through a pointer, so the row
       // needs a named local whose address it can pass.
       const platmod_face_id_parameters_t parameters = 33;
       EXPECT_TRUE(s.emit<platmod_face_id_state_callback_t>("platmod_property_face_id_status_subscribe", 4u,
                                                            &parameters));
     },
     check_property(PRP_PROPERTY_ENUM_FACE_ID_STATE,
                    [](const prp_property_union_t& v) {
                      EXPECT_EQ(v.face_id_state.status, 5);
                      EXPECT_EQ(v.face_id_state.parameters, 33u);
                    })},
    {"FaceIdParameters", notify(PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS),
     emit<platmod_face_id_parameters_callback_t>("platmod_property_face_id_parameters_subscribe", 34u),
     check_property(PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS,
                    [](const prp_property_union_t& v) { EXPECT_EQ(v.face_id_parameters, 34u); })},
    {"TrackBox", notify(PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE),
     [](const ScriptedModule& s) {
       platmod_track_box_t box{};
       // The eighth point alone is filled, so a copy that stops short would leave a zero where 24
       // is expected.
       box.points[7] = {22, 23, 24};
       EXPECT_TRUE(s.emit<platmod_track_box_callback_t>("platmod_property_track_box_subscribe", &box));
     },
     check_property(PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE,
                    [](const prp_property_union_t& v) { EXPECT_EQ(v.track_box_combined_gaze.points[7].z, 24); })},
    {"EnabledEye", notify(PRP_PROPERTY_ENUM_ENABLED_EYE),
     emit_values<platmod_enabled_eye_callback_t>("platmod_property_enabled_eye_subscribe", 1u),
     check_property(PRP_PROPERTY_ENUM_ENABLED_EYE, [](const prp_property_union_t& v) { EXPECT_EQ(v.enabled_eye, 2u); })},
    {"EnabledEyeBothIsZero", notify(PRP_PROPERTY_ENUM_ENABLED_EYE),
     emit_values<platmod_enabled_eye_callback_t>("platmod_property_enabled_eye_subscribe", 2u),
     check_property(PRP_PROPERTY_ENUM_ENABLED_EYE, [](const prp_property_union_t& v) { EXPECT_EQ(v.enabled_eye, 0u); })},
    {"DisplayId", notify(PRP_PROPERTY_ENUM_DISPLAY_ID),
     emit<platmod_display_id_callback_t>("platmod_property_display_id_subscribe", platmod_display_id_t{"display 2"}),
     check_property(PRP_PROPERTY_ENUM_DISPLAY_ID,
                    [](const prp_property_union_t& v) { EXPECT_STREQ(v.display_id.text, "display 2"); })},
    {"PresenceUnknownIsZero", notify(PRP_PROPERTY_ENUM_PRESENCE),
     emit<platmod_presence_callback_t>("platmod_property_presence_subscribe", platmod_presence_t{73, 3}),
     check_property(PRP_PROPERTY_ENUM_PRESENCE,
                    [](const prp_property_union_t& v) {
                      EXPECT_EQ(v.presence.timestamp, 73);
                      // The unknown value 3 becomes 0 and is logged, but the notification is still
                      // sent with its timestamp.
                      EXPECT_EQ(v.presence.value, 0u);
                    }),
     "Received unknown presence status"},
    {"FaultsCutTo511Characters", notify(PRP_PROPERTY_ENUM_FAULTS),
     [](const ScriptedModule& s) {
       platmod_faults_t faults;
       // Fills the whole array, so the text can end only because it is cut on the way. The check
       // reads the client's text as a C string and expects 511 characters, which also requires a
       // terminator right behind them.
       std::memset(faults.text, 'f', sizeof faults.text);  // no terminator
       EXPECT_TRUE(s.emit<platmod_faults_callback_t>("platmod_property_faults_subscribe", &faults));
     },
     check_property(PRP_PROPERTY_ENUM_FAULTS,
                    [](const prp_property_union_t& v) { EXPECT_EQ(std::string(v.faults.text), std::string(511, 'f')); })},
    {"Warnings", notify(PRP_PROPERTY_ENUM_WARNINGS),
     emit<platmod_warnings_callback_t>("platmod_property_warnings_subscribe", platmod_warnings_t{"hot"}),
     check_property(PRP_PROPERTY_ENUM_WARNINGS, [](const prp_property_union_t& v) { EXPECT_STREQ(v.warnings.text, "hot"); })},
    {"AmbientLightLevel", notify(PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL),
     emit<platmod_ambient_light_level_callback_t>("platmod_property_ambient_light_level_subscribe",
                                                  platmod_ambient_light_level_t{74, 2}),
     check_property(PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL,
                    [](const prp_property_union_t& v) {
                      EXPECT_EQ(v.ambient_light_level.timestamp, 74);
                      // Level 2 keeps its number. The next row sends 3, which is unknown and
                      // becomes 0 with a warning.
                      EXPECT_EQ(v.ambient_light_level.value, 2u);
                    })},
    {"AmbientLightLevelUnknownIsZero", notify(PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL),
     emit<platmod_ambient_light_level_callback_t>("platmod_property_ambient_light_level_subscribe",
                                                  platmod_ambient_light_level_t{75, 3}),
     check_property(PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL,
                    [](const prp_property_union_t& v) { EXPECT_EQ(v.ambient_light_level.value, 0u); }),
     "Received unknown ambient light level status"},
    {"RemoteCameraListener", notify(PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER),
     [](const ScriptedModule& s) {
       // This callback carries no record at all, so the value check in the row is empty and just
       // the package type and the property id are compared.
       EXPECT_TRUE(s.emit<platmod_remote_camera_listener_callback_t>("platmod_property_remote_camera_listener_subscribe"));
     },
     check_property(PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER, [](const prp_property_union_t&) {})},
};
INSTANTIATE_TEST_SUITE_P(Properties, CallbackTableTest, ::testing::ValuesIn(kProperties), row_name);
INSTANTIATE_TEST_SUITE_P(Properties, ThreadedCallbackTableTest, ::testing::ValuesIn(kProperties), row_name);

}  // namespace
