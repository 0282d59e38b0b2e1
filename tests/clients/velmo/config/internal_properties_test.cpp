// The internal device properties against the peer: the writes, each read's
// conversion, the hardware configuration copied up to its clamped counts,
// the default combined-gaze track box, the subscriptions with their
// converted values, and the remote cameras.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clients/velmo/src/core/hardware_configuration.h"
#include "kavri/kavri_internal.h"
#include "tests/clients/velmo/config/config_fixture.h"

namespace {

using kavri_test::ConfigOnPeer;
using kavri_test::PrpFault;
using kavri_test::PrpFaultAction;
using kavri_test::Received;
using kavri_test::set_list;

using InternalProperties = ConfigOnPeer;

// The on and off calls of a pair share one property, so only the byte sent tells them apart. The
// table gives each function the property and the value its request must carry, and the loop checks
// both on the last request the peer received.
TEST_F(InternalProperties, WritesSendTheirValues) {
  const struct {
    kavri_error_t (*write)(kavri_device_t*);
    prp_property_enum_t property;
    bool value;
  } flags[] = {
      {kavri_power_save_activate, PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, true},
      {kavri_power_save_deactivate, PRP_PROPERTY_ENUM_POWER_SAVE_ACTIVE, false},
      {kavri_remote_wake_activate, PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, true},
      {kavri_remote_wake_deactivate, PRP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE, false},
      {kavri_pause_device, PRP_PROPERTY_ENUM_DEVICE_PAUSED, true},
      {kavri_resume_device, PRP_PROPERTY_ENUM_DEVICE_PAUSED, false},
  };
  for (const auto& flag : flags) {
    SCOPED_TRACE(flag.property);
    ASSERT_EQ(flag.write(device), KAVRI_ERROR_NO_ERROR) << log_text();
    const auto request = last_request();
    EXPECT_EQ(request->operation, PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST);
    EXPECT_EQ(request->kind, static_cast<uint32_t>(flag.property));
    uint8_t sent = 0xFF;
    // The raw byte is compared, not a bool, so true must travel as exactly 1 and false as exactly
    // 0.
    std::memcpy(&sent, &request->payload.property, 1);  // the three flags are one byte
    EXPECT_EQ(sent, flag.value ? 1 : 0);
  }

  // Four different bytes with the top bit set, so a word that was cut, sign-extended or
  // byte-swapped on its way would not compare equal.
  const kavri_face_id_parameters_t parameters{0xA5C3E1F0u};
  ASSERT_EQ(kavri_set_face_id_parameters(device, &parameters), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(last_request()->payload.property.face_id_parameters, 0xA5C3E1F0u);
  // A path that is too long is cut, not refused: 300 characters go in and 259 arrive. Reading the
  // field as a C string also needs a terminator right after the 259th, so the comparison covers
  // that too.
  const std::string path(300, 'p');
  ASSERT_EQ(kavri_remote_camera_set(device, path.c_str()), KAVRI_ERROR_NO_ERROR) << log_text();
  EXPECT_EQ(std::string(last_request()->payload.property.remote_camera_device_path.text), std::string(259, 'p'));

  // Taken after the valid writes. The three refused calls below must leave the count as it is,
  // which shows that they are turned down before a request goes out.
  const size_t sent = request_count();
  capture.clear();
  EXPECT_EQ(kavri_set_face_id_parameters(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_remote_camera_set(device, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(kavri_remote_camera_set(nullptr, path.c_str()), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(request_count(), sent);
  // One refused call here leaves two lines. The two refused calls of the camera function below
  // also leave two between them, so the counts are per cause and not one line per call.
  EXPECT_EQ(lines_naming("kavri_set_face_id_parameters"), 2u) << log_text();
  EXPECT_EQ(lines_naming("kavri_remote_camera_set"), 2u) << log_text();
}

// Each block stores a value on the peer and reads it back through the public getter, so the
// expectations describe the conversion between the two sets of types. The union is reused, with a
// different member assigned before each store.
TEST_F(InternalProperties, ReadsConvertTheDevicesValues) {
  prp_property_union_t value{};
  // The status read is the device's value less one: 1 gives 0, 2 gives 1, 5 gives 4. The values 6
  // and -3 both give 0, so a caller cannot tell them from a device state of 1.
  const struct {
    int32_t prp;
    int32_t status;
  } states[] = {{1, 0}, {2, 1}, {5, 4}, {6, 0}, {-3, 0}};
  for (const auto& state : states) {
    value.face_id_state = {state.prp, 0x1234u};
    set_value(PRP_PROPERTY_ENUM_FACE_ID_STATE, value);
    // The status starts at -1, which no row expects, so a getter that returned success without
    // writing it would fail in each row.
    kavri_face_id_state_t read{-1, {0}};
    ASSERT_EQ(kavri_get_face_id_state(device, &read), KAVRI_ERROR_NO_ERROR) << log_text();
    EXPECT_EQ(read.status, state.status) << "PRP " << state.prp;
    EXPECT_EQ(read.parameters.value, 0x1234u);
  }

  value.face_id_parameters = 77;
  set_value(PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, value);
  kavri_face_id_parameters_t parameters{};
  ASSERT_EQ(kavri_get_face_id_parameters(device, &parameters), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(parameters.value, 77u);

  // Both 0 and 1 read as interactive and 2 as analytical. The unknown value 3 ends as 0 here,
  // whereas the subscription test further down gets interactive for the same 3: getter and
  // callback differ in this, and a shared conversion would break one of the two tests.
  const struct {
    uint32_t prp;
    kavri_field_of_use_t expected;
  } fields[] = {{0, KAVRI_FIELD_OF_USE_INTERACTIVE},
                {1, KAVRI_FIELD_OF_USE_INTERACTIVE},
                {2, KAVRI_FIELD_OF_USE_ANALYTICAL},
                {3, static_cast<kavri_field_of_use_t>(0)}};
  for (const auto& field : fields) {
    value.field_of_use = static_cast<prp_field_of_use_t>(field.prp);
    set_value(PRP_PROPERTY_ENUM_FIELD_OF_USE, value);
    auto read = static_cast<kavri_field_of_use_t>(0);
    ASSERT_EQ(kavri_get_field_of_use(device, &read), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(read, field.expected) << "PRP " << field.prp;
  }
}

// Output and expectation start with the same 0x77 bytes. The expectation then gets just the fields
// the counts cover, and the two structures are compared as raw memory. A write past a count, or
// into padding, would replace a 0x77 and fail the comparison.
TEST_F(InternalProperties, HardwareConfigurationWritesOnlyWhatItsCountsCover) {
  // make_unique zeroes the union, so a source field that is not assigned below is 0. That is why
  // several fields of the expected camera are 0.
  auto value = std::make_unique<prp_property_union_t>();
  prp_property_hardware_configuration_t& in = value->hardware_configuration;
  in.camera_count = 1;
  in.cameras[0].value_1 = -7;
  in.cameras[0].value_3 = 2.5f;
  in.cameras[0].parameters[17] = 18.5;
  in.cameras[0].value_6 = 66;
  // Three values are covered although only the first and third are assigned. The second must
  // arrive as 0, and the fourth onwards must keep the 0x77 filling of the output.
  in.cameras[0].value_count = 3;
  in.cameras[0].values[0] = 1.5;
  in.cameras[0].values[2] = 3.5;
  in.cameras[0].tail[6] = 9.25;
  in.point_count = 1;
  in.points[0] = {1, 2, 3};
  in.selector = 3;
  set_value(PRP_PROPERTY_ENUM_HARDWARE_CONFIGURATION, *value);

  auto out = std::make_unique<kavri_hardware_configuration_t>();
  std::memset(out.get(), 0x77, sizeof *out);
  auto expected = std::make_unique<kavri_hardware_configuration_t>();
  std::memset(expected.get(), 0x77, sizeof *expected);
  expected->camera_count = 1;
  // For the one camera within the count each field is spelled out, the zero ones too: a zero in
  // the source has to be written over the 0x77 bytes and may not be skipped.
  kavri_hardware_camera_t& camera = expected->cameras[0];
  camera.value_1 = -7;
  camera.value_2 = 0;
  camera.value_3 = 2.5f;
  std::memset(camera.parameters, 0, sizeof camera.parameters);
  camera.parameters[17] = 18.5;
  camera.value_4 = camera.value_5 = 0;
  camera.value_6 = 66;
  camera.value_count = 3;
  camera.values[0] = 1.5;
  camera.values[1] = 0;
  camera.values[2] = 3.5;
  std::memset(camera.tail, 0, sizeof camera.tail);
  camera.tail[6] = 9.25;
  expected->point_count = 1;
  expected->points[0] = {1, 2, 3};
  // The device's selector 3 becomes 2. The conversion test below covers the other selectors.
  expected->selector = 2;
  ASSERT_EQ(kavri_hardware_configuration_get(device, out.get()), KAVRI_ERROR_NO_ERROR) << log_text();
  // Cameras after the first, values after the third and points after the first take part in this
  // comparison with their filling intact, so the caller's memory beyond the counts is shown to be
  // untouched.
  EXPECT_EQ(std::memcmp(out.get(), expected.get(), sizeof *out), 0);
}

// Calls the conversion directly, without a device, so that counts outside the arrays can be fed
// in. The output limits are 4 cameras, 64 values for each camera and 40 points, and a negative
// count becomes 0.
TEST(HardwareConfigurationConversion, CountsAreClampedAndTheSelectorMapped) {
  auto in = std::make_unique<prp_property_hardware_configuration_t>();
  auto out = std::make_unique<kavri_hardware_configuration_t>();
  // In the second row 5 cameras, 65 values and 41 points come out as 4, 64 and 40. Selectors 1 and
  // 2 become 0 and 1, and 0 stays 0. An unknown selector such as 7 is not written, so the output
  // keeps what it held before.
  const struct {
    int32_t cameras, values, points, selector;
    int32_t out_cameras, out_values, out_points, out_selector;
  } cases[] = {
      {-1, 3, -1, 0, 0, -1, 0, 0},  // no camera: the value count is not written
      {5, 65, 41, 1, 4, 64, 40, 0},
      {4, -1, 40, 2, 4, 0, 40, 1},
      {1, 64, 0, 7, 1, 64, 0, 5},  // selector 7 leaves the output's
  };
  for (const auto& c : cases) {
    std::memset(in.get(), 0, sizeof *in);
    // Filling with 0xFF makes an untouched 32-bit integer read as -1. Both structures are filled
    // anew for each row, so nothing is carried over from the row before.
    std::memset(out.get(), 0xFF, sizeof *out);
    out->cameras[0].value_count = -1;
    // 5 is not a result of the conversion in the other rows, so finding it after selector 7 means
    // that the field was left alone.
    out->selector = 5;
    in->camera_count = c.cameras;
    // The source cameras beyond the count get the value count as well. In the first row no camera
    // is converted, so the 3 stored here must not reach the output, which keeps its -1.
    for (auto& camera : in->cameras) camera.value_count = c.values;
    in->point_count = c.points;
    in->selector = c.selector;
    get_kavri_hardware_configuration_from_prp_hardware_configuration(out.get(), in.get());
    EXPECT_EQ(out->camera_count, c.out_cameras);
    EXPECT_EQ(out->cameras[0].value_count, c.out_values);
    EXPECT_EQ(out->point_count, c.out_points);
    EXPECT_EQ(out->selector, c.out_selector);
    const int32_t written = c.out_cameras;
    // With four cameras the array is full and there is no element behind the last one to look at.
    // The check therefore runs for the rows that write 0 or 1 camera.
    if (written < 4) {
      EXPECT_EQ(out->cameras[written].value_1, -1) << "camera past the count untouched";
    }
    // Only the third row gets here: its value count of -1 is clamped to 0, so even the first value
    // must keep its filling. Rows with 64 values have no slot past the count.
    if (written > 0 && c.out_values < 64 && c.out_values >= 0) {
      uint64_t bits = 0;
      // The bits are compared as an integer because a floating-point number of all ones is a NaN,
      // which does not compare equal even to itself.
      std::memcpy(&bits, &out->cameras[0].values[c.out_values], sizeof bits);
      EXPECT_EQ(bits, ~uint64_t{0}) << "value past the count untouched";
    }
  }
}

// The default box stands in for two cases: the device answers that the property is not supported,
// or it does not list the property at connect. Another failure goes to the caller as an error. The
// steps below build on each other, since faults and offering are changed along the way.
TEST_F(InternalProperties, CombinedGazeTrackBoxFallsBackToTheDefaultBox) {
  prp_property_union_t value{};
  // Point i is (i, 2i, 3i), so the last coordinate of point 7 is 21. It differs from the default
  // box, which shows that a device's own box wins.
  for (int i = 0; i < 8; ++i) value.track_box_combined_gaze.points[i] = {1.0f * i, 2.0f * i, 3.0f * i};
  set_value(PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE, value);
  kavri_track_box_t box{};
  ASSERT_EQ(kavri_get_combined_gaze_hid_track_box(device, &box), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(box.points[7][2], 21.0f);

  // Two rectangles with their corners in the same order: 300 by 200 at depth 450, then 550 by 400
  // at depth 900. The order matters, as the points are compared byte by byte.
  const float default_box[8][3] = {{150, 100, 450}, {-150, 100, 450}, {-150, -100, 450}, {150, -100, 450},
                                   {275, 200, 900}, {-275, 200, 900}, {-275, -200, 900}, {275, -200, 900}};
  PrpFault refused;
  refused.operation = PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
  refused.kind = PRP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE;
  refused.action = PrpFaultAction::result;
  refused.value = PRP_ERROR_ENUM_NOT_SUPPORTED;
  ASSERT_TRUE(peer.add_fault(refused));
  capture.clear();
  // Cleared so that the points of the previous read cannot be taken for the result of this one.
  std::memset(&box, 0, sizeof box);
  ASSERT_EQ(kavri_get_combined_gaze_hid_track_box(device, &box), KAVRI_ERROR_NO_ERROR) << "the runtime answered 2";
  EXPECT_EQ(std::memcmp(box.points, default_box, sizeof box.points), 0);
  // The fallback is silent: the caller sees success, and no line hints that the box did not come
  // from the device.
  EXPECT_EQ(lines_naming("kavri_get_combined_gaze_hid_track_box"), 0u) << log_text();

  // The same request now fails for another reason, and the fallback must not hide it. The error is
  // returned, the box stays zero and one line is logged, the first since the capture was cleared.
  refused.value = PRP_ERROR_ENUM_OPERATION_FAILED;
  ASSERT_TRUE(peer.add_fault(refused));
  std::memset(&box, 0, sizeof box);
  EXPECT_EQ(kavri_get_combined_gaze_hid_track_box(device, &box), KAVRI_ERROR_OPERATION_FAILED);
  EXPECT_EQ(box.points[0][0], 0.0f);
  EXPECT_EQ(lines_naming("kavri_get_combined_gaze_hid_track_box"), 1u) << log_text();

  // After this reconnect the device name is the only property offered for reading. The missing
  // track box gives the default again, and not an error for an unsupported property.
  prp_command_device_connect_response_t response = offering();
  set_list(response.property_gets, &response.property_get_count, {PRP_PROPERTY_ENUM_DEVICE_NAME});
  reconnect_offering(response);
  std::memset(&box, 0, sizeof box);
  ASSERT_EQ(kavri_get_combined_gaze_hid_track_box(device, &box), KAVRI_ERROR_NO_ERROR) << "property 15 not listed";
  EXPECT_EQ(std::memcmp(box.points, default_box, sizeof box.points), 0);
  EXPECT_EQ(kavri_get_combined_gaze_hid_track_box(nullptr, &box), KAVRI_ERROR_INVALID_PARAMETER);
}

// A property notification frame of the faults text, written word by word:
// the text is longer than the record's field.
std::vector<uint8_t> faults_frame(const std::string& text) {
  // Counts the terminator and rounds up to whole words: 600 characters need 601 bytes and become
  // 604.
  const uint32_t padded = static_cast<uint32_t>((text.size() + 1 + 3) / 4 * 4);
  const uint32_t variable = 4 + padded;
  // Covers what follows the first three words. For 600 characters this is 16 + 12 + 8 + 608 + 4 =
  // 648, and the frame is 12 bytes longer, 660. The third word is the exclusive or of the first
  // two, so a change to the layout has to keep the sum and both words in step.
  const uint32_t body = 16 + 12 + 8 + variable + 4;
  const uint32_t words[] = {0x5052504B, body, body ^ 0x5052504B, 12, 1, 2, 4, 8, 21, 4, 8, 4, variable};
  // The zero filling supplies the terminator, the padding and the last four bytes, so only the
  // words and the text itself are copied in.
  std::vector<uint8_t> frame(sizeof words + padded + 4, 0);
  std::memcpy(frame.data(), words, sizeof words);
  std::memcpy(frame.data() + sizeof words, text.data(), text.size());
  return frame;
}

// Collects what the eight callbacks deliver. They all get the address of one such object as their
// user pointer, so it must stay in place and outlive the subscriptions.
struct Seen {
  std::vector<kavri_face_id_state_t> states;
  std::vector<uint32_t> parameters;
  std::vector<kavri_field_of_use_t> fields;
  std::vector<kavri_timed_state_t> presence, light;
  std::vector<std::string> faults, warnings;
  int listener = 0;
};

// Subscribes to eight properties, lets the initial values pass, then sends one notification for
// each and checks what the callbacks received. The subscriptions stay active until the loop at the
// end removes them.
TEST_F(InternalProperties, SubscriptionsDeliverConvertedValues) {
  Seen seen;
  Seen* s = &seen;
  // The lambdas capture nothing so that they convert to plain function pointers, and they reach
  // their state through the user pointer. They copy the value during the call and do not keep the
  // pointer they were given.
  ASSERT_EQ(kavri_face_id_state_subscribe(
                device, [](auto* v, void* u) { static_cast<Seen*>(u)->states.push_back(*v); }, s),
            KAVRI_ERROR_NO_ERROR)
      << log_text();
  ASSERT_EQ(kavri_face_id_parameters_subscribe(
                device, [](auto* v, void* u) { static_cast<Seen*>(u)->parameters.push_back(v->value); }, s),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_field_of_use_subscribe(
                device, [](kavri_field_of_use_t v, void* u) { static_cast<Seen*>(u)->fields.push_back(v); }, s),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_presence_subscribe(
                device, [](auto* v, void* u) { static_cast<Seen*>(u)->presence.push_back(*v); }, s),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_faults_subscribe(
                device, [](const char* v, void* u) { static_cast<Seen*>(u)->faults.push_back(v); }, s),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_warnings_subscribe(
                device, [](const char* v, void* u) { static_cast<Seen*>(u)->warnings.push_back(v); }, s),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_ambient_light_level_subscribe(
                device, [](auto* v, void* u) { static_cast<Seen*>(u)->light.push_back(*v); }, s),
            KAVRI_ERROR_NO_ERROR);
  ASSERT_EQ(kavri_remote_camera_listener_subscribe(
                device, [](void* u) { ++static_cast<Seen*>(u)->listener; }, s),
            KAVRI_ERROR_NO_ERROR);
  // Deliver the initial values first, then forget them.
  ASSERT_TRUE(pump_until([&] { return seen.faults.size() == 1 && seen.light.size() == 1; })) << log_text();
  // Assigning an empty object keeps its address, which the subscriptions hold. From here on the
  // sizes count only the notifications sent below.
  seen = Seen{};

  prp_property_union_t state{}, parameters{}, field{}, presence{}, warnings{}, light{}, listener{};
  state.face_id_state = {5, 0xBEEF};
  parameters.face_id_parameters = 42;
  field.field_of_use = static_cast<prp_field_of_use_t>(3);
  presence.presence = {1000000, 2};
  std::strcpy(warnings.warnings.text, "hot");
  light.ambient_light_level = {2000000, 7};
  // The listener notification goes last because the wait below ends on it, when the ones sent
  // before it should have been delivered. The faults frame is built by hand since its 600
  // characters do not fit the record.
  send({peer.notification(PRP_PROPERTY_ENUM_FACE_ID_STATE, state),
        peer.notification(PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, parameters),
        peer.notification(PRP_PROPERTY_ENUM_FIELD_OF_USE, field),
        peer.notification(PRP_PROPERTY_ENUM_PRESENCE, presence), faults_frame(std::string(600, 'f')),
        peer.notification(PRP_PROPERTY_ENUM_WARNINGS, warnings),
        peer.notification(PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL, light),
        peer.notification(PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER, listener)});
  ASSERT_TRUE(pump_until([&] { return seen.listener == 1; })) << log_text();
  ASSERT_EQ(seen.states.size(), 1u);
  // The same mapping as in the getter: the device's 5 is delivered as 4.
  EXPECT_EQ(seen.states[0].status, 4);
  EXPECT_EQ(seen.states[0].parameters.value, 0xBEEFu);
  EXPECT_EQ(seen.parameters, std::vector<uint32_t>{42});
  EXPECT_EQ(seen.fields, std::vector<kavri_field_of_use_t>{KAVRI_FIELD_OF_USE_INTERACTIVE}) << "3 delivers 1";
  ASSERT_EQ(seen.presence.size(), 1u);
  // Time stamps are moved from the device's clock to the host's by adding the offset, for presence
  // and for light alike. The presence state 2 passes unchanged.
  EXPECT_EQ(seen.presence[0].system_time_stamp, 1000000 + offset());
  EXPECT_EQ(seen.presence[0].state, 2u);
  ASSERT_EQ(seen.faults.size(), 1u);
  // 600 characters are sent and 511 delivered: a long text is cut and still terminated, and the
  // notification is not dropped.
  EXPECT_EQ(seen.faults[0], std::string(511, 'f'));
  EXPECT_EQ(seen.warnings, std::vector<std::string>{"hot"});
  ASSERT_EQ(seen.light.size(), 1u);
  EXPECT_EQ(seen.light[0].system_time_stamp, 2000000 + offset());
  EXPECT_EQ(seen.light[0].state, 0u) << "7 is no level";

  // One subscription per property: a second one is refused although its callback and user pointer
  // differ from the first, and the refusal leaves one line.
  EXPECT_EQ(kavri_presence_subscribe(
                device, [](auto*, void*) {}, nullptr),
            KAVRI_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_EQ(lines_naming("kavri_presence_subscribe"), 1u) << log_text();
  for (auto unsubscribe :
       {kavri_face_id_state_unsubscribe, kavri_face_id_parameters_unsubscribe, kavri_field_of_use_unsubscribe,
        kavri_presence_unsubscribe, kavri_faults_unsubscribe, kavri_warnings_unsubscribe,
        kavri_ambient_light_level_unsubscribe, kavri_remote_camera_listener_unsubscribe}) {
    // The first call must really remove the subscription, since the second one reports that there
    // is none.
    EXPECT_EQ(unsubscribe(device), KAVRI_ERROR_NO_ERROR);
    EXPECT_EQ(unsubscribe(device), KAVRI_ERROR_NOT_SUBSCRIBED);
  }
}

// User data of the enumeration callback. It carries the device so that the callback can try a call
// on it, and keeps the results for checking after the enumeration has returned.
struct Cameras {
  kavri_device_t* device;
  std::vector<kavri_remote_camera_t> cameras;
  std::vector<kavri_error_t> nested;
};

TEST_F(InternalProperties, RemoteCamerasArriveInTheDevicesOrder) {
  std::vector<prp_enumerable_property_union_t> elements(3);
  for (size_t i = 0; i < elements.size(); ++i) {
    prp_enumerable_remote_camera_t& camera = elements[i].remote_camera;
    // The identifiers fall from 0x3000000000 to 0x1000000000, so sorting them would change the
    // order. Their low 32 bits are zero, so a cut to 32 bits would make them all 0.
    camera.id = 0x1000000000ull * (3 - i);
    // Name and path each have a repeated character of their own, 63 and 259 times. The elements
    // start zeroed, so the byte after the run ends the string, and these lengths must arrive
    // uncut.
    std::memset(camera.name, 'a' + static_cast<char>(i), 63);
    std::memset(camera.device_path, '0' + static_cast<char>(i), 259);
    camera.flag = i == 1;
  }
  ASSERT_TRUE(peer.set_enumeration(PRP_PROPERTY_ENUM_REMOTE_CAMERA, elements));
  Cameras seen{device, {}, {}};
  ASSERT_EQ(kavri_remote_cameras_enumerate(
                device,
                [](const kavri_remote_camera_t* camera, void* user) {
                  auto* s = static_cast<Cameras*>(user);
                  s->cameras.push_back(*camera);
                  // A device call from inside the callback is refused with an error of its own. It
                  // is recorded for each camera, three times in all.
                  s->nested.push_back(kavri_pause_device(s->device));
                },
                &seen),
            KAVRI_ERROR_NO_ERROR)
      << log_text();
  ASSERT_EQ(seen.cameras.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen.cameras[i].id, 0x1000000000ull * (3 - i));
    EXPECT_EQ(std::string(seen.cameras[i].name), std::string(63, 'a' + static_cast<char>(i)));
    EXPECT_EQ(std::string(seen.cameras[i].device_path), std::string(259, '0' + static_cast<char>(i)));
    EXPECT_EQ(seen.cameras[i].flag, i == 1 ? 1 : 0);
  }
  EXPECT_EQ(seen.nested, std::vector<kavri_error_t>(3, KAVRI_ERROR_CALLBACK_IN_PROGRESS));

  capture.clear();
  EXPECT_EQ(kavri_remote_cameras_enumerate(device, nullptr, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(capture.lines().size(), 1u) << "the refusal leaves only its line";
  EXPECT_EQ(lines_naming(enumeration_named("kavri_remote_cameras_enumerate")), 1u);
  // The offering now names a different property as enumerable. The call is refused on that list
  // alone, without asking the device, as the request count of 0 shows.
  prp_command_device_connect_response_t response = offering();
  set_list(response.property_enumerations, &response.property_enumeration_count,
           {PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY});
  reconnect_offering(response);
  EXPECT_EQ(kavri_remote_cameras_enumerate(
                device, [](auto*, void*) {}, nullptr),
            KAVRI_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(request_count(), 0u);
}

}  // namespace
