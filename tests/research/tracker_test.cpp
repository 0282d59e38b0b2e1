// Eye tracker objects and the tracker cache against the PRP service peer:
// the first connection with the scripted identity and capabilities, address
// clean-up, failed, lost and restored connections, one tracker at two
// addresses and serial numbers that move,
// waiting for the first attempt, and clearing the cache while trackers work.
#include <dirent.h>

#include <chrono>
#include <thread>

#include "tests/research/tracker_fixture.h"
#include "tests/support/unique_names.h"

#if __has_include("kavri/kavri_config.h")
// Decided at compile time by whether the build finds the config header. The capability test
// expects a name flag of 1 from a connected tracker where it is found and 0 where it is not.
constexpr bool reads_device_name = true;
#else
constexpr bool reads_device_name = false;
#endif

namespace kavri_test {
namespace {

using Response = prp_command_device_connect_response_t;

// Uses the count as the next free index and moves it on with each value, so entries already in the
// list stay in front. The list must have room for all the values, as its size is not known here.
template <typename T>
void append(T* list, uint32_t* count, std::initializer_list<T> values) {
  for (T value : values) list[(*count)++] = value;
}

// An address in the peers' scheme at which no peer is started, so a connection attempt fails
// there.
std::string missing_address() { return "kavri-prp://" + unique_name("missing"); }

using TrackerOnPeer = ResearchOnPeer;

// One device to play and what the library should make of it. The script edits a copy of the peer's
// default connect response before the peer starts.
struct CapabilityCase {
  const char* name;
  void (*script)(Response&);
  // The whole capability mask expected outside the lean library, compared for equality, so a
  // surplus bit fails the row as well as a missing one.
  int bits;
  // Expected only in flavors that have the separate flag; the others must report 0 whatever stands
  // here.
  int user_position_guide;
  // The lean library's chain: no head-mounted gaze (16), 3D calibration (64)
  // or lens configuration (128) bits, and the user position guide as bit
  // 1024 in place of the flag.
  int lean_bits;
};

// Every script starts from a fresh default response, so the rows do not build on one another. What
// a script leaves alone still counts: the second row keeps the default's bit 1 and adds 4 and 8,
// which makes 13, or 1037 with the lean library's 1024.
const CapabilityCase capability_cases[] = {
    {"default device: display area writable, user position guide", [](Response&) {}, 1, 1, 1 | 1024},
    {"gaze data and eye images",
     [](Response& r) { append(r.streams, &r.stream_count, {PRP_STREAM_ENUM_ADVANCED_GAZE, PRP_STREAM_ENUM_DIAGNOSTICS_IMAGE}); },
     1 | 4 | 8, 1, 1 | 4 | 8 | 1024},
    {"calibrations, display area read-only, no user position guide",
     [](Response& r) {
       // A count of zero hides the default entries without touching the array. With no property
       // left to set, the display area is read-only and bit 1 goes; with no compound stream, the
       // user position guide goes. The calibration commands then give 32 + 64 + 256 = 352, or 288
       // in the lean library.
       r.property_set_count = 0;
       r.compound_stream_count = 0;
       append(r.commands, &r.command_count,
              {PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D,
               PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D,
               PRP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D, PRP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D,
               PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY, PRP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE});
     },
     32 | 64 | 256, 0, 32 | 256},
    {"head-mounted: wearable, eye openness, lens configuration",
     [](Response& r) {
       // Replaces the default compound streams instead of adding to them, which is why this row
       // expects no user position guide.
       r.compound_stream_count = 1;
       // Clears what the default response left in the entry before the new stream is named.
       r.compound_streams[0] = {};
       r.compound_streams[0].compound_stream = PRP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED;
       append(r.streams, &r.stream_count, {PRP_STREAM_ENUM_ABSOLUTE_EYE_OPENNESS});
       // Appended behind the default settable properties, so the display area stays writable and
       // bit 1 stays in the mask: 1 + 16 + 128 + 512 = 657, or 513 in the lean library.
       append(r.property_sets, &r.property_set_count, {PRP_PROPERTY_ENUM_LENS_CONFIGURATION});
     },
     1 | 16 | 128 | 512, 0, 1 | 512},
};

// Runs a whole life of a tracker per row: a new peer, the first connection, the checks, and an
// emptied cache for the next row.
TEST_F(TrackerOnPeer, ConnectsOnItsFirstCheckWithTheScriptedIdentityAndCapabilities) {
  int n = 0;
  for (const CapabilityCase& c : capability_cases) {
    SCOPED_TRACE(c.name);
    PrpServicePeer peer;
    Response response = PrpServicePeer::default_connect_response();
    c.script(response);
    // The rows get CAPS1 to CAPS4. The cache takes equal serial numbers for the same device, so a
    // shared one could tie a row to the tracker of another.
    const std::string serial = "CAPS" + std::to_string(++n);
    ASSERT_TRUE(start_peer(peer, serial, response)) << peer.error();
    KavriOrvEyeTracker* tracker = connect(peer.url());
    ASSERT_NE(tracker, nullptr);
    // A value no row expects, so a call that leaves it unwritten fails the comparison.
    int bits = -1;
    eyetracker_get_capabilities(tracker, &bits);
    EXPECT_EQ(bits, kavri::flavor::lean ? c.lean_bits : c.bits);
    EXPECT_EQ(eyetracker_get_user_position_guide_stream_support(tracker),
              kavri::research_flavor::user_position_guide_flag ? c.user_position_guide : 0);
    EXPECT_EQ(property(tracker, EYETRACKER_ADDRESS), peer.url());
    EXPECT_EQ(property(tracker, EYETRACKER_SERIAL_NUMBER), serial);
    EXPECT_EQ(property(tracker, EYETRACKER_MODEL), "Peer");
    EXPECT_EQ(property(tracker, EYETRACKER_FIRMWARE_VERSION), "1.0");
    EXPECT_EQ(property(tracker, EYETRACKER_RUNTIME_VERSION), "peer-1");
    EXPECT_EQ(property(tracker, 6), "");
    EXPECT_EQ(eyetracker_get_name_from_device(tracker), reads_device_name ? 1 : 0);
    EXPECT_EQ(eyetracker_running_protocol(tracker), 2);
    EXPECT_TRUE(recorder.wait_for(log_line("Successfully connected to " + peer.url() + " (" + serial + ")")))
        << recorder.dump();
    size_t connected = 0;
    // With no list and a capacity of 0 the call still reports how many trackers are connected.
    eyetrackercache_get_eyetrackers(nullptr, 0, &connected);
    EXPECT_EQ(connected, 1u);
    // The next row expects exactly one connected tracker, so this one has to leave the cache
    // first. Its peer is still in scope here and goes at the end of the round.
    eyetrackercache_clear();
  }
}

TEST_F(TrackerOnPeer, ADeviceThatCannotTellItsNameConnectsWithTheNameFlagCleared) {
  PrpServicePeer peer;
  Response response = PrpServicePeer::default_connect_response();
  response.property_get_count = 0;  // no device name to read
  ASSERT_TRUE(start_peer(peer, "NONAME1", response)) << peer.error();
  // The default expected status is OK: a name that cannot be read must not fail the connection.
  // The serial number is part of the connect response and arrives all the same.
  KavriOrvEyeTracker* tracker = connect(peer.url());
  EXPECT_EQ(eyetracker_get_name_from_device(tracker), 0);
  EXPECT_EQ(property(tracker, EYETRACKER_DEVICE_NAME), "");
  EXPECT_EQ(property(tracker, EYETRACKER_SERIAL_NUMBER), "NONAME1");
}

TEST_F(TrackerOnPeer, AnAddressWithOrWithoutTrailingSlashesIsOneTrackerAndAnEmptyOneNone) {
  const std::string address = missing_address();
  // Created from the form with slashes, so the plain address finds it again only if the cache
  // trims before it stores and compares.
  KavriOrvEyeTracker* tracker = eyetrackercache_create_or_get_by_address((address + "///").c_str());
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(eyetrackercache_create_or_get_by_address(address.c_str()), tracker);
  EXPECT_EQ(property(tracker, EYETRACKER_ADDRESS), address);
  EXPECT_EQ(eyetrackercache_create_or_get_by_address(""), nullptr);
  // Nothing is left of this one after trimming, so it has to be refused like the empty address.
  EXPECT_EQ(eyetrackercache_create_or_get_by_address("///"), nullptr);
  EXPECT_EQ(eyetrackercache_create_or_get_by_address(nullptr), nullptr);
  EXPECT_EQ(eyetracker_running_protocol(nullptr), 3);
}

// A tracker keeps its address whole or is not made: cut, the address would
// name another tracker than the one the lookup compares it with, and every
// sighting would make a new one with its own thread. The browsers, the
// application and a waiting caller meet the same refusal.
TEST_F(TrackerOnPeer, AnAddressLongerThanATrackerKeepsIsRefusedFromEverySource) {
  // Pads one and the same base with 'x', so a longer address begins with the shorter one. One
  // character over the limit and then cut, it would equal the longest allowed address and find
  // that tracker; the null expected below rules this out.
  const auto of_length = [base = missing_address()](size_t length) {
    std::string address = base;
    address.resize(length, 'x');
    return address;
  };
  const std::string longest = of_length(kEyeTrackerAddressMaxLength);
  KavriOrvEyeTracker* tracker = eyetrackercache_create_or_get_by_address_from_browser(longest.c_str(), "Browser", 0);
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(property(tracker, EYETRACKER_ADDRESS), longest);
  EXPECT_EQ(eyetrackercache_create_or_get_by_address_from_browser(longest.c_str(), "Browser", 0), tracker);
  EXPECT_EQ(eyetrackercache_create_or_get_by_address((longest + "//").c_str()), tracker)
      << "kept whole once its trailing '/' are gone";
  EXPECT_FALSE(eyetrackercache_address_too_long((longest + "//").c_str()));

  // The first length over the limit and one far beyond it, 65536 characters.
  for (const size_t length : {kEyeTrackerAddressMaxLength + 1, size_t{64 * 1024}}) {
    SCOPED_TRACE(length);
    const std::string address = of_length(length);
    EXPECT_TRUE(eyetrackercache_address_too_long(address.c_str()));
    // Seen repeatedly, because a refusal must hold for later sightings too and not leave an entry
    // that the next lookup finds.
    for (int sighting = 0; sighting < 3; ++sighting) {
      EXPECT_EQ(eyetrackercache_create_or_get_by_address_from_browser(address.c_str(), "Browser", 0), nullptr);
      EXPECT_EQ(eyetrackercache_create_or_get_by_address(address.c_str()), nullptr);
      EXPECT_EQ(eyetrackercache_hold_by_address(address.c_str()), nullptr);
    }
  }
}

// The parameter check of every entry point knows the cache's trackers by
// their pointers: a cleared tracker is refused without being read.
TEST_F(TrackerOnPeer, TheParameterCheckTakesOnlyTheCachesTrackers) {
  // No connection is needed: being in the cache is what the check asks for, not being connected.
  KavriOrvEyeTracker* tracker = eyetrackercache_create_or_get_by_address(missing_address().c_str());
  ASSERT_NE(tracker, nullptr);
  int out = 0;
  EXPECT_EQ(check_eyetracker(tracker, 0), KAVRI_ORV_STATUS_OK);
  // The number says how many output pointers follow, and the check covers them along with the
  // tracker.
  EXPECT_EQ(check_eyetracker(tracker, 2, &out, &out), KAVRI_ORV_STATUS_OK);
  // One null among the counted pointers is enough for a refusal, although the tracker itself is
  // valid.
  EXPECT_EQ(check_eyetracker(tracker, 2, &out, static_cast<int*>(nullptr)), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  eyetrackercache_clear();
  EXPECT_EQ(check_eyetracker(tracker, 0), KAVRI_ORV_STATUS_INVALID_PARAMETER);
}

TEST_F(TrackerOnPeer, AMissingServiceFailsAfterTwoAttemptsAndIsTriedAgainWhenSeen) {
  const std::string id = unique_name("late");
  const std::string address = "kavri-prp://" + id;
  // Taken before the tracker is created, so the time measured spans both attempts and the pause
  // between them.
  const auto start = std::chrono::steady_clock::now();
  KavriOrvEyeTracker* tracker = connect(address, KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << "a retry 200 ms later";
  EXPECT_TRUE(recorder.wait_for(log_line("Failed to connect to " + address + " Error: KAVRI_ORV_STATUS_VE_CONNECTION_FAILED")))
      << recorder.dump();
  // Starts at a value other than the expected 0, so a call that does not write the count is
  // noticed.
  size_t connected = 9;
  eyetrackercache_get_eyetrackers(nullptr, 0, &connected);
  EXPECT_EQ(connected, 0u);

  // Takes the identifier of the address that failed, so the service appears where the existing
  // tracker looks for it.
  PrpServicePeer peer(id);
  ASSERT_TRUE(start_peer(peer, "LATE1")) << peer.error();
  EXPECT_EQ(eyetracker_ensure_initialized(tracker), KAVRI_ORV_STATUS_VE_CONNECTION_FAILED) << "no attempt on its own";
  // The lookup is what counts as a sighting: it returns the same object and arms a new attempt,
  // which the next call waits for.
  ASSERT_EQ(eyetrackercache_create_or_get_by_address(address.c_str()), tracker);
  EXPECT_EQ(eyetracker_ensure_initialized(tracker), KAVRI_ORV_STATUS_OK);
  // A first success that follows a failed attempt is reported as restored, even though this
  // tracker was not connected before.
  EXPECT_TRUE(recorder.wait_for(notification_of(tracker, EYETRACKER_NOTIFICATION_CONNECTION_RESTORED)));
}

TEST_F(TrackerOnPeer, ALostConnectionIsReportedOnceAndRestoredWithTheSameSubscriptions) {
  PrpServicePeer peer;
  ASSERT_TRUE(start_peer(peer, "LOST1")) << peer.error();
  KavriOrvEyeTracker* tracker = connect(peer.url());
  ASSERT_NE(tracker, nullptr);
  ASSERT_EQ(add_stream_error_callback(tracker, stream_error_to_recorder, tracker), KAVRI_ORV_STATUS_OK);
  // Counted once the tracker is connected and before the stream is subscribed, so the later
  // difference is the streaming threads alone.
  const int threads_before = thread_count();
  GazeCount gaze;
  ASSERT_EQ(GazeModule::add(tracker, GazeCount::callback, &gaze), KAVRI_ORV_STATUS_OK);
  // Kept to show after the reconnect that the registry still holds the same record.
  const int64_t id = GazeModule::id_of(tracker);
  // Samples may be sent once the peer has logged the stream start. The predicate ignores its
  // argument because the helper reads the peer's log itself.
  ASSERT_TRUE(peer.wait_for([&](const auto&) { return gaze_commands(peer) == 1; }));
  PrpPackages packages;
  packages.frames = {gaze_frame(peer)};
  packages.count = 20;
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  ASSERT_TRUE(gaze.wait_for(20));
  // The lean library's delivery thread beside the pump.
  EXPECT_EQ(thread_count(), threads_before + (kavri::flavor::lean ? 2 : 1)) << "the pump";

  peer.stop();
  // Matches source, tracker and the full text, as the application sees both the address and the
  // serial number of the lost tracker in it.
  const auto lost_error = [&](const Arrival& a) {
    return a.kind == 'E' && a.number == 1 && a.tracker == tracker &&
           a.text == "Stream Pump: Connection Lost\nEye Tracker Address: " + peer.url() +
                         "\nEye Tracker Serial Number: LOST1\nError: KAVRI_ORV_STATUS_VE_CONNECTION_FAILED\n"
                         "Message: Stream pump failed to process callbacks.";
  };
  ASSERT_TRUE(recorder.wait_for(lost_error)) << recorder.dump();
  ASSERT_TRUE(recorder.wait_for(notification_of(tracker, EYETRACKER_NOTIFICATION_CONNECTION_LOST)));
  ASSERT_TRUE(eventually([&] { return thread_count() == threads_before; })) << "the pump stopped";
  // Two more checks come and go.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  // The counts below are exact, so whatever is still queued for the execution thread has to arrive
  // first; a late duplicate would otherwise slip past them.
  settle();
  EXPECT_EQ(recorder.count(log_line("Connection to eye tracker lost " + peer.url() +
                                    " (LOST1) Error: KAVRI_ORV_STATUS_VE_CONNECTION_FAILED")),
            1u);
  EXPECT_EQ(recorder.count(notification_of(tracker, EYETRACKER_NOTIFICATION_CONNECTION_LOST)), 1u);
  EXPECT_EQ(recorder.count(lost_error), 1u);
  EXPECT_EQ(eyetracker_get_status(tracker), KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  EXPECT_TRUE(device_gone(tracker));

  ASSERT_TRUE(peer.restart()) << peer.error();
  ASSERT_EQ(eyetrackercache_create_or_get_by_address(peer.url().c_str()), tracker);
  EXPECT_EQ(eyetracker_ensure_initialized(tracker), KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(recorder.wait_for(notification_of(tracker, EYETRACKER_NOTIFICATION_CONNECTION_RESTORED)));
  EXPECT_TRUE(recorder.wait_for(log_line("Connection to eye tracker restored " + peer.url() + " (LOST1)")));
  // Filtered to instance 1, the peer process the restart made. The start command sent before the
  // loss belongs to the earlier process and would satisfy an unfiltered count at once.
  ASSERT_TRUE(peer.wait_for([&](const auto&) { return gaze_commands(peer, PRP_COMMAND_ENUM_STREAM_START, 1) == 1; }));
  EXPECT_EQ(GazeModule::id_of(tracker), id);
  ASSERT_TRUE(peer.send_packages(packages)) << peer.error();
  // The counter runs on across the loss: 20 samples from before and 20 from the second sending.
  EXPECT_TRUE(gaze.wait_for(40));
  settle();
  EXPECT_EQ(recorder.count(notification_of(tracker, EYETRACKER_NOTIFICATION_CONNECTION_RESTORED)), 1u);
  EXPECT_EQ(gaze_commands(peer, PRP_COMMAND_ENUM_STREAM_START, 1), 1u) << "one start per connection";
  // The registry holds the address of the local counter, so the subscription has to end before the
  // test body does.
  EXPECT_EQ(GazeModule::remove(tracker, GazeCount::callback), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(remove_stream_error_callback(tracker, stream_error_to_recorder), KAVRI_ORV_STATUS_OK);
}

TEST_F(TrackerOnPeer, ASecondAddressOfATrackerLeadsToItUntilItsOwnStopsAnsweringAndANewSerialGetsANewObject) {
  PrpServicePeer first;
  PrpServicePeer second;
  // Both peers report the same serial number, which is what makes the two addresses one device to
  // the cache.
  ASSERT_TRUE(start_peer(first, "TWIN")) << first.error();
  ASSERT_TRUE(start_peer(second, "TWIN")) << second.error();
  KavriOrvEyeTracker* keeper = connect(first.url());
  // The baseline holds the first tracker's threads, so what the second object adds must be gone
  // again after it is freed. The settled count keeps a thread that is just ending out of it.
  const int threads = settled_thread_count();
  // The object made for the second address gives way, without a failure line.
  KavriOrvEyeTracker* duplicate = connect(second.url(), KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  ASSERT_NE(keeper, duplicate);
  // Retired, it is no tracker for the entry points, also before it is freed.
  EXPECT_EQ(check_eyetracker(keeper, 0), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(check_eyetracker(duplicate, 0), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(recorder.count(log_line(second.url())), 0u) << recorder.dump();
  // The second address leads to the tracker, which stays where it answers.
  EXPECT_EQ(eyetrackercache_create_or_get_by_address(second.url().c_str()), keeper);
  EXPECT_EQ(property(keeper, EYETRACKER_ADDRESS), first.url());
  EXPECT_EQ(eyetracker_get_status(keeper), KAVRI_ORV_STATUS_OK);
  KavriOrvEyeTracker* listed[4] = {};
  size_t count = 0;
  eyetrackercache_get_eyetrackers(listed, 4, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(listed[0], keeper);
  // The dropped object goes with its thread and device.
  eyetrackercache_free_retired();
  EXPECT_TRUE(eventually([&] { return settled_thread_count() == threads; }))
      << settled_thread_count() << " threads, " << threads << " before";

  // The tracker's address stops answering: seen at the other one, it moves
  // there and connects.
  first.stop();
  ASSERT_TRUE(recorder.wait_for(notification_of(keeper, EYETRACKER_NOTIFICATION_CONNECTION_LOST))) << recorder.dump();
  // The notification alone does not show that the device has been released. Waiting for both means
  // the sighting at the second address meets a tracker without a connection.
  ASSERT_TRUE(eventually([&] { return device_gone(keeper); }));
  ASSERT_EQ(eyetrackercache_create_or_get_by_address(second.url().c_str()), keeper);
  ASSERT_TRUE(recorder.wait_for(notification_of(keeper, EYETRACKER_NOTIFICATION_CONNECTION_RESTORED)))
      << recorder.dump();
  EXPECT_EQ(property(keeper, EYETRACKER_ADDRESS), second.url());
  ASSERT_EQ(eyetracker_ensure_initialized(keeper), KAVRI_ORV_STATUS_OK);
  // Its first address leads to it now.
  EXPECT_EQ(eyetrackercache_create_or_get_by_address(first.url().c_str()), keeper);

  // Another device answers at the tracker's address now: a new object for it.
  second.stop();
  // The recorder keeps earlier arrivals, so the loss of the first address still matches; the
  // second match is the new one.
  ASSERT_TRUE(recorder.wait_for(notification_of(keeper, EYETRACKER_NOTIFICATION_CONNECTION_LOST), 2))
      << recorder.dump();
  ASSERT_TRUE(eventually([&] { return device_gone(keeper); }));
  Response other = PrpServicePeer::default_connect_response();
  std::snprintf(other.device_info.serial_number, sizeof other.device_info.serial_number, "OTHER");
  ASSERT_TRUE(second.set_connect_response(other));
  ASSERT_TRUE(second.start()) << second.error();
  // The lookup goes by address and still finds the old tracker, since the other serial number
  // shows only when the attempt it triggers connects.
  ASSERT_EQ(eyetrackercache_create_or_get_by_address(second.url().c_str()), keeper);
  // Having met the wrong serial number, the tracker gives up its address and ends as failed. The
  // lookup after this can make a new object only because no tracker claims the address any more.
  ASSERT_TRUE(eventually([&] {
    return property(keeper, EYETRACKER_ADDRESS).empty() &&
           eyetracker_get_status(keeper) == KAVRI_ORV_STATUS_VE_CONNECTION_FAILED;
  })) << recorder.dump();
  KavriOrvEyeTracker* newcomer = eyetrackercache_create_or_get_by_address(second.url().c_str());
  ASSERT_NE(newcomer, keeper);
  EXPECT_EQ(eyetracker_ensure_initialized(newcomer), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(property(newcomer, EYETRACKER_SERIAL_NUMBER), "OTHER");
  // The old object keeps its identity without an address, so a holder of the pointer does not find
  // it turned into the other device.
  EXPECT_EQ(property(keeper, EYETRACKER_SERIAL_NUMBER), "TWIN");
}

TEST_F(TrackerOnPeer, TheConnectedTrackersAreListedUpToTheCapacityAndAllCounted) {
  PrpServicePeer peers[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(start_peer(peers[i], "LIST" + std::to_string(i))) << peers[i].error();
    connect(peers[i].url());
  }
  // A tracker that is in the cache but not connected: the count of 3 below shows that it is left
  // out.
  connect(missing_address(), KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  KavriOrvEyeTracker* listed[2] = {};
  size_t count = 0;
  // The capacity given is one less than the array holds. The spare second slot must stay null,
  // while the count still reports all 3.
  eyetrackercache_get_eyetrackers(listed, 1, &count);
  EXPECT_EQ(count, 3u);
  EXPECT_NE(listed[0], nullptr);
  EXPECT_EQ(listed[1], nullptr);
}

TEST_F(TrackerOnPeer, SettingAConnectedTrackerPendingRunsItsCheckAgain) {
  PrpServicePeer peer;
  ASSERT_TRUE(start_peer(peer, "AGAIN1")) << peer.error();
  KavriOrvEyeTracker* tracker = connect(peer.url());
  const std::string connected = "Successfully connected to " + peer.url();
  // The first line has to be recorded before the status is reset, so that the second match can
  // come only from the new check.
  ASSERT_TRUE(recorder.wait_for(log_line(connected)));
  eyetracker_set_status(tracker, KAVRI_ORV_STATUS_UNINITIALIZED);
  // Only a check ends the pending status; a check after pending logs the connection.
  EXPECT_EQ(eyetracker_ensure_initialized(tracker), KAVRI_ORV_STATUS_OK);
  EXPECT_TRUE(recorder.wait_for(log_line(connected), 2)) << recorder.dump();
}

TEST_F(TrackerOnPeer, EveryThreadWaitingForTheFirstAttemptReturns) {
  KavriOrvEyeTracker* tracker = eyetrackercache_create_or_get_by_address(missing_address().c_str());
  ASSERT_NE(tracker, nullptr);
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      // Counts the expected status alone, so a waiter that returns with another one leaves the sum
      // below 4. A waiter that is not woken would hold up the join.
      if (eyetracker_ensure_initialized(tracker) == KAVRI_ORV_STATUS_VE_CONNECTION_FAILED) returned++;
    });
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(returned.load(), 4);
}

TEST_F(TrackerOnPeer, ClearingWhileTrackersConnectFailAndAreReArmedFreesEachOnceAndLeavesNoThread) {
  const int threads_before = thread_count();
  PrpServicePeer peer;
  ASSERT_TRUE(start_peer(peer, "BUSY1")) << peer.error();
  // One address that connects and two that fail, so a clear meets trackers in different states.
  const std::vector<std::string> addresses = {peer.url(), missing_address(), missing_address()};
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> stop{false};
    // Repeats the lookups without a pause, which re-arms failed trackers and creates cleared ones
    // anew while the main thread clears.
    std::thread rearm([&] {
      while (!stop.load())
        for (const std::string& address : addresses) eyetrackercache_create_or_get_by_address(address.c_str());
    });
    // Waits 50, 200 and 350 ms. With the retry about 200 ms after a failed attempt, the clear
    // falls before, around and after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + 150 * round));
    eyetrackercache_clear();
    stop.store(true);
    rearm.join();
    // The other thread may have created trackers after the first clear. Once it is joined nothing
    // makes new ones, so this clear leaves the cache empty for the next round and for the thread
    // count.
    eyetrackercache_clear();
  }
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }))
      << thread_count() << " threads, " << threads_before << " before";
}

}  // namespace
}  // namespace kavri_test
