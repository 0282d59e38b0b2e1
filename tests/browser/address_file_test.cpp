// "eyetrackers.txt" as a lab machine can leave it in the application's
// working directory: a named pipe, a link to a device, a line still being
// written, a pasted blob, a file typed on another system with a comment in
// it, a file rewritten in place. Whatever it is, the browser thread goes on
// to the local browser and to its stop condition, and only whole lines that
// can be addresses become trackers; in both libraries.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "browser/eyetrackerbrowser.h"
#include "browser/filebrowser.h"
#include "tests/browser/browser_fixture.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

// A stop waits for about one pass (600 ms); this generous bound only
// tells a stuck browser thread from a slow machine. A terminate that has not
// returned by then never will: the program ends there, as nothing after it
// could run.
constexpr int kTerminateDeadlineMs = 10000;
constexpr int kShortPassWaitMs = 20;
constexpr int kThreadSlack = 2;
constexpr int kLongLastLineWaitMs = 3600 * 1000;
constexpr int kShortLastLineWaitMs = 50;

class AddressFile : public BrowsersInDirectory {
 protected:
  void TearDown() override {
    eyetrackerbrowser_set_pass_wait_ms(0);
    if (kavri_orv_initialized) terminate();
    BrowsersInDirectory::TearDown();
  }
  // kavri_orv_terminate on a thread of its own; the milliseconds it took.
  double terminate() {
    std::promise<int> result;
    std::future<int> returned = result.get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread terminating([&result] { result.set_value(kavri_orv_terminate()); });
    if (returned.wait_for(std::chrono::milliseconds(kTerminateDeadlineMs)) != std::future_status::ready) {
      std::fprintf(stderr, "kavri_orv_terminate has not returned after %d ms: the browser thread is stuck\n%s",
                   kTerminateDeadlineMs, log().dump().c_str());
      std::abort();
    }
    terminating.join();
    EXPECT_EQ(returned.get(), KAVRI_ORV_STATUS_OK);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  static bool wait_for_passes(uint64_t passes) {
    return eventually([&] { return eyetrackerbrowser_passes() >= passes; }, 60000);
  }
};

// Something other than a regular file, made at the path.
struct NotRegular {
  const char* name;
  bool (*make)(const char* path);
};

// A failing row is named, not dumped.
void PrintTo(const NotRegular& row, std::ostream* out) { *out << row.name; }

const NotRegular kNotRegular[] = {
    {"NamedPipeWithoutWriter", [](const char* path) { return mkfifo(path, 0600) == 0; }},
    {"LinkToDevZero", [](const char* path) { return symlink("/dev/zero", path) == 0; }},
};

class NotARegularFile : public AddressFile, public ::testing::WithParamInterface<NotRegular> {};

// Neither blocks nor busies the browser thread: the local browser finds the
// service, the file browser is idle and says so once, and terminate returns.
TEST_P(NotARegularFile, LeavesTheFileBrowserIdleAndTheOtherBrowsersAndTerminateRunning) {
  PrpServicePeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();
  ASSERT_TRUE(GetParam().make(address_file().c_str()));
  initialize();
  ASSERT_TRUE(log().wait_for("Local browser found and connected to " + peer.url() + " ")) << log().dump();
  ASSERT_TRUE(wait_for_passes(eyetrackerbrowser_passes() + 2));
  EXPECT_EQ(log().count("File browser reads no addresses from eyetrackers.txt: not a regular file"), 1u)
      << log().dump();
  const double terminate_ms = terminate();
  RecordProperty("terminate_ms", std::to_string(terminate_ms));
  std::printf("kavri_orv_terminate took %.0f ms\n", terminate_ms);
}

INSTANTIATE_TEST_SUITE_P(AddressFile, NotARegularFile, ::testing::ValuesIn(kNotRegular),
                         [](const ::testing::TestParamInfo<NotRegular>& info) { return std::string(info.param.name); });

// The first part of a service's address is polled before the rest and its
// line feed arrive: one address, the whole one. The file browser makes the
// tracker before the service runs (its first attempt fails); the local
// browser, seeing the service, has it try again.
TEST_F(AddressFile, ALineCompletedByASecondWriteNamesOneTrackerFound) {
  PrpServicePeer peer;
  const std::string url = peer.url();
  const size_t half = url.size() / 2;
  filebrowser_set_last_line_wait_ms(kLongLastLineWaitMs);  // the first half is never taken alone
  append_to_address_file(url.substr(0, half));
  initialize();
  ASSERT_TRUE(wait_for_passes(eyetrackerbrowser_passes() + 1));
  append_to_address_file(url.substr(half) + "\n");
  ASSERT_TRUE(log().wait_for(failed_attempt("File browser", url))) << log().dump();
  ASSERT_TRUE(peer.start()) << peer.error();
  ASSERT_TRUE(log().wait_for("File browser found and connected to " + url + " ")) << log().dump();
  EXPECT_EQ(log().count("File browser failed to connect"), 1u) << log().dump();
  EXPECT_EQ(connected_addresses(), std::vector<std::string>{url});
}

// A pasted blob of 1 MiB on one line, between two addresses with no service
// behind them: only the two make trackers (each with its task thread), the
// blob is skipped with one log line.
TEST_F(AddressFile, ALineOfOneMebibyteMakesNoTrackerAndNoThread) {
  const std::string before = "kavri-prp://" + unique_name("absent-before-");
  const std::string after = "kavri-prp://" + unique_name("absent-after-");
  append_to_address_file(before + "\n");
  initialize();
  ASSERT_TRUE(log().wait_for(failed_attempt("File browser", before))) << log().dump();
  const int threads = settled_thread_count();

  eyetrackerbrowser_set_pass_wait_ms(kShortPassWaitMs);  // the blob takes a few polls
  append_to_address_file(std::string(1 << 20, 'x') + "\n" + after + "\n");
  ASSERT_TRUE(log().wait_for(failed_attempt("File browser", after), 1, 60000)) << log().dump();
  EXPECT_LE(settled_thread_count(), threads + 1 + kThreadSlack);
  EXPECT_EQ(log().count("File browser failed to connect"), 2u) << log().dump();
  EXPECT_EQ(log().count("File browser skipped line 2 of eyetrackers.txt"), 1u) << log().dump();
}

// A file as a lab writes it: a byte-order mark, a comment, Windows line
// ends, a tab and a space around an address, a blank line and a last line
// without a line end. The two addresses make a tracker each, the comment
// none and one log line.
TEST_F(AddressFile, ALabsFileNamesItsTrackersAndNothingElse) {
  const std::string first = "kavri-prp://" + unique_name("absent-first-");
  const std::string last = "kavri-prp://" + unique_name("absent-last-");
  filebrowser_set_last_line_wait_ms(kShortLastLineWaitMs);
  append_to_address_file("\xEF\xBB\xBF# lab 2\r\n\t" + first + " \r\n\r\n" + last);
  initialize();
  ASSERT_TRUE(log().wait_for(failed_attempt("File browser", first))) << log().dump();
  ASSERT_TRUE(log().wait_for(failed_attempt("File browser", last))) << log().dump();
  EXPECT_EQ(log().count("File browser failed to connect"), 2u) << log().dump();
  EXPECT_EQ(log().count("File browser skipped line 1 of eyetrackers.txt: "), 1u) << log().dump();
}

// Rewritten in place with a shell's ">" to name another tracker, the file is
// read again from its start.
TEST_F(AddressFile, AFileRewrittenInPlaceNamesTheNewTracker) {
  const std::string absent = "kavri-prp://" + unique_name("absent-");
  append_to_address_file(absent + "-one\n" + absent + "-two\n");
  initialize();
  ASSERT_TRUE(log().wait_for(failed_attempt("File browser", absent + "-two"))) << log().dump();
  rewrite_file("eyetrackers.txt", absent + "-3\n");
  ASSERT_TRUE(log().wait_for(failed_attempt("File browser", absent + "-3"))) << log().dump();
}

}  // namespace
}  // namespace kavri_test
