// Firmware upgrade and package compatibility against the stand-in
// firmware-upgrade library and the PRP service peer: refused trackers,
// loading and resolving, the relation of versions, bounded metadata, the
// library's errors and messages, and upgrades of connected and pending
// trackers with the probes that follow them.
#include <dlfcn.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <thread>

#include "kavri/kavri_research_firmware.h"
#include "research/firmware_upgrade.h"
#include "tests/peers/firmware_upgrade_stub.h"
#include "tests/research/tracker_fixture.h"
#include "tests/support/unique_names.h"

namespace kavri_test {
namespace {

// The closing slash is part of the text: SetUp() appends the library's file name directly, and
// without the slash the load fails with 11.
const std::string stub_directory = KAVRI_FW_STUB_DIR "/";
const std::string partial_stub_directory = KAVRI_FW_STUB_PARTIAL_DIR "/";

using Compatibility = KavriOrvFirmwareCompatibility;

// The address the library is handed: the lean library names its devices
// "qev-tcp://<id>" there.
std::string library_address(const std::string& address) {
  if (!kavri::flavor::lean || !address.starts_with("kavri-prp")) return address;
  return "qev-tcp" + address.substr(9);
}

// Opens the same library file that the code under test is pointed at. The dynamic loader gives one
// loaded object per file, so `stub` is the very state the upgrade code drives, and a test can set
// results in it beforehand and read the call log afterwards.
class FirmwareOnPeer : public ResearchOnPeer {
 protected:
  void SetUp() override {
    ResearchOnPeer::SetUp();
    handle = dlopen((stub_directory + firmware_upgrade_library_name).c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The exported function hands out the address of the state inside the library, so the pointer
    // is good only while `handle` stays open.
    stub = reinterpret_cast<FwStubStateFunction>(dlsym(handle, fw_stub_state_name))();
    // dlclose need not unload a library, so results or log lines of an earlier test in this
    // process could still be there.
    stub->reset();
  }
  void TearDown() override {
    // TearDown() also runs when SetUp() stopped at a failed dlopen; both pointers are null then.
    if (stub) {
      EXPECT_EQ(stub->contexts_open, 0) << "every context created is destroyed";
    }
    // Comes after the read of contexts_open, which lives in the library being closed.
    if (handle) dlclose(handle);
    ResearchOnPeer::TearDown();
  }
  // A tracker at an address where nothing answers: never connected.
  KavriOrvEyeTracker* unconnected() {
    // A new name per call gives each test, and each call within a test, an address of its own.
    return connect("kavri-prp://" + unique_name("fw-missing"), KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  }
  // Goes to the internal function, which takes the library directory that the public entry points
  // have no parameter for. The plain int lets tests compare with the numbers 1, 11 and 400 to 410
  // directly.
  int check(KavriOrvEyeTracker* tracker, Compatibility* result, const std::string& directory = stub_directory,
            const char* first = "package", const char* second = "signature") {
    return firmware_upgrade_check_package_compatibility(tracker, first, second, result, directory.c_str());
  }
  int upgrade(KavriOrvEyeTracker* tracker, const std::string& directory = stub_directory,
              const char* first = "package", const char* second = "signature") {
    return firmware_upgrade_do_upgrade(tracker, first, second, directory.c_str());
  }
  // Counts by prefix, so "upgrade" also counts "upgrade firmware.bin key". Asking for both shows
  // that one upgrade ran and that it had those arguments.
  size_t calls_starting(const std::string& start) {
    size_t n = 0;
    for (const std::string& call : stub->log()) n += call.starts_with(start) ? 1 : 0;
    return n;
  }
  static size_t device_connects(PrpServicePeer& peer, uint32_t field_of_use) {
    size_t n = 0;
    for (const PrpPeerEvent& event : peer.requests()) {
      // Empty for a request that is not a device connect, so the field of use is read only where
      // there is one.
      const auto connect = device_connect_of(event);
      n += connect && connect->field_of_use == field_of_use ? 1 : 0;
    }
    return n;
  }

  void* handle = nullptr;
  FwStubState* stub = nullptr;
};

// The relation is 0 for a newer package, 1 for an older one, 2 for the same version and 3 when the
// two cannot be compared. Parts compare as numbers: "1.2.3" to "1.10.0" is 0 because 2 < 10,
// though as text the order would be reversed. A missing third part gives 3, even for "1.2" against
// "1.2.0", while a leading blank, a plus sign and text after the last number do not matter.
TEST(FirmwareVersions, RelationOfThePackageToTheTracker) {
  const struct {
    const char* tracker;
    const char* package;
    int relation;
  } cases[] = {
      {"1.2.3", "1.10.0", 0},       {"2.0.0", "1.9.9", 1},         {"1.2.3", "1.2.3", 2},
      {"1.2", "1.2.0", 3},          {"1.2.0", "1.2", 3},           {"1.2.3", "1.2.4", 0},
      {"01.2.3", "1.2.3", 2},       {" 1.2.3", "1.+2.3x", 2},      {"1.2.3-rc1", "1.2.3", 2},
      {"-1.0.0", "0.0.0", 0},       {"", "1.0.0", 3},              {"a.b.c", "a.b.c", 2},
      {"2147483647.0.0", "1.0.0", 1},
      // Numbers that do not fit an int cannot be compared.
      {"2147483648.0.0", "1.0.0", 3}, {"1.0.0", "1.99999999999999999999.0", 3}, {"-2147483649.0.0", "1.0.0", 3},
      {"-2147483648.0.0", "1.0.0", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(firmware_upgrade_compare_versions(c.tracker, c.package), c.relation) << c.tracker << " / " << c.package;
}

TEST_F(FirmwareOnPeer, EntryPointsCheckInitialisationThenPointers) {
  // Before any tracker's thread reads the state.
  kavri_orv_set_lifecycle_state(api, 0);
  // All three pointers are null as well, so this status shows that the lifecycle state is looked
  // at before the arguments.
  EXPECT_EQ(kavri_orv_upgrade_firmware(nullptr, nullptr, nullptr), KAVRI_ORV_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(kavri_research_check_firmware_package_compatibility(nullptr, "p", "s", nullptr),
            KAVRI_ORV_STATUS_NOT_INITIALIZED);
  kavri_orv_set_lifecycle_state(api, 1);
  KavriOrvEyeTracker* tracker = unconnected();
  Compatibility result{};
  // From here one pointer at a time is null, through both the kavri_research_ and the kavri_orv_
  // names, so no refusal can be owed to another argument.
  EXPECT_EQ(kavri_research_upgrade_firmware(nullptr, "p", "s"), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_orv_upgrade_firmware(tracker, nullptr, "s"), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_orv_upgrade_firmware(tracker, "p", nullptr), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_orv_check_firmware_package_compatibility(tracker, "p", "s", nullptr),
            KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(kavri_orv_check_firmware_package_compatibility(tracker, nullptr, "s", &result),
            KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(stub->log().empty());
}

// The series is matched at the start of the serial number. In the full build "XQV504" passes
// because the series name is not at its start, and "QV50" because it is too short to name a
// series. The lean build turns the rule round: what does not begin with "QV511" gets 401.
TEST_F(FirmwareOnPeer, RefusedSeriesGet401BeforeTheLibraryIsLoaded) {
  // The lean library upgrades connected trackers of the QV511 series only.
  const struct {
    const char* serial_number;
    int status;
    int lean_status;
  } cases[] = {
      {"QV502-1", 401, 401}, {"QV503-1", 401, 401}, {"QV504-1", 401, 401}, {"QV508-1", 401, 401},
      {"QV507-1", 401, 401}, {"QV506-1", 401, 401}, {"QV501-1", 401, 401}, {"QV510-1", 401, 401},
      {"QV509-1", 401, 401}, {"QV513-1", 401, 401}, {"QV511-1", 0, 0},     {"QV5111", 0, 0},
      {"XQV504", 0, 401},    {"QV50", 0, 401},      {"RESEARCH1", 0, 401}, {"XQV511", 0, 401},
  };
  for (const auto& row : cases) {
    const struct {
      const char* serial_number;
      int status;
    } c = {row.serial_number, kavri::flavor::lean ? row.lean_status : row.status};
    SCOPED_TRACE(c.serial_number);
    // The log counts below are per row, so the calls of the row before must go.
    stub->reset();
    PrpServicePeer peer;
    ASSERT_TRUE(start_peer(peer, c.serial_number)) << peer.error();
    KavriOrvEyeTracker* tracker = connect(peer.url());
    Compatibility result{};
    EXPECT_EQ(check(tracker, &result), c.status);
    // A missing library would give 11: the refusal comes first.
    EXPECT_EQ(check(tracker, &result, "/nonexistent/"), c.status == 0 ? 11 : 401);
    if (c.status != 0) {
      EXPECT_EQ(upgrade(tracker), 401);
      EXPECT_TRUE(stub->log().empty());
    } else {
      // Two checks were made, but the one with the missing directory ended at loading, which
      // leaves a single create.
      EXPECT_EQ(calls_starting("create " + library_address(peer.url())), 1u);
    }
  }
  // A tracker that is not connected has no serial number to refuse.
  Compatibility result{};
  EXPECT_EQ(check(unconnected(), &result), 0);
}

// Status 11 means that the library could not be loaded, 1 that it was loaded but lacks a function.
// Both are found out before any context is created.
TEST_F(FirmwareOnPeer, LoadingResolvingAndAddressLimits) {
  KavriOrvEyeTracker* tracker = unconnected();
  Compatibility result{};
  // The directory text is put in front of the file name as it is.
  EXPECT_EQ(check(tracker, &result, KAVRI_FW_STUB_DIR), 11);
  EXPECT_EQ(upgrade(tracker, "/nonexistent/"), 11);
  // Longer than any path: refused as a library that cannot be loaded.
  EXPECT_EQ(check(tracker, &result, "/" + std::string(PATH_MAX, 'd') + "/"), 11);
  // The build without the package metadata function: 1 for both operations.
  EXPECT_EQ(check(tracker, &result, partial_stub_directory), 1);
  EXPECT_EQ(upgrade(tracker, partial_stub_directory), 1);
  EXPECT_TRUE(stub->log().empty());

  // The library receives the whole address; one of 256 characters or more
  // never reaches it.
  const std::string prefix = "kavri-prp://" + unique_name("fw");
  // Fills the address up to exactly 255 characters, the longest one accepted; the same text with
  // "b" appended has 256 and is refused. The prefix must stay shorter than 255, as the subtraction
  // is unsigned.
  const std::string longest = prefix + std::string(255 - prefix.size(), 'a');
  // Taken straight from the cache, since connect() would wait for a connection status that the
  // check does not need.
  KavriOrvEyeTracker* long_tracker = eyetrackercache_create_or_get_by_address(longest.c_str());
  ASSERT_NE(long_tracker, nullptr);
  EXPECT_EQ(check(long_tracker, &result), 0);
  EXPECT_EQ(calls_starting("create " + library_address(longest)), 1u);
  stub->reset();
  // The cache makes no tracker for one; a tracker given one all the same is
  // refused here too.
  EXPECT_EQ(eyetrackercache_create_or_get_by_address((longest + "b").c_str()), nullptr);
  KavriOrvEyeTracker* too_long = unconnected();
  // Replaces the address of an existing tracker, which gets round the cache's own length check and
  // leaves the one in the upgrade code to be tested.
  eyetracker_set_address(too_long, (longest + "b").c_str());
  EXPECT_EQ(check(too_long, &result), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(upgrade(too_long), KAVRI_ORV_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(stub->log().empty());

  // The lean library hands an address already in the library's scheme over
  // as it is (the tracker never connects: its library serves PRP only).
  if constexpr (kavri::flavor::lean) {
    const std::string other = "qev-tcp://" + unique_name("fw-other");
    KavriOrvEyeTracker* other_tracker = eyetrackercache_create_or_get_by_address(other.c_str());
    ASSERT_NE(other_tracker, nullptr);
    EXPECT_EQ(check(other_tracker, &result), 0);
    // Fatal, because front() on an empty log is undefined.
    ASSERT_FALSE(stub->log().empty());
    EXPECT_EQ(stub->log().front(), "create " + other);
  }
}

// A package is compatible when its first and second texts both equal the tracker's. If not, the
// relation is 3 even for equal versions, as in "other second text", yet both versions are still
// reported. Texts are cut at 511 characters: the 600 sevens come back as 511, and being too large
// for an int they also give relation 3.
TEST_F(FirmwareOnPeer, CompatibilityFromTheMetadataOfTrackerAndPackage) {
  using M = FwStubState;
  const std::string long_version(600, '7');
  kavri_fwupgrade_metadata_t unterminated;
  // Leaves no zero byte anywhere in the struct, so a read that relied on a terminator would run
  // from one text into the next.
  std::memset(&unterminated, 'u', sizeof unterminated);
  kavri_fwupgrade_metadata_t unterminated_other = unterminated;
  unterminated_other.first[511] = 'v';  // past the 511 characters read
  // Makes the two versions differ in their first character, so that the results show which version
  // went into which field.
  unterminated_other.firmware_version[0] = 'w';
  const struct {
    const char* name;
    kavri_fwupgrade_metadata_t tracker;
    kavri_fwupgrade_metadata_t package;
    int compatible;
    int relation;
    std::string tracker_version;
    std::string package_version;
  } cases[] = {
      {"newer package", M::metadata("m", "g", "1.2.3"), M::metadata("m", "g", "1.10.0"), 1, 0, "1.2.3", "1.10.0"},
      {"older package", M::metadata("m", "g", "2.0.0"), M::metadata("m", "g", "1.9.9"), 1, 1, "2.0.0", "1.9.9"},
      {"same version", M::metadata("m", "g", "1.2.3"), M::metadata("m", "g", "1.2.3"), 1, 2, "1.2.3", "1.2.3"},
      {"other first text", M::metadata("m", "g", "1.2.3"), M::metadata("n", "g", "1.2.4"), 0, 3, "1.2.3", "1.2.4"},
      {"other second text", M::metadata("m", "g", "1.2.3"), M::metadata("m", "h", "1.2.3"), 0, 3, "1.2.3", "1.2.3"},
      {"long version", M::metadata("m", "g", long_version), M::metadata("m", "g", "1.0.0"), 1, 3,
       std::string(511, '7'), "1.0.0"},
      {"texts without terminator", unterminated, unterminated_other, 1, 3, std::string(511, 'u'),
       "w" + std::string(510, 'u')},
  };
  KavriOrvEyeTracker* tracker = unconnected();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stub->reset();
    {
      // Held for the two writes only; the block ends before check() calls into the library that
      // shares this state.
      std::lock_guard lock(stub->mutex);
      stub->tracker = c.tracker;
      stub->packages["package"] = c.package;
    }
    Compatibility result;
    // A field that the check left unwritten would show up as 0x5a bytes instead of passing for a
    // zero or an empty text.
    std::memset(&result, 0x5a, sizeof result);
    ASSERT_EQ(check(tracker, &result), 0);
    EXPECT_EQ(result.compatible, c.compatible);
    EXPECT_EQ(result.relation, c.relation);
    EXPECT_EQ(std::string(result.eyetracker_firmware_version), c.tracker_version);
    EXPECT_EQ(std::string(result.package_firmware_version), c.package_version);
    const std::string create = "create " + library_address(property(tracker, EYETRACKER_ADDRESS));
    // Comparing the whole log fixes the order as well: the tracker's metadata is read before the
    // package's, the context is destroyed last, and a check never calls the upgrade function.
    EXPECT_EQ(stub->log(), (std::vector<std::string>{create, "tracker metadata", "package metadata package signature",
                                                     "destroy"}));
  }
}

// The library's error n comes back as 399 + n: error 1 gives 400 and error 11 gives 410, whichever
// of the three functions failed.
TEST_F(FirmwareOnPeer, LibraryErrorsBecome400To410AndContextsAreDestroyed) {
  KavriOrvEyeTracker* tracker = unconnected();
  for (int function : {fw_create, fw_tracker_metadata, fw_package_metadata}) {
    for (int error = 1; error <= 11; ++error) {
      SCOPED_TRACE(testing::Message() << "function " << function << " error " << error);
      stub->reset();
      stub->results[function] = error;
      Compatibility result{};
      EXPECT_EQ(check(tracker, &result), 399 + error);
      // A failed create leaves no context to destroy; after a later failure the context exists and
      // must be destroyed exactly once.
      EXPECT_EQ(calls_starting("destroy"), function == fw_create ? 0u : 1u);
      EXPECT_EQ(stub->contexts_open, 0);
    }
  }
}

// The logger callback has no user pointer, so the test's vector is reached through this global. It
// must be set before the logger is installed and cleared only after the logger is removed.
std::vector<std::pair<int, std::string>>* library_lines = nullptr;
void log_with_source(int64_t, int source, int level, const char* text) {
  // Packs source and level into one number, so source 2 at level 2 is 22. The prefix test drops
  // log lines that come from elsewhere.
  if (std::string(text).starts_with("from the library")) library_lines->push_back({source * 10 + level, text});
}

TEST_F(FirmwareOnPeer, LibraryMessagesReachTheLoggerAsSourceTwoLevelTwo) {
  std::vector<std::pair<int, std::string>> lines;
  library_lines = &lines;
  ASSERT_EQ(set_logger(nullptr), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(set_logger(log_with_source), KAVRI_ORV_STATUS_OK);
  stub->messages = {"from the library: one", "from the library: two"};
  Compatibility result{};
  EXPECT_EQ(check(unconnected(), &result), 0);
  // `lines` has no lock, so deliveries must be over and the logger removed before it is compared.
  settle();
  set_logger(nullptr);
  library_lines = nullptr;
  EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{22, "from the library: one"},
                                                            {22, "from the library: two"}}));
}

TEST_F(FirmwareOnPeer, UpgradeOfAConnectedTrackerProbesItAfterwards) {
  PrpServicePeer peer;
  ASSERT_TRUE(start_peer(peer, "QV511-up")) << peer.error();
  KavriOrvEyeTracker* tracker = connect(peer.url());
  // Connecting may already have made connects of this kind, so the probe is recognised by growth
  // over this count.
  const size_t before = device_connects(peer, KAVRI_FIELD_OF_USE_ANALYTICAL);
  EXPECT_EQ(upgrade(tracker, stub_directory, "firmware.bin", "key"), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(calls_starting("upgrade firmware.bin key"), 1u);
  EXPECT_EQ(calls_starting("upgrade"), 1u);
  // The probe may reach the peer after the upgrade call has returned, hence a wait and not a
  // single look.
  EXPECT_TRUE(peer.wait_for([&](const auto&) { return device_connects(peer, KAVRI_FIELD_OF_USE_ANALYTICAL) > before; }))
      << "a probe connected to the tracker";

  // A package for other hardware: 405 without the upgrade function.
  stub->reset();
  // The first text differs from the tracker's, so the package is found not to match from its
  // metadata alone, however new its version is.
  stub->packages["other.bin"] = FwStubState::metadata("other", "generation", "9.9.9");
  EXPECT_EQ(upgrade(tracker, stub_directory, "other.bin", "key"), KAVRI_ORV_STATUS_FWUPGRADE_PACKAGE_DEVICE_MISMATCH);
  EXPECT_EQ(calls_starting("upgrade"), 0u);
  EXPECT_EQ(calls_starting("destroy"), 1u);
}

// The thread's state in /proc: 'S' while it sleeps in a wait.
bool thread_sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The thread name stands in parentheses and may itself contain blanks or ")". Searching from the
  // end finds the one that closes it, and the state letter is two characters further on. If the
  // file cannot be read, the line is empty and the answer is false.
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// The peer holds back the answer to the device connect, which keeps the tracker pending for as
// long as the test needs. A second thread asks for the upgrade and blocks; once the connect is
// released, the upgrade must run without any further connect.
TEST_F(FirmwareOnPeer, PendingTrackerIsUpgradedWithoutConnecting) {
  PrpServicePeer peer;
  ASSERT_TRUE(start_peer(peer, "QV511-pending")) << peer.error();
  PrpFault hold;
  hold.operation = PRP_OPERATION_ENUM_COMMAND_REQUEST;
  hold.kind = PRP_COMMAND_ENUM_DEVICE_CONNECT;
  hold.action = PrpFaultAction::hold;
  ASSERT_TRUE(peer.add_fault(hold));
  KavriOrvEyeTracker* tracker = eyetrackercache_create_or_get_by_address(peer.url().c_str());
  ASSERT_NE(tracker, nullptr);
  // Adds up both fields of use, so it does not matter which one the tracker asks for first. After
  // this the connect is known to be at the peer and held.
  ASSERT_TRUE(peer.wait_for([&](const auto&) { return device_connects(peer, KAVRI_FIELD_OF_USE_INTERACTIVE) +
                                                          device_connects(peer, KAVRI_FIELD_OF_USE_ANALYTICAL) == 1; }));
  ASSERT_EQ(eyetracker_get_status(tracker), KAVRI_ORV_STATUS_UNINITIALIZED);
  // The id is atomic because this thread polls it while the caller runs. `status` can be a plain
  // int, as it is read only after join().
  std::atomic<pid_t> tid{0};
  int status = -1;
  std::thread caller([&] {
    tid = gettid();
    status = upgrade(tracker);
  });
  // The caller has read the status and waits for the task thread, which is
  // still inside the held connect: its only long sleep before the task runs
  // (a short one on a lock would not last 25 polls).
  int asleep = 0;
  // Not an ASSERT: returning before join() would destroy a joinable std::thread, which terminates
  // the process.
  EXPECT_TRUE(eventually([&] {
    // One poll that finds the thread awake sets the count back to 0, so the 25 must be
    // consecutive.
    asleep = tid.load() != 0 && thread_sleeps(tid.load()) ? asleep + 1 : 0;
    return asleep >= 25;
  }));
  EXPECT_TRUE(peer.release_held());
  caller.join();
  EXPECT_EQ(status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(calls_starting("upgrade package signature"), 1u);
  EXPECT_EQ(eyetracker_ensure_initialized(tracker), KAVRI_ORV_STATUS_OK);
  // Still the one connect that was held. A connected tracker would have shown an additional
  // analytical connect from the probe after its upgrade.
  EXPECT_EQ(device_connects(peer, KAVRI_FIELD_OF_USE_ANALYTICAL) + device_connects(peer, KAVRI_FIELD_OF_USE_INTERACTIVE),
            1u)
      << "no connection step and no probes";
}

}  // namespace
}  // namespace kavri_test
