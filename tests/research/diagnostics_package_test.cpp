// The diagnostics package through the research interface against the PRP
// service peer: the archive of a device's logs and images in the two-call
// form with the packages kept per address, the device's own diagnostics data
// where it offers neither, failures, and two trackers fetching at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kavri/kavri_research.h"
#include "research/prng_crypt.h"
#include "tests/peers/prp_service_peer.h"

namespace kavri_test {
namespace {

using Bytes = std::vector<unsigned char>;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries of an archive, unscrambled with the seed it carries; empty
// when the header is not an archive's.
Entries unpack(Bytes archive) {
  // The size test comes first because the header check and the seed read bytes 0 to 7. Kind 2 with
  // version 2 is what an archive must carry.
  int kind = -1, version = 0;
  if (archive.size() < 8 || crypt_file_read_header(archive.data(), &kind, &version) != 0 || kind != 2 || version != 2)
    return {};
  const uint32_t seed = uint32_t{archive[4]} << 24 | uint32_t{archive[5]} << 16 | uint32_t{archive[6]} << 8 | archive[7];
  prng_crypt_apply(seed, archive.data() + 8, archive.size() - 8);
  Entries entries;
  // Walks the entries from offset 8, each a 263-byte header followed by its data. The walk stops
  // when fewer than 263 bytes are left, so a shorter tail is ignored here; the tests check the
  // total length separately.
  for (size_t at = 8; at + 263 <= archive.size();) {
    const unsigned char* header = archive.data() + at;
    // The size sits big-endian in bytes 255 to 258, right after the 255-byte name field. A size of
    // 20 is stored as 00 00 00 14.
    const size_t size = size_t{header[255]} << 24 | size_t{header[256]} << 16 | size_t{header[257]} << 8 | header[258];
    // An entry claiming more data than the archive holds yields a marker entry that matches no
    // expected list, so the test fails with a readable difference and no read past the end.
    if (at + 263 + size > archive.size()) return {{"<cut>", ""}};
    // The name is read up to its terminator, while the data is taken by length because it may
    // contain zero bytes, as the image does.
    entries.emplace_back(reinterpret_cast<const char*>(header),
                         std::string(reinterpret_cast<const char*>(header) + 263, size));
    at += 263 + size;
  }
  return entries;
}

// The image starts with a zero byte, so it has to be passed with its length everywhere; treated as
// a C string it would be empty.
const std::string kImage = [] {
  std::string image(100, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i);
  return image;
}();
// Entry order matters in the comparisons: logs in the order the device gives them, then images
// under names formed from their index.
const Entries kEntries = {
    {"device.log", "0123456789"}, {"camera.log", "abcdefghijklmnopqrst"}, {"images/0.raw", kImage}};
constexpr uint64_t kArchiveLength = 927;

// Outcome of one fetch. After a size query the status is OK while nothing was placed, so the bytes
// are empty although the size is not.
struct Call {
  int status;
  uint64_t size;
  Bytes bytes;  // the buffer's first `size` bytes, when they were placed
};

class DiagnosticsPackage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK); }
  void TearDown() override {
    // Terminates only when the library is still initialized, so a failed SetUp or a failed restart
    // inside a test adds no second error here.
    if (kavri_orv_initialized) {
      EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
    }
  }

  // A device offering the listed commands beside the peer's defaults.
  static KavriOrvEyeTracker* connect(PrpServicePeer& peer, std::initializer_list<prp_command_enum_t> commands,
                                     const char* serial_number = "DIAG0001") {
    prp_command_device_connect_response_t device = PrpServicePeer::default_connect_response();
    std::snprintf(device.device_info.serial_number, sizeof device.device_info.serial_number, "%s", serial_number);
    // Commands and streams are appended after the peer's defaults through the running counts, so
    // the default ones stay offered. The response must be in place before the peer starts and the
    // tracker connects.
    for (prp_command_enum_t command : commands) device.commands[device.command_count++] = command;
    device.streams[device.stream_count++] = PRP_STREAM_ENUM_ADVANCED_GAZE;
    if (!peer.set_connect_response(device) || !peer.start()) return nullptr;
    KavriOrvEyeTracker* tracker = nullptr;
    EXPECT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
    return tracker;
  }
  static KavriOrvEyeTracker* connect_with_logs_and_images(PrpServicePeer& peer, const char* serial_number = "DIAG0001") {
    // Both answers are set before connecting, and both retrieve commands are advertised, since the
    // archive is built only for a device offering logs and images.
    if (!answer_logs(peer, {{"device.log", "0123456789"}, {"camera.log", "abcdefghijklmnopqrst"}})) return nullptr;
    prp_command_response_union_t answer{};
    answer.diagnostic_images_retrieve.count = 1;
    answer.diagnostic_images_retrieve.images[0].data = {kImage.data(), kImage.size()};
    std::strcpy(answer.diagnostic_images_retrieve.images[0].name, "raw");
    if (!peer.set_command_response(PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE, PRP_ERROR_ENUM_NO_ERROR, answer))
      return nullptr;
    return connect(peer, {PRP_COMMAND_ENUM_LOGS_RETRIEVE, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE}, serial_number);
  }
  // Can also be called on a running peer to change the logs the next read returns, which is how a
  // test tells a newer package from a kept one.
  static bool answer_logs(PrpServicePeer& peer, const Entries& logs) {
    prp_command_response_union_t answer{};
    for (const auto& [name, data] : logs) {
      prp_command_log_file_t& log = answer.logs_retrieve.logs[answer.logs_retrieve.count++];
      std::snprintf(log.name, sizeof log.name, "%s", name.c_str());
      log.data = {data.data(), data.size()};
    }
    return peer.set_command_response(PRP_COMMAND_ENUM_LOGS_RETRIEVE, PRP_ERROR_ENUM_NO_ERROR, answer);
  }

  // One call: `capacity` bytes of buffer (none for 0), `size` on input.
  static Call fetch(KavriOrvEyeTracker* tracker, uint64_t capacity, uint64_t size = 0, int selector = 0) {
    Bytes buffer(capacity, 0xEE);
    // A capacity of 0 passes a null buffer, which makes the call a size query. The integers 7 and
    // 8 are fixed so that a test can find them again in the command the device receives.
    KavriOrvDiagnosticsPackage record{7, 8, selector, capacity ? buffer.data() : nullptr, capacity, size};
    const int status = kavri_research_get_diagnostics_package(tracker, &record);
    Call call{status, record.size, {}};
    // The size must also fit the capacity: a size query succeeds with a size far above its
    // capacity of 0, and copying that many bytes would read past the buffer.
    if (status == KAVRI_ORV_STATUS_OK && record.size <= capacity)
      call.bytes.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(record.size));
    return call;
  }

  // The command requests the peer logged, in order.
  static std::vector<std::unique_ptr<prp_message_t>> commands(PrpServicePeer& peer) {
    std::vector<std::unique_ptr<prp_message_t>> out;
    for (const PrpPeerEvent& event : peer.requests()) {
      // Drops other operations, such as connecting, so that counts and orders cover commands
      // alone. A request that does not decode is left out too.
      if (event.operation != PRP_OPERATION_ENUM_COMMAND_REQUEST) continue;
      auto message = std::make_unique<prp_message_t>();
      if (event.decode(message.get())) out.push_back(std::move(message));
    }
    return out;
  }
  static size_t count_of(PrpServicePeer& peer, prp_command_enum_t command) {
    size_t n = 0;
    for (const auto& message : commands(peer)) n += message->kind == static_cast<uint32_t>(command) ? 1 : 0;
    return n;
  }
  // Building one archive costs two reads, one for logs and one for images. The tests use this as a
  // meter: plus 2 means the device was asked again, plus 0 means a kept package was handed over.
  static size_t archive_reads(PrpServicePeer& peer) {
    return count_of(peer, PRP_COMMAND_ENUM_LOGS_RETRIEVE) + count_of(peer, PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE);
  }

  PrpServicePeer peer;
};

// The read counter runs through the whole test: 2 after the first size query, still 2 after the
// handover, then 4, 6, 10 and 14 as packages are dropped or never kept. Each block depends on the
// state the one before it left.
TEST_F(DiagnosticsPackage, TwoCallsHandOverTheKeptArchiveAndOneShortDropsIt) {
  KavriOrvEyeTracker* tracker = connect_with_logs_and_images(peer);
  ASSERT_NE(tracker, nullptr) << peer.error();

  Call call = fetch(tracker, 0);
  ASSERT_EQ(call.status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(call.size, kArchiveLength) << "8 + 3 x 263 + 10 + 20 + 100";
  EXPECT_EQ(archive_reads(peer), 2u);
  call = fetch(tracker, kArchiveLength, kArchiveLength);
  ASSERT_EQ(call.status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(call.size, kArchiveLength);
  EXPECT_EQ(unpack(call.bytes), kEntries);
  EXPECT_EQ(archive_reads(peer), 2u) << "the kept archive, without asking the device";

  // One byte short: 15, and the kept archive is gone.
  ASSERT_EQ(fetch(tracker, 0).status, KAVRI_ORV_STATUS_OK);
  // The size query just above brought the count to 4. This short call is refused from the kept
  // package, so the count stays there, but the caller still learns the full length.
  call = fetch(tracker, kArchiveLength - 1, kArchiveLength);
  EXPECT_EQ(call.status, KAVRI_ORV_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(call.size, kArchiveLength);
  EXPECT_EQ(archive_reads(peer), 4u);
  // Same capacity as a normal second call, yet it must read the device, which proves that the
  // short call dropped the package.
  call = fetch(tracker, kArchiveLength);
  ASSERT_EQ(call.status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(unpack(call.bytes), kEntries);
  EXPECT_EQ(archive_reads(peer), 6u) << "a new archive";

  // A buffer large enough at once keeps nothing: the next call asks again.
  call = fetch(tracker, 4096);
  ASSERT_EQ(call.status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(call.size, kArchiveLength);
  EXPECT_EQ(unpack(call.bytes), kEntries);
  EXPECT_EQ(fetch(tracker, 4096).status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(archive_reads(peer), 10u);

  // Too small but declared sufficient: 15 with the length, nothing kept.
  call = fetch(tracker, 100, 100);
  EXPECT_EQ(call.status, KAVRI_ORV_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(call.size, kArchiveLength);
  EXPECT_EQ(fetch(tracker, kArchiveLength).status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(archive_reads(peer), 14u);

  // A buffer that is not there holds nothing.
  KavriOrvDiagnosticsPackage no_buffer{0, 0, 0, nullptr, 10, 0};
  EXPECT_EQ(kavri_research_get_diagnostics_package(tracker, &no_buffer), KAVRI_ORV_STATUS_INVALID_PARAMETER);
}

TEST_F(DiagnosticsPackage, ASecondSizeQueryReplacesTheKeptPackage) {
  KavriOrvEyeTracker* tracker = connect_with_logs_and_images(peer);
  ASSERT_NE(tracker, nullptr) << peer.error();
  ASSERT_EQ(fetch(tracker, 0).size, kArchiveLength);
  // Changing the logs between the two size queries makes the packages differ in length, 927
  // against 8 + 526 + 110 = 644, so it is visible which one is handed over.
  ASSERT_TRUE(answer_logs(peer, {{"only.log", "0123456789"}}));
  const Call second = fetch(tracker, 0);
  ASSERT_EQ(second.status, KAVRI_ORV_STATUS_OK);
  const uint64_t newer = 8 + 2 * 263 + 10 + 100;
  EXPECT_EQ(second.size, newer);

  const size_t reads = archive_reads(peer);
  // The buffer is sized for the older package and the input size is 0, yet the kept newer one is
  // still handed over, with no new read.
  const Call call = fetch(tracker, kArchiveLength);
  ASSERT_EQ(call.status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(call.size, newer);
  EXPECT_EQ(unpack(call.bytes), (Entries{{"only.log", "0123456789"}, {"images/0.raw", kImage}}));
  EXPECT_EQ(archive_reads(peer), reads);
  // The handover used up the kept package, so this fetch reads again. Had the first package
  // survived beneath the second, the count would not move.
  EXPECT_EQ(fetch(tracker, kArchiveLength).status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(archive_reads(peer), reads + 2) << "nothing older was left kept";

  // Termination drops what is kept.
  ASSERT_EQ(fetch(tracker, 0).status, KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(kavri_orv_initialize(), KAVRI_ORV_STATUS_OK);
  // The tracker is fetched anew after the restart, and the address is the same as before. A
  // package surviving termination would therefore be found again; the count of 6 shows two reads
  // for the query before it and two after.
  ASSERT_EQ(kavri_research_get_eyetracker(peer.url().c_str(), &tracker), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(fetch(tracker, kArchiveLength).status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(archive_reads(peer), reads + 6);
}

TEST_F(DiagnosticsPackage, AFailedReadGivesItsStatusAndKeepsNothing) {
  KavriOrvEyeTracker* tracker = connect_with_logs_and_images(peer);
  ASSERT_NE(tracker, nullptr) << peer.error();
  const struct {
    prp_command_enum_t command;
    prp_error_enum_t result;
    int status;
  } cases[] = {
      {PRP_COMMAND_ENUM_LOGS_RETRIEVE, PRP_ERROR_ENUM_OPERATION_FAILED, KAVRI_ORV_STATUS_VE_OPERATION_FAILED},
      {PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE, PRP_ERROR_ENUM_INVALID_PARAMETER,
       KAVRI_ORV_STATUS_VE_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Only one of the two commands fails in each round, so a failure on either side must end the
    // whole fetch with the status matching that command's error.
    ASSERT_TRUE(peer.set_command_response(c.command, c.result, {}));
    const Call call = fetch(tracker, 0);
    EXPECT_EQ(call.status, c.status);
    // The command is restored with an empty answer, which is a valid result: an archive with no
    // entries from that side still succeeds. The first round thus leaves the logs empty for the
    // second.
    ASSERT_TRUE(peer.set_command_response(c.command, PRP_ERROR_ENUM_NO_ERROR, {}));
    const size_t reads = archive_reads(peer);
    EXPECT_EQ(fetch(tracker, 4096).status, KAVRI_ORV_STATUS_OK);
    // The ample buffer would also accept a kept package, so the two extra reads are what show that
    // the failed query left none.
    EXPECT_EQ(archive_reads(peer), reads + 2) << "nothing was kept";
  }
}

#if KAVRI_LEAN
// The lean library fetches the device's own data through its commands 36
// and 37.
TEST_F(DiagnosticsPackage, WithoutLogsAndImagesTheDevicesOwnDataComesUnscrambled) {
  // The values wrap modulo 256, and the block holds zero bytes, so the comparison further down is
  // made by length.
  std::string block(300, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  prp_command_response_union_t answer{};
  answer.diagnostics_data_get = {block.data(), block.size()};
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET, PRP_ERROR_ENUM_NO_ERROR, answer));
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_VALUE_PAIR_36, PRP_ERROR_ENUM_NO_ERROR, {}));
  KavriOrvEyeTracker* tracker =
      connect(peer, {PRP_COMMAND_ENUM_VALUE_PAIR_36, PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET}, "QV501-0001");
  ASSERT_NE(tracker, nullptr) << peer.error();
  peer.clear_events();
  // This size query is the one collection from the device; the larger fetch after it receives the
  // kept block. That is why a single stream stop is awaited below.
  Call call = fetch(tracker, 0, 0, 2);
  ASSERT_EQ(call.status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(call.size, block.size());
  call = fetch(tracker, 4096, 0, 2);
  ASSERT_EQ(call.status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(std::string(call.bytes.begin(), call.bytes.end()), block);

  // Selector 2: the dump with the record's two integers, then the data of
  // selector 2, each time the device is asked; around them the gaze stream
  // a "QV501" tracker needs.
  ASSERT_TRUE(peer.wait_for_requests(1) && peer.wait_for([&](const std::vector<PrpPeerEvent>&) {
    return count_of(peer, PRP_COMMAND_ENUM_STREAM_STOP) == 1;
  })) << "the gaze stream stops after the collection";
  std::vector<uint32_t> kinds;
  for (const auto& message : commands(peer)) kinds.push_back(message->kind);
  const std::vector<uint32_t> once = {PRP_COMMAND_ENUM_STREAM_START, PRP_COMMAND_ENUM_VALUE_PAIR_36,
                                      PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET, PRP_COMMAND_ENUM_STREAM_STOP};
  // Guards the ranges below: taking the first four kinds and indexing the messages would go out of
  // bounds with fewer.
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(kinds.begin(), kinds.begin() + 4), once);
  const auto first = commands(peer);
  EXPECT_EQ(first[1]->payload.command_request.value_pair_36.value_1, 7u);
  EXPECT_EQ(first[1]->payload.command_request.value_pair_36.value_2, 8u);
  EXPECT_EQ(first[2]->payload.command_request.diagnostics_data_get, 2u);

  // Selector 0: the data alone.
  peer.clear_events();
  // The previous block was already handed over, so this fetch goes to the device and its commands
  // can be counted from zero.
  call = fetch(tracker, 4096, 0, 0);
  ASSERT_EQ(call.status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(count_of(peer, PRP_COMMAND_ENUM_VALUE_PAIR_36), 0u);
  ASSERT_EQ(count_of(peer, PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET), 1u);

  // A size query answered with an empty block ends what an earlier one kept:
  // the next fetch asks the device instead of handing over the old block.
  ASSERT_EQ(fetch(tracker, 0).size, block.size());
  answer.diagnostics_data_get = {nullptr, 0};
  ASSERT_TRUE(peer.set_command_response(PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET, PRP_ERROR_ENUM_NO_ERROR, answer));
  // A size query asks the device even while a block is kept, and an empty answer is a success with
  // size 0, not an error.
  call = fetch(tracker, 0);
  ASSERT_EQ(call.status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(call.size, 0u);
  peer.clear_events();
  call = fetch(tracker, 4096);
  ASSERT_EQ(call.status, KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(call.size, 0u) << "not the block kept before";
  EXPECT_EQ(count_of(peer, PRP_COMMAND_ENUM_DIAGNOSTICS_DATA_GET), 1u);
}

#else
// The full library fetches the device's own data from legacy trackers only:
// a PRP device without logs and images refuses it, and nothing is kept.
TEST_F(DiagnosticsPackage, APrpDeviceWithoutLogsAndImagesHasNoDataOfItsOwn) {
  KavriOrvEyeTracker* tracker = connect(peer, {});
  ASSERT_NE(tracker, nullptr) << peer.error();
  // Connecting may log requests of its own, so the log is cleared to let the final check show that
  // both refusals came without sending any command to the device.
  peer.clear_events();
  EXPECT_EQ(fetch(tracker, 0, 0, 2).status, KAVRI_ORV_STATUS_VE_NOT_SUPPORTED);
  EXPECT_EQ(fetch(tracker, 4096, 0, 0).status, KAVRI_ORV_STATUS_VE_NOT_SUPPORTED);
  EXPECT_EQ(commands(peer).size(), 0u);
}
#endif

TEST_F(DiagnosticsPackage, TwoTrackersFetchAtOnce) {
  // The second peer gives the second tracker its own address, and packages are kept per address.
  // It is local to the test, so it is destroyed before TearDown terminates the library.
  PrpServicePeer other;
  KavriOrvEyeTracker* trackers[2] = {connect_with_logs_and_images(peer), connect_with_logs_and_images(other, "DIAG0002")};
  ASSERT_NE(trackers[0], nullptr) << peer.error();
  ASSERT_NE(trackers[1], nullptr) << other.error();
  std::vector<Entries> got[2];
  // Each thread uses its own tracker and its own slot of the results, so the test needs no lock. A
  // failed fetch returns no bytes, unpacks to an empty list and shows up as a mismatch.
  auto run = [&](int i) {
    for (int round = 0; round < 5; ++round) {
      fetch(trackers[i], 0);
      got[i].push_back(unpack(fetch(trackers[i], kArchiveLength).bytes));
    }
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  // Both threads are joined before the results are read. Five rounds each must give the complete
  // entries, with no package lost to or swapped with the other tracker.
  first.join();
  second.join();
  for (const auto& entries : got) EXPECT_EQ(entries, std::vector<Entries>(5, kEntries));
  // Termination frees what a size query left kept.
  ASSERT_EQ(fetch(trackers[0], 0).status, KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(fetch(trackers[1], 0).status, KAVRI_ORV_STATUS_OK);
}

}  // namespace
}  // namespace kavri_test
