// The firmware-upgrade library found by the loader's search: this program's
// run path names the stand-in's directory, and nothing else loads the stand-in
// here (one already loaded would answer the search). The library is loaded
// for each call and gone again after it.
#include <fstream>

#include "kavri/kavri_orv_firmware.h"
#include "tests/research/tracker_fixture.h"
#include "tests/support/unique_names.h"

namespace kavri_test {
namespace {

bool stub_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libkavri_firmware_upgrade.so") != std::string::npos) return true;
  return false;
}

using FirmwareSearch = ResearchOnPeer;

TEST_F(FirmwareSearch, LibraryFoundByNameAndFreedAfterEachCall) {
  KavriOrvEyeTracker* tracker =
      connect("kavri-prp://" + unique_name("fw-search"), KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  ASSERT_FALSE(stub_mapped());
  KavriOrvFirmwareCompatibility result{};
  // The stand-in's default metadata: the package is the tracker's own version.
  EXPECT_EQ(kavri_orv_check_firmware_package_compatibility(tracker, "package", "signature", &result), 0);
  EXPECT_EQ(result.compatible, 1);
  EXPECT_EQ(result.relation, KAVRI_ORV_FIRMWARE_PACKAGE_SAME);
  EXPECT_STREQ(result.eyetracker_firmware_version, "1.2.3");
  EXPECT_FALSE(stub_mapped());
  // An upgrade connects first; a tracker that cannot be reached gives its status.
  EXPECT_EQ(kavri_orv_upgrade_firmware(tracker, "package", "signature"), KAVRI_ORV_STATUS_VE_CONNECTION_FAILED);
  EXPECT_FALSE(stub_mapped());
}

}  // namespace
}  // namespace kavri_test
