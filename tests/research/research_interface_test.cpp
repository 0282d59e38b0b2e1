// The research interface and the library's lifecycle against the PRP service
// peer: every entry point's checks as one table, getting and finding
// trackers, the wrapped gaze streams, every stream reaching the application,
// and termination while streams run.
#include <time.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kavri/kavri_orv_calibration.h"
#include "kavri/kavri_orv_firmware.h"
#include "kavri/kavri_orv_settings.h"
#include "kavri/kavri_research.h"
#include "research/kavri_time.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

// A second callback of the same record type, to tell two subscriptions apart.
template <typename Record>
void other_callback(Record* record, void* self) {
  // Forwards to the ordinary recording callback, so records from either subscription land in the
  // same Records object passed as self. Only the function's address differs, and that address is
  // what a subscription is told apart by.
  Records<Record>::callback(record, self);
}

// Builds one encoded gaze frame for the peer to send. Both eyes get the same valid sample in the
// loop, then the left pupil is changed, so a mix-up of the eyes shows in the received data: 4.5 is
// expected on the left and 3.5 on the right. Fields not set here stay zero from the value
// initialisation.
std::vector<uint8_t> advanced_gaze(const PrpServicePeer& peer, int64_t device_time) {
  prp_stream_union_t record{};
  record.advanced_gaze.timestamp = device_time;
  for (prp_advanced_gaze_eye_t* eye : {&record.advanced_gaze.left, &record.advanced_gaze.right}) {
    eye->gaze_point_validity = 1;
    eye->gaze_point_on_display[0] = 0.25f;
    eye->gaze_point[2] = 600;
    eye->pupil_validity = 1;
    eye->pupil_diameter = 3.5f;
    eye->gaze_origin_validity = 1;
    eye->gaze_origin[1] = 20;
    eye->position_in_track_box_validity = 1;
    eye->position_in_track_box[0] = 0.5f;
  }
  // Must come after the loop, which writes 3.5 to both eyes and would overwrite it.
  record.advanced_gaze.left.pupil_diameter = 4.5f;
  return peer.stream_package(PRP_STREAM_ENUM_ADVANCED_GAZE, record);
}

// Every test starts in an initialised session and may end it, or end it and start another;
// TearDown copes with either state. The peer is a member, so it is destroyed only after TearDown
// has terminated the library, and a tracker connected to it does not lose its device before then.
class ResearchInterface : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no test runs without a
  // session.
  void SetUp() override { ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK); }
  void TearDown() override {
    // Some tests finish with the library already terminated, where another terminate gives
    // NOT_INITIALIZED. The flag keeps that from being reported as a failure.
    if (kavri_orv_initialized) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
    // Done in either state, since logging does not depend on a session. A logger left behind by a
    // test that stopped halfway would make the next test's subscribe fail with INVALID_OPERATION.
    kavri_orv_logging_unsubscribe();
  }
  // A peer whose device offers gaze data (the guide derived from it) and eye
  // openness; the full library's device engine has no external signal.
  KavriResearchEyeTracker* connect_peer() { return connect(peer); }
  // Static and given its peer, so that the termination test can connect a peer of its own for each
  // cycle. Returns null when the peer cannot start or the library gives no tracker; callers assert
  // on the result before using it.
  static KavriResearchEyeTracker* connect(PrpServicePeer& peer) {
    prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
    // A serial number different from the default response's makes the identity tests prove that
    // the value came from this peer's answer. The model and firmware version are left at their
    // defaults, which the tests compare against.
    std::snprintf(device.device_info.serial_number, sizeof device.device_info.serial_number, "RESEARCH1");
    // The full library derives the guide from gaze; the lean one reads its own.
    if constexpr (!kavri::flavor::lean) device.compound_stream_count = 0;
    // Appends to whatever streams the default response already lists: each one is written at the
    // current count, which then grows by one.
    for (prp_stream_enum_t stream : {PRP_STREAM_ENUM_ADVANCED_GAZE, PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS})
      device.streams[device.stream_count++] = stream;
    // The response has to be in place and the peer running before the library is asked for the
    // tracker, because the connection is made, and the identity read, inside that call.
    if (!peer.set_connect_response(device) || !peer.start()) return nullptr;
    KavriResearchEyeTracker* tracker = nullptr;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros can only be used in functions
    // returning void. On failure the tracker is still returned, null unless the library set it.
    EXPECT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
    return tracker;
  }
  // Waits until the peer has received a start request for this stream. Tests call it between
  // subscribing and sending, since a subscribe call returning does not mean that the device has
  // been asked for the stream yet.
  bool started(prp_stream_enum_t stream) {
    // The events handed to the predicate are ignored; each run looks through the peer's full list
    // of requests again, so a start that arrived before the wait began is found too.
    return peer.wait_for([&](const std::vector<PrpPeerEvent>&) {
      auto message = std::make_unique<prp_message_t>();
      // The order of the conditions matters: the payload is read as a stream start only when the
      // request is of that kind and has decoded. The one message buffer is reused for each event.
      for (const PrpPeerEvent& event : peer.requests())
        if (event.request_kind == PRP_COMMAND_ENUM_STREAM_START && event.decode(message.get()) &&
            message->payload.command_request.stream_start == stream)
          return true;
      return false;
    });
  }
  // Takes the frames by value so that callers can pass a braced list of freshly built frames,
  // which are then moved on without another copy.
  void send(std::vector<std::vector<uint8_t>> frames) { send_as_built(peer, std::move(frames)); }
  // Calls one of the text getters and returns its result as a std::string. A failed call or a null
  // string becomes "<failed>", so the comparison in the test fails with a readable value instead
  // of constructing a string from null.
  static std::string text(int (*getter)(KavriResearchEyeTracker*, char**), KavriResearchEyeTracker* tracker) {
    char* value = nullptr;
    if (getter(tracker, &value) != KAVRI_ORV_STATUS_OK || !value) return "<failed>";
    std::string copy = value;
    // The string belongs to the caller and goes back through the library's own free function,
    // after the copy has been taken.
    kavri_research_free_string(value);
    return copy;
  }

  PrpServicePeer peer;
};

// Does nothing: the logging checks need only a valid, non-null function to subscribe.
void any_logger(int64_t, int, int, const char*) {}

// Every entry point that takes a tracker: its call with the pointer it
// checks beyond the tracker (ignored where it checks none), and whether it
// checks its pointers before the initialised flag (the research text
// getters, before they call the orv getter).
struct EntryPoint {
  const char* name;
  int (*call)(KavriOrvEyeTracker* tracker, void* pointer);
  // Decides the status expected for a null tracker while the library is not initialised:
  // INVALID_PARAMETER when true, NOT_INITIALIZED otherwise.
  bool pointers_first = false;
  // When false, the test makes no call with a null pointer for this entry. Both flags are set by
  // position, so a row that clears this one has to spell out pointers_first as well: "false,
  // false".
  bool checks_pointer = true;
};

// Turns the table's void pointer into a callback type. Converting an object pointer to a function
// pointer needs reinterpret_cast and relies on the platform supporting it, as POSIX systems do. In
// this table the result may be the address of a character buffer, so it must never be called; null
// stays null.
template <typename Callback>
Callback as(void* pointer) {
  return reinterpret_cast<Callback>(pointer);
}

// Declared without a body because it is used only inside decltype, where nothing is evaluated.
// Passing it an entry point deduces the type of that function's second parameter. The noexcept is
// part of the parameter's type, so a function not declared noexcept does not match.
template <typename Pointer>
Pointer second_argument(int (*)(KavriOrvEyeTracker*, Pointer) noexcept);

// An entry point whose only argument beyond the tracker is the pointer it checks.
template <auto function>
int with_pointer(KavriOrvEyeTracker* tracker, void* pointer) {
  // A static_cast from void* works for object pointers only. Entry points that take a callback
  // therefore have their own lambda with as<>, and so do those with further arguments.
  return function(tracker, static_cast<decltype(second_argument(function))>(pointer));
}

// The lambdas capture nothing and so convert to the plain function pointer in EntryPoint. Both
// result builders walk this table in the same order, which is what lets their vectors be compared
// whole. A new entry point that takes a tracker needs only a row here to get the checks with no
// session, an unknown handle, a null tracker and an ended session's handle.
const EntryPoint kEntryPoints[] = {
    {"subscribe_to_gaze_data",
     [](KavriOrvEyeTracker* t, void* p) { return kavri_orv_subscribe_to_gaze_data(t, as<KavriOrvGazeDataCallback>(p), nullptr); }},
    {"subscribe_to_gaze_data_full",
     [](KavriOrvEyeTracker* t, void* p) {
       // The last two arguments are null in every call, so the callback is the only pointer this
       // row varies.
       return kavri_orv_subscribe_to_gaze_data_full(t, as<KavriOrvGazeDataCallback>(p), nullptr, nullptr);
     }},
    {"unsubscribe_from_gaze_data",
     [](KavriOrvEyeTracker* t, void* p) { return kavri_orv_unsubscribe_from_gaze_data(t, as<KavriOrvGazeDataCallback>(p)); }},
    {"subscribe_to_user_position_guide",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_subscribe_to_user_position_guide(t, as<KavriOrvUserPositionGuideCallback>(p), nullptr);
     }},
    {"subscribe_to_user_position_guide_full",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_subscribe_to_user_position_guide_full(t, as<KavriOrvUserPositionGuideCallback>(p), nullptr,
                                                              nullptr);
     }},
    {"unsubscribe_from_user_position_guide",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_unsubscribe_from_user_position_guide(t, as<KavriOrvUserPositionGuideCallback>(p));
     }},
#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX  // head-mounted gaze: the full library's
    {"subscribe_to_hmd_gaze_data",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_subscribe_to_hmd_gaze_data(t, as<KavriOrvHMDGazeDataCallback>(p), nullptr);
     }},
    {"subscribe_to_hmd_gaze_data_full",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_subscribe_to_hmd_gaze_data_full(t, as<KavriOrvHMDGazeDataCallback>(p), nullptr, nullptr);
     }},
    {"unsubscribe_from_hmd_gaze_data",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_unsubscribe_from_hmd_gaze_data(t, as<KavriOrvHMDGazeDataCallback>(p));
     }},
#endif
    {"subscribe_to_external_signal_data",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_subscribe_to_external_signal_data(t, as<KavriOrvExternalSignalDataCallback>(p), nullptr);
     }},
    {"unsubscribe_from_external_signal_data",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_unsubscribe_from_external_signal_data(t, as<KavriOrvExternalSignalDataCallback>(p));
     }},
    {"subscribe_to_time_synchronization_data",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_subscribe_to_time_synchronization_data(t, as<KavriOrvTimeSynchronizationDataCallback>(p),
                                                               nullptr);
     }},
    {"unsubscribe_from_time_synchronization_data",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_unsubscribe_from_time_synchronization_data(t, as<KavriOrvTimeSynchronizationDataCallback>(p));
     }},
    {"subscribe_to_eye_openness",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_subscribe_to_eye_openness(t, as<KavriOrvEyeOpennessDataCallback>(p), nullptr);
     }},
    {"unsubscribe_from_eye_openness",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_unsubscribe_from_eye_openness(t, as<KavriOrvEyeOpennessDataCallback>(p));
     }},
    {"subscribe_to_notifications",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_subscribe_to_notifications(t, as<KavriOrvNotificationCallback>(p), nullptr);
     }},
    {"unsubscribe_from_notifications",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_unsubscribe_from_notifications(t, as<KavriOrvNotificationCallback>(p));
     }},
    {"subscribe_to_stream_errors",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_subscribe_to_stream_errors(t, as<KavriOrvStreamErrorCallback>(p), nullptr);
     }},
    {"unsubscribe_from_stream_errors",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_unsubscribe_from_stream_errors(t, as<KavriOrvStreamErrorCallback>(p));
     }},
    {"get_diagnostics_package",
     [](KavriOrvEyeTracker* t, void* p) {
       // The pointer passed is really the test's character buffer. The cast is harmless only as
       // long as the call is refused before it writes a result, which holds for the handles the
       // table is run with.
       return kavri_orv_get_diagnostics_package(t, static_cast<KavriOrvDiagnosticsPackage*>(p));
     }},
    {"research_get_diagnostics_package",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_research_get_diagnostics_package(t, static_cast<KavriOrvDiagnosticsPackage*>(p));
     }},
    {"report_stream_error",
     [](KavriOrvEyeTracker* t, void* p) { return kavri_orv_report_stream_error(t, static_cast<const char*>(p)); }},
    {"get_property", [](KavriOrvEyeTracker* t, void* p) { return kavri_orv_get_property(t, 0, static_cast<char*>(p)); }},
    {"get_capabilities",
     [](KavriOrvEyeTracker* t, void* p) { return kavri_orv_get_capabilities(t, static_cast<int*>(p)); }},
    {"research_get_capabilities",
     [](KavriOrvEyeTracker* t, void* p) { return kavri_research_get_capabilities(t, static_cast<int*>(p)); }},
    {"research_get_serial_number",
     [](KavriOrvEyeTracker* t, void* p) { return kavri_research_get_serial_number(t, static_cast<char**>(p)); },
     true},
    {"research_subscribe_to_gaze_data",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_research_subscribe_to_gaze_data(t, as<KavriResearchGazeDataCallback>(p), nullptr);
     }},
    {"research_subscribe_to_user_position_guide",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_research_subscribe_to_user_position_guide(t, as<KavriResearchUserPositionGuideCallback>(p),
                                                              nullptr);
     }},
#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX
    {"research_subscribe_to_hmd_gaze_data",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_research_subscribe_to_hmd_gaze_data(t, as<KavriResearchHMDGazeDataCallback>(p), nullptr);
     }},
#endif
    // Settings, calibration, display area and firmware.
    {"get_all_gaze_output_frequencies",
     [](KavriOrvEyeTracker* t, void* p) {
       // The array is null with a capacity of 0 throughout; the pointer under test is the one that
       // receives the count. The rows for tracking modes, calibration points and calibration data
       // follow the same pattern.
       return kavri_orv_get_all_gaze_output_frequencies(t, nullptr, 0, static_cast<int*>(p));
     }},
    {"get_gaze_output_frequency", with_pointer<kavri_orv_get_gaze_output_frequency>},
    {"set_gaze_output_frequency", [](KavriOrvEyeTracker* t, void*) { return kavri_orv_set_gaze_output_frequency(t, 60); },
     false, false},
    {"get_all_eye_tracking_modes",
     [](KavriOrvEyeTracker* t, void* p) { return kavri_orv_get_all_eye_tracking_modes(t, nullptr, 0, static_cast<int*>(p)); }},
    {"get_eye_tracking_mode", with_pointer<kavri_orv_get_eye_tracking_mode>},
    {"set_eye_tracking_mode", with_pointer<kavri_orv_set_eye_tracking_mode>, false, false},
    {"set_device_name", with_pointer<kavri_orv_set_device_name>},
    {"get_state_string",
     [](KavriOrvEyeTracker* t, void* p) { return kavri_orv_get_state_string(t, 0, static_cast<char*>(p)); }},
    {"get_geometry_mounting", with_pointer<kavri_orv_get_geometry_mounting>},
    {"enter_calibration_mode",
     [](KavriOrvEyeTracker* t, void*) { return kavri_orv_calibration_enter_calibration_mode(t); }, false, false},
    {"leave_calibration_mode",
     [](KavriOrvEyeTracker* t, void*) { return kavri_orv_calibration_leave_calibration_mode(t); }, false, false},
    {"screen_based_calibration_collect_data",
     [](KavriOrvEyeTracker* t, void*) { return kavri_orv_screen_based_calibration_collect_data(t, 0.5f, 0.5f); },
     false, false},
    {"screen_based_calibration_discard_data",
     [](KavriOrvEyeTracker* t, void*) { return kavri_orv_screen_based_calibration_discard_data(t, 0.5f, 0.5f); },
     false, false},
    {"screen_based_monocular_calibration_collect_data",
     [](KavriOrvEyeTracker* t, void* p) {
       // The pointer is passed on, but the row is marked as not checking it, so nothing is
       // asserted about a null one. The monocular compute_and_apply row is treated the same way.
       return kavri_orv_screen_based_monocular_calibration_collect_data(t, 0.5f, 0.5f, KAVRI_ENABLED_EYE_LEFT,
                                                                        static_cast<kavri_enabled_eye_t*>(p));
     },
     false, false},
    {"screen_based_monocular_calibration_discard_data",
     [](KavriOrvEyeTracker* t, void*) {
       return kavri_orv_screen_based_monocular_calibration_discard_data(t, 0.5f, 0.5f, KAVRI_ENABLED_EYE_LEFT);
     },
     false, false},
    {"calibration_compute_and_apply",
     [](KavriOrvEyeTracker* t, void*) { return kavri_orv_calibration_compute_and_apply(t); }, false, false},
    {"monocular_calibration_compute_and_apply", with_pointer<kavri_orv_monocular_calibration_compute_and_apply>,
     false, false},
    {"get_calibration_points",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_screen_based_calibration_get_calibration_points(t, nullptr, 0, static_cast<size_t*>(p));
     }},
    {"retrieve_calibration_data",
     [](KavriOrvEyeTracker* t, void* p) {
       return kavri_orv_retrieve_calibration_data(t, nullptr, 0, static_cast<size_t*>(p));
     }},
    {"apply_calibration_data", [](KavriOrvEyeTracker* t, void* p) { return kavri_orv_apply_calibration_data(t, p, 4); }},
    {"get_display_area_coordinates", with_pointer<kavri_orv_get_display_area_coordinates>},
    {"set_display_area_coordinates", with_pointer<kavri_orv_set_display_area_coordinates>},
    {"get_display_area", with_pointer<kavri_orv_get_display_area>},
#if KAVRI_ORV_GAZE_ORIGIN_IN_TRACK_BOX
    {"get_track_box", with_pointer<kavri_orv_get_track_box>},
    {"get_hmd_lens_configuration", with_pointer<kavri_orv_get_hmd_lens_configuration>},
    {"set_hmd_lens_configuration", with_pointer<kavri_orv_set_hmd_lens_configuration>},
    {"hmd_based_calibration_collect_data",
     [](KavriOrvEyeTracker* t, void*) { return kavri_orv_hmd_based_calibration_collect_data(t, 0, 0, 0.5f); }, false,
     false},
#endif
    {"upgrade_firmware", [](KavriOrvEyeTracker* t, void* p) { return kavri_orv_upgrade_firmware(t, p, p); }},
    {"check_firmware_package_compatibility",
     [](KavriOrvEyeTracker* t, void* p) {
       // One pointer fills three parameters. The null call therefore passes null for all three at
       // once and shows that the set is refused, not which of them was noticed.
       return kavri_orv_check_firmware_package_compatibility(t, p, p, static_cast<KavriOrvFirmwareCompatibility*>(p));
     }},
};

// What every entry point of the table gives for the tracker and pointer,
// named: "<entry point> <status>".
std::vector<std::string> every_entry_point_on(KavriOrvEyeTracker* tracker, void* pointer) {
  // Results are text rather than bare numbers so that a mismatch between two vectors names the
  // entry point. With status 16, for example, the first element is "subscribe_to_gaze_data 16".
  std::vector<std::string> results;
  for (const EntryPoint& entry : kEntryPoints)
    results.push_back(std::string(entry.name) + " " + std::to_string(entry.call(tracker, pointer)));
  return results;
}

// The expected side of the comparison: the same names in the same order and the same format as
// every_entry_point_on, with one status for all. A change to the text in one must be made in the
// other.
std::vector<std::string> every_entry_point_gives(int status) {
  std::vector<std::string> results;
  for (const EntryPoint& entry : kEntryPoints) results.push_back(std::string(entry.name) + " " + std::to_string(status));
  return results;
}

// Runs the whole table without a session and then with one, and after that checks the calls that
// take no tracker in both states. The order of the checks is what is pinned down: without a
// session the missing initialisation normally wins over a bad argument, and with one a bad
// argument or an unknown handle gives INVALID_PARAMETER.
TEST_F(ResearchInterface, EveryEntryPointTestsTheFlagItsPointersAndTheTracker) {
  // Never reached through: each call stops at its checks, and no check reads
  // through a handle that names no tracker of the library.
  auto* const some_tracker = reinterpret_cast<KavriOrvEyeTracker*>(alignof(std::max_align_t));
  // Serves as input text for calls that read a string and as a non-null address for the rest.
  char buffer[KAVRI_ORV_PROPERTY_SIZE] = "m";
  void* const some_pointer = buffer;
  // Ends the session that SetUp began, so that the first half runs against an uninitialised
  // library.
  ASSERT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(every_entry_point_on(some_tracker, some_pointer), every_entry_point_gives(KAVRI_ORV_STATUS_NOT_INITIALIZED));
  for (const EntryPoint& entry : kEntryPoints) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.call(nullptr, some_pointer), entry.pointers_first ? KAVRI_ORV_STATUS_INVALID_PARAMETER
                                                                      : KAVRI_ORV_STATUS_NOT_INITIALIZED);
  }
  ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
  // Here the pointer is good and the handle is non-null, so the refusal can only come from the
  // library not recognising the tracker.
  EXPECT_EQ(every_entry_point_on(some_tracker, some_pointer), every_entry_point_gives(KAVRI_ORV_STATUS_INVALID_PARAMETER));
  for (const EntryPoint& entry : kEntryPoints) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.call(nullptr, some_pointer), KAVRI_ORV_STATUS_INVALID_PARAMETER);
    if (entry.checks_pointer) {
      EXPECT_EQ(entry.call(some_tracker, nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
    }
  }
  EXPECT_EQ(kavri_orv_get_property(some_tracker, 6, buffer), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_orv_get_property(some_tracker, -1, buffer), KAVRI_ORV_STATUS_INVALID_PARAMETER);

  // The process-wide calls.
  int64_t stamp = 0;
  KavriOrvSdkVersion version{};
  size_t count = 0;
  // Starts out non-null, so that finding null after the failed calls below shows that they cleared
  // the output and did not just leave it alone.
  KavriResearchEyeTracker* tracker = some_tracker;
  KavriResearchEyeTrackers* trackers = nullptr;
  EXPECT_EQ(kavri_research_get_system_time_stamp(nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_research_get_sdk_version(nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_orv_get_ve_api_version(nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_orv_find_all_eyetrackers(nullptr, 0, nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_research_find_all_eyetrackers(nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_research_get_eyetracker(nullptr, &tracker), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_research_get_eyetracker("kavri-prp://x", nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_research_logging_subscribe(nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  // Nothing remains of this address once its trailing slashes are removed. That is reported as a
  // fatal error, unlike a null address, which is an invalid parameter.
  EXPECT_EQ(kavri_research_get_eyetracker("///", &tracker), KAVRI_ORV_STATUS_FATAL_ERROR) << "an empty address";
  EXPECT_EQ(tracker, nullptr);
  // The host clock is CLOCK_MONOTONIC in microseconds: an application's own
  // readings bracket it.
  const auto monotonic_us = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened to 64 bits before the multiplication, and the nanoseconds are cut down
    // to whole microseconds: 5 s and 1,234,567 ns give 5,001,234.
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
  };
  const int64_t before = monotonic_us();
  EXPECT_EQ(kavri_research_get_system_time_stamp(&stamp), KAVRI_ORV_STATUS_OK);
  const int64_t after = monotonic_us();
  // Both bounds are inclusive, because the three readings can fall within the same microsecond.
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  ASSERT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  // A second terminate is refused: the session is already over, and there is no count of
  // initialisations to run down.
  EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_NOT_INITIALIZED);
  KavriOrvApiVersion api{};
  EXPECT_EQ(kavri_research_get_system_time_stamp(&stamp), KAVRI_ORV_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(kavri_orv_get_ve_api_version(&api), KAVRI_ORV_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(kavri_orv_find_all_eyetrackers(nullptr, 0, &count), KAVRI_ORV_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(kavri_research_find_all_eyetrackers(&trackers), KAVRI_ORV_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(trackers, nullptr);
  EXPECT_EQ(kavri_research_get_eyetracker("kavri-prp://x", &tracker), KAVRI_ORV_STATUS_NOT_INITIALIZED);
  // Versions and logging work in any state.
  EXPECT_EQ(kavri_research_get_sdk_version(&version), KAVRI_ORV_STATUS_OK);
  // The two flavours of the library report different versions. The structs are compared as a
  // whole, and the message prints the parts separately so that a mismatch can be read.
  const KavriOrvSdkVersion expected = kavri::flavor::lean ? KavriOrvSdkVersion{2, 1, 0, 1} : KavriOrvSdkVersion{1, 11, 0, 1};
  EXPECT_EQ(std::memcmp(&version, &expected, sizeof version), 0)
      << version.major << "." << version.minor << "." << version.revision << "." << version.build;
  EXPECT_EQ(kavri_research_logging_subscribe(any_logger), KAVRI_ORV_STATUS_OK);
  // A second subscription is refused even with the same function, unlike the gaze subscriptions,
  // where a repeat succeeds. All of this happens after the terminate, and the test leaves the
  // library that way.
  EXPECT_EQ(kavri_research_logging_subscribe(any_logger), KAVRI_ORV_STATUS_INVALID_OPERATION);
  EXPECT_EQ(kavri_research_logging_unsubscribe(), KAVRI_ORV_STATUS_OK);
}

TEST_F(ResearchInterface, GetsATrackerByAddressWithItsIdentity) {
  KavriResearchEyeTracker* tracker = connect_peer();
  ASSERT_NE(tracker, nullptr) << peer.error();
  // connect() changed only the serial number and the streams of this response, so a fresh default
  // still holds the model and firmware version the peer sent.
  const prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
  EXPECT_EQ(text(kavri_research_get_address, tracker), peer.url());
  EXPECT_EQ(text(kavri_research_get_serial_number, tracker), "RESEARCH1");
  EXPECT_EQ(text(kavri_research_get_model, tracker), device.device_info.model);
  EXPECT_EQ(text(kavri_research_get_firmware_version, tracker), device.device_info.firmware_version);
  int capabilities = 0;
  EXPECT_EQ(kavri_research_get_capabilities(tracker, &capabilities), KAVRI_ORV_STATUS_OK);
  EXPECT_NE(capabilities, 0) << "read from the device at connection";
  KavriOrvApiVersion api{};
  EXPECT_EQ(kavri_orv_get_ve_api_version(&api), KAVRI_ORV_STATUS_OK);

  // The same address gives the same tracker; a dead one 204 after its two
  // attempts, with NULL.
  KavriResearchEyeTracker* again = nullptr;
  EXPECT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &again), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(again, tracker);
  // The temporary peer is never started and is gone at the end of this statement. Only its id is
  // kept, which gives a well-formed address that nobody answers.
  const std::string dead = "kavri-prp://" + PrpServicePeer().id();
  // Set to a real tracker first, so that the null seen after the failure must have been written by
  // the call.
  KavriResearchEyeTracker* none = tracker;
  const uint64_t before = get_time_ms();
  EXPECT_EQ(kavri_research_get_eyetracker(dead.c_str(), &none), KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  EXPECT_EQ(none, nullptr);
  // Only a lower bound is checked: a loaded machine may take longer, but two attempts with a 200
  // ms pause cannot finish sooner.
  EXPECT_GE(get_time_ms() - before, 200u) << "two attempts 200 ms apart";
  // Asked again, the failed tracker tries again.
  EXPECT_EQ(kavri_research_get_eyetracker(dead.c_str(), &none), KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);

  // Addresses the library does not serve: the full library takes them for
  // legacy trackers that cannot be reached, the lean one refuses them.
  const int unserved = kavri::flavor::lean ? KAVRI_ORV_STATUS_VE_INTERNAL : KAVRI_ORV_STATUS_VE_CONNECTION_FAILED;
  for (const std::string& address : {"kavri-vlp://" + PrpServicePeer().id(), std::string("no address at all")}) {
    SCOPED_TRACE(address);
    // The previous round left this null, so it has to be made non-null again for the check below
    // to mean anything.
    none = tracker;
    EXPECT_EQ(kavri_research_get_eyetracker(address.c_str(), &none), unserved);
    EXPECT_EQ(none, nullptr);
  }
}

// A tracker handle kept past termination names freed memory: every call on
// it is refused by looking it up, never read through (AddressSanitizer
// reports a read), with 16 until the library is initialised again and 10
// from then on.
TEST_F(ResearchInterface, AHandleOfAnEndedSessionIsRefusedWithoutBeingRead) {
  KavriResearchEyeTracker* old = connect_peer();
  ASSERT_NE(old, nullptr) << peer.error();
  // Shows that the handle worked in its own session, so the refusals that follow come from the
  // termination and not from a tracker that was never usable.
  ASSERT_EQ(text(kavri_research_get_serial_number, old), "RESEARCH1");
  ASSERT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  char buffer[KAVRI_ORV_PROPERTY_SIZE] = "m";
  EXPECT_EQ(every_entry_point_on(old, buffer), every_entry_point_gives(KAVRI_ORV_STATUS_NOT_INITIALIZED));
  // Nothing for the new session to find: a tracker made now could take the
  // old one's memory, and its handle would be a tracker again.
  peer.stop();
  ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
  // The library is initialised again, so the flag no longer stops these calls; the lookup of the
  // handle does.
  EXPECT_EQ(every_entry_point_on(old, buffer), every_entry_point_gives(KAVRI_ORV_STATUS_INVALID_PARAMETER));
}

// An address a tracker cannot keep whole (256 bytes or more once its trailing
// '/' are removed) is refused at both entries with 10: no tracker, no thread,
// no connection attempt. The longest one a tracker keeps is its tracker's on
// every call, with or without trailing '/'.
TEST_F(ResearchInterface, AnAddressATrackerCannotKeepWholeIsRefusedAndTheLongestKeptIsFoundAgain) {
  // A well-formed address with nobody behind it, to be padded to the wanted length. The calls can
  // then be told apart by their status without any device being involved.
  const std::string unreachable = "kavri-prp://" + PrpServicePeer().id();
  const auto of_length = [&](size_t length) {
    std::string address = unreachable;
    // Pads with 'x' up to the exact length. The length must be greater than that of the unpadded
    // address, or the resize would cut it short instead.
    address.resize(length, 'x');
    return address;
  };
  using GetEyetracker = int (*)(const char*, KavriOrvEyeTracker**);
  // Both functions fit one pointer type, since the research and orv tracker names stand for the
  // same type. Every address below is tried through each.
  const GetEyetracker entries[] = {kavri_research_get_eyetracker, kavri_orv_get_eyetracker};

  const std::string longest = of_length(255);
  KavriResearchEyeTracker* tracker = nullptr;
  // The first call makes the tracker, and its status becomes the reference for the repeats, which
  // must give the same one. The test only requires that it is neither success nor the refusal used
  // for overlong addresses.
  const int unreachable_status = kavri_research_get_eyetracker(longest.c_str(), &tracker);
  EXPECT_NE(unreachable_status, KAVRI_ORV_STATUS_INVALID_PARAMETER) << "tried as any address is";
  EXPECT_NE(unreachable_status, KAVRI_ORV_STATUS_OK);
  // Taken after the tracker exists, so its own threads are part of the baseline and any further
  // tracker would show as an increase.
  const int threads = settled_thread_count();
  // These are 255, 256 and 257 characters long as passed, but all come to 255 once the slashes are
  // removed. They must be accepted, which shows that the limit applies to the shortened address.
  for (const std::string& address : {longest, longest + "/", longest + "//"}) {
    for (GetEyetracker get : entries) {
      // The variable's own address serves as a non-null filler that is never followed; the call
      // has to replace it with null.
      tracker = reinterpret_cast<KavriResearchEyeTracker*>(&tracker);
      EXPECT_EQ(get(address.c_str(), &tracker), unreachable_status) << address.size();
      EXPECT_EQ(tracker, nullptr);
    }
  }
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads; })) << "found again, not made anew";

  // 256 is the first length refused, 257 the one after it, and 64 KiB lies far beyond any buffer
  // sized for the limit.
  for (const size_t length : {size_t{256}, size_t{257}, size_t{64 * 1024}}) {
    SCOPED_TRACE(length);
    const std::string address = of_length(length);
    // Five rounds through two entries make ten calls for each length. A thread left behind by each
    // refusal would add up to thirty over the three lengths, well clear of the baseline.
    for (int call = 0; call < 5; ++call) {
      for (GetEyetracker get : entries) {
        tracker = reinterpret_cast<KavriResearchEyeTracker*>(&tracker);
        EXPECT_EQ(get(address.c_str(), &tracker), KAVRI_ORV_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(tracker, nullptr);
      }
    }
  }
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads; }))
      << thread_count() << " threads, " << threads << " before";
}

TEST_F(ResearchInterface, FindAllWaitsTwoSecondsAfterInitialisationAndListsConnectedTrackers) {
  // The session from SetUp began at a time this test does not know. Starting a new one puts the
  // clock reading just before the initialisation whose two seconds are measured.
  ASSERT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  const uint64_t start = get_time_ms();
  ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
  KavriResearchEyeTrackers* trackers = nullptr;
  ASSERT_EQ(kavri_research_find_all_eyetrackers(&trackers), KAVRI_ORV_STATUS_OK);
  EXPECT_GE(get_time_ms() - start, 2000u);
  ASSERT_NE(trackers, nullptr);
  // Finding nothing is still a success: a list object comes back with a count of 0 and a null
  // array, and it has to be freed like any other.
  EXPECT_EQ(trackers->count, 0u);
  EXPECT_EQ(trackers->eyetrackers, nullptr);
  kavri_research_free_eyetrackers(trackers);

  KavriResearchEyeTracker* tracker = connect_peer();
  ASSERT_NE(tracker, nullptr);
  const std::string dead = "kavri-prp://" + PrpServicePeer().id();
  KavriResearchEyeTracker* none = nullptr;
  // Leaves a tracker in the library that has failed to connect, so the next search has one to
  // leave out as well as one to list.
  EXPECT_EQ(kavri_research_get_eyetracker(dead.c_str(), &none), KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  ASSERT_EQ(kavri_research_find_all_eyetrackers(&trackers), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(trackers->count, 1u) << "the failed tracker is not listed";
  EXPECT_EQ(trackers->eyetrackers[0], tracker);
  kavri_research_free_eyetrackers(trackers);
  size_t count = 0;
  // A null array with a capacity of 0 asks for the count alone. The same call with a null count is
  // refused, as the entry point test shows.
  EXPECT_EQ(kavri_orv_find_all_eyetrackers(nullptr, 0, &count), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(count, 1u);
  // Freeing a null list has to be accepted without effect; there is no status to check, only that
  // the call returns.
  kavri_research_free_eyetrackers(nullptr);
}

TEST_F(ResearchInterface, WrappedGazeKeepsTheOrvValuesAndEndsWithTheApplicationsCallback) {
  KavriResearchEyeTracker* tracker = connect_peer();
  ASSERT_NE(tracker, nullptr);
  Records<KavriResearchGazeData> research;
  Records<KavriOrvGazeData> orv;
  Records<KavriResearchUserPositionGuide> guide;
  // Kept in one variable because the subscribe, its repeat and the later unsubscribe must all name
  // the same function.
  const auto research_callback = Records<KavriResearchGazeData>::callback;
  ASSERT_EQ(kavri_research_subscribe_to_gaze_data(tracker, research_callback, &research), KAVRI_ORV_STATUS_OK);
  // The same callback again is the same subscription; its second wrapper goes.
  ASSERT_EQ(kavri_research_subscribe_to_gaze_data(tracker, research_callback, &research), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_orv_subscribe_to_gaze_data(tracker, Records<KavriOrvGazeData>::callback, &orv), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_research_subscribe_to_user_position_guide(tracker, Records<KavriResearchUserPositionGuide>::callback,
                                                            &guide),
            KAVRI_ORV_STATUS_OK);
  // Frames go out only once the device has been asked for the stream, so that all three count as
  // its data.
  ASSERT_TRUE(started(PRP_STREAM_ENUM_ADVANCED_GAZE));
  // Different device times make each sample recognisable: the second one received must carry 2000.
  send({advanced_gaze(peer, 1000), advanced_gaze(peer, 2000), advanced_gaze(peer, 3000)});
  // The lean library's guide has a stream of its own.
  if constexpr (kavri::flavor::lean) {
    // Any compound stream start will do here, since the position guide is the only subscription in
    // this test that can cause one.
    ASSERT_TRUE(peer.wait_for([&](const std::vector<PrpPeerEvent>&) {
      for (const PrpPeerEvent& event : peer.requests())
        if (event.request_kind == PRP_COMMAND_ENUM_COMPOUND_STREAM_START) return true;
      return false;
    }));
    // The contents stay zero because only the arrival of three guide records is checked, not their
    // values.
    prp_compound_stream_union_t position{};
    send(std::vector<std::vector<uint8_t>>(
        3, peer.compound_package(PRP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ, position)));
  }
  ASSERT_TRUE(orv.wait_for(3));
  ASSERT_TRUE(research.wait_for(3));
  ASSERT_TRUE(guide.wait_for(3));
  // The two lists are compared position by position, which works because both subscriptions
  // receive the same three frames in the order they were sent. Had the repeated subscribe counted
  // as a second one, each frame would have been recorded twice.
  const std::vector<KavriResearchGazeData> got = research.all();
  const std::vector<KavriOrvGazeData> expected = orv.all();
  ASSERT_EQ(got.size(), 3u) << "one subscription, whatever the repeats";
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].device_time_stamp, expected[i].device_time_stamp);
    EXPECT_EQ(got[i].system_time_stamp, expected[i].system_time_stamp);
    // Comparing bytes is possible because the data of an eye is laid out alike in the research and
    // orv records. This also covers fields that the test does not name.
    EXPECT_EQ(std::memcmp(&got[i].left, &expected[i].left, sizeof got[i].left), 0);
    EXPECT_EQ(std::memcmp(&got[i].right, &expected[i].right, sizeof got[i].right), 0);
  }
  EXPECT_EQ(got[0].left.pupil_diameter, 4.5f);
  EXPECT_EQ(got[0].right.pupil_diameter, 3.5f);
  EXPECT_EQ(got[1].device_time_stamp, 2000);

  // Unsubscribed with the application's callback: no sample after that,
  // while the orv subscription still gets them.
  EXPECT_EQ(kavri_research_unsubscribe_from_gaze_data(tracker, research_callback), KAVRI_ORV_STATUS_OK);
  send({advanced_gaze(peer, 4000)});
  // The orv subscriber receiving the fourth sample is the sign that it has been delivered, which
  // avoids a fixed sleep. The research count must then still be 3.
  ASSERT_TRUE(orv.wait_for(4));
  EXPECT_EQ(research.count(), 3u);
  // A second application callback is a subscription of its own.
  ASSERT_EQ(kavri_research_subscribe_to_gaze_data(tracker, other_callback<KavriResearchGazeData>, &research),
            KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(kavri_research_unsubscribe_from_user_position_guide(tracker,
                                                                Records<KavriResearchUserPositionGuide>::callback),
            KAVRI_ORV_STATUS_OK);
  // The remaining wrapper goes with termination (ASan reports a leak otherwise).
}

// Subscribes to five kinds of data on one tracker, four of which must deliver. The fifth, the
// external signal, is one this device does not offer: subscribing succeeds, and the refusal
// arrives later as a stream error.
TEST_F(ResearchInterface, EveryStreamAndStreamErrorsReachTheirCallbacks) {
  KavriResearchEyeTracker* tracker = connect_peer();
  ASSERT_NE(tracker, nullptr);
  Records<KavriOrvEyeOpennessData> openness;
  Records<KavriOrvExternalSignalData> signal;
  Records<KavriOrvNotification> notifications;
  Records<KavriOrvTimeSynchronizationData> time_sync;
  Records<KavriOrvStreamErrorData> errors;
  // Stream errors first: the refused external signal is reported on the
  // tracker's task thread, after the subscriptions posted before it.
  ASSERT_EQ(kavri_research_subscribe_to_stream_errors(tracker, Records<KavriOrvStreamErrorData>::callback, &errors), 0);
  ASSERT_EQ(kavri_research_subscribe_to_eye_openness(tracker, Records<KavriOrvEyeOpennessData>::callback, &openness), 0);
  ASSERT_EQ(kavri_research_subscribe_to_external_signal_data(tracker, Records<KavriOrvExternalSignalData>::callback,
                                                             &signal),
            0);
  ASSERT_EQ(kavri_research_subscribe_to_notifications(tracker, Records<KavriOrvNotification>::callback, &notifications),
            0);
  ASSERT_EQ(kavri_research_subscribe_to_time_synchronization_data(
                tracker, Records<KavriOrvTimeSynchronizationData>::callback, &time_sync),
            0);
  // Eye openness is the only stream this test sends itself, so it is the only start it has to wait
  // for before sending.
  ASSERT_TRUE(started(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS));
  prp_stream_union_t record{};
  record.absolute_eye_openness = {500, 1, 0.75f, 1, 0.5f};
  send({peer.stream_package(PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS, record)});
  ASSERT_EQ(kavri_orv_report_stream_error(tracker, "from the application"), KAVRI_ORV_STATUS_OK);
  EXPECT_TRUE(openness.wait_for(1));
  EXPECT_TRUE(notifications.wait_for(1)) << "the initial values";
  EXPECT_TRUE(time_sync.wait_for(1));
  // The application's own error (source 0) and the refused external signal
  // (source 3: this device engine has no such stream).
  ASSERT_TRUE(errors.wait_for(2));
  std::vector<int> sources;
  for (const KavriOrvStreamErrorData& error : errors.all()) sources.push_back(error.source);
  // The two errors come about independently, one from the call above and one from the tracker's
  // task thread, so either may be recorded first. Sorting makes the comparison independent of
  // that.
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<int>{0, 3}));
  EXPECT_EQ(openness.all()[0].device_time_stamp, 500);
  // The refused stream must have produced its error and no data at all.
  EXPECT_EQ(signal.count(), 0u);
  EXPECT_EQ(kavri_research_unsubscribe_from_stream_errors(tracker, Records<KavriOrvStreamErrorData>::callback), 0);
  EXPECT_EQ(kavri_research_unsubscribe_from_eye_openness(tracker, Records<KavriOrvEyeOpennessData>::callback), 0);
  // The other subscriptions end here, while their records are still there:
  // time synchronisation data and notifications may come at any time.
  EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
}

// Termination while a peer streams gaze and a dead tracker's checks fail:
// no thread of the library is left, twice over.
TEST_F(ResearchInterface, TerminationWhileStreamsRunLeavesNoThread) {
  ASSERT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  // Threads the terminate joined may stay listed for a moment: the baseline
  // is the fewest seen while they leave (the main thread alone, once they have).
  int baseline = thread_count();
  // Polls until the main thread is alone or the time runs out, lowering the baseline with every
  // smaller count seen. The result is ignored on purpose: if other threads stay for good, the
  // lowest count is still a usable baseline.
  eventually([&] { return (baseline = std::min(baseline, thread_count())) == 1; }, 1'000);
  // The second cycle shows that the library starts up and works again after a termination under
  // load, and that nothing from the first cycle adds to the thread count.
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
    PrpServicePeer streaming;
    KavriResearchEyeTracker* tracker = connect(streaming);
    ASSERT_NE(tracker, nullptr) << streaming.error();
    KavriResearchEyeTracker* dead = nullptr;
    const std::string dead_address = "kavri-prp://" + PrpServicePeer().id();
    // The failed tracker is left in the library, so termination also has to end one that has no
    // connection.
    EXPECT_NE(kavri_research_get_eyetracker(dead_address.c_str(), &dead), KAVRI_ORV_STATUS_OK);
    Records<KavriResearchGazeData> gaze;
    Records<KavriOrvTimeSynchronizationData> time_sync;
    ASSERT_EQ(kavri_research_subscribe_to_gaze_data(tracker, Records<KavriResearchGazeData>::callback, &gaze), 0);
    ASSERT_EQ(kavri_research_subscribe_to_time_synchronization_data(
                  tracker, Records<KavriOrvTimeSynchronizationData>::callback, &time_sync),
              0);
    PrpPackages packages;
    packages.frames = {advanced_gaze(streaming, 0)};
    // At 1200 a second, 5000 packages last a little over four seconds, while the ten records
    // awaited below take about 8 ms. Termination therefore falls in the middle of the stream.
    // Lowering the count or raising the rate shrinks that margin.
    packages.count = 5000;
    packages.rate_hz = 1200;
    packages.only_while_started = true;
    ASSERT_TRUE(gaze.wait_for(0));
    ASSERT_TRUE(streaming.send_packages(packages)) << streaming.error();
    ASSERT_TRUE(gaze.wait_for(10));
    // Has to happen before the end of the cycle, because the callbacks write into the gaze and
    // time_sync records, which are destroyed there.
    EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    // A joined thread stays listed in /proc/self/task for a moment.
    EXPECT_TRUE(eventually([&] { return thread_count() == baseline; })) << thread_count() << " threads";
  }
  // Checks once more that the library can be initialised after the last termination, and leaves a
  // session for TearDown to end.
  ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
}

}  // namespace
}  // namespace kavri_test
