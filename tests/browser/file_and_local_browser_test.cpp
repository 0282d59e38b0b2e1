// The file browser alone and on the browser thread, and the local browser
// finding the PRP service peer and re-arming its tracker after a restart, in
// both libraries.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "browser/filebrowser.h"
#include "flavor/flavor.h"
#include "research/eyetracker.h"
#include "research/eyetrackercache.h"
#include "tests/browser/browser_fixture.h"
#include "tests/peers/prp_service_peer.h"
#include "tests/research/tracker_fixture.h"

namespace kavri_test {
namespace {

using Found = std::vector<std::pair<std::string, std::string>>;
Found found;
void record_found(const char* address, const char* browser_name) { found.emplace_back(address, browser_name); }

// The addresses, each found by the file browser.
Found by_file(std::initializer_list<const char*> addresses) {
  Found listed;
  for (const char* address : addresses) listed.emplace_back(address, "File browser");
  return listed;
}

using FileBrowser = BrowsersInDirectory;

// A last line without a line feed waits this long in the tests that poll at
// once: those polls find it still growing.
constexpr int kHourMs = 3600 * 1000;

// Sets the file's modification time to `seconds` from now (negative: ago).
bool set_modified(const std::string& path, int seconds) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += seconds;
  const timespec times[2] = {now, now};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Polls the browser once; what it found.
Found poll_once(filebrowser_t* browser) {
  found.clear();
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  return found;
}

// A line is an address once its line feed has arrived, however many writes
// and polls it takes; a line too long to be an address is skipped whole and
// said once, however many reads and polls it spans.
TEST_F(FileBrowser, TakesWholeLinesAndSkipsLinesTooLongForAnAddress) {
  initialize();  // for the log; the library's own file browser finds no "eyetrackers.txt" here
  filebrowser_set_last_line_wait_ms(kHourMs);
  constexpr const char* kList = "list.txt";
  const std::string longest = "kavri-prp://" + std::string(kEyeTrackerAddressMaxLength - 12, 'a');
  const std::string too_long = "kavri-prp://" + std::string(kEyeTrackerAddressMaxLength - 11, 'b');
  append_to_file(kList, "kavri-prp://2\n\n" + longest + "\n" + too_long + "\nkavri-prp://");
  filebrowser_t* browser = filebrowser_create(record_found, kList);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(poll_once(browser), (Found{{"kavri-prp://2", "File browser"}, {longest, "File browser"}}));

  // The line completed by a second write; then a long line whose first part
  // arrives in this poll and the rest, over several reads, in the next.
  append_to_file(kList, "3\n" + std::string(300, 'c'));
  EXPECT_EQ(poll_once(browser), (Found{{"kavri-prp://3", "File browser"}}));
  append_to_file(kList, std::string(20000, 'c') + "\nkavri-prp://4\nkavri-prp://last-without-line-feed");
  EXPECT_EQ(poll_once(browser), (Found{{"kavri-prp://4", "File browser"}}));

  // A last line without a line feed is no address while the file may still
  // grow, poll after poll, until its line feed is appended.
  EXPECT_TRUE(poll_once(browser).empty());
  append_to_file(kList, "\n");
  EXPECT_EQ(poll_once(browser), (Found{{"kavri-prp://last-without-line-feed", "File browser"}}));
  filebrowser_destroy(browser);

  ASSERT_TRUE(log().wait_for("File browser skipped line ", 2)) << log().dump();
  EXPECT_EQ(log().count("File browser skipped line 4 of list.txt"), 1u) << log().dump();
  EXPECT_EQ(log().count("File browser skipped line 6 of list.txt"), 1u) << log().dump();
}

// What a file holds, and the addresses and skipped lines it gives.
struct LinesAsWritten {
  const char* name;
  std::string text;
  Found addresses;
  std::vector<int> skipped;  // line numbers, each logged once
};

void PrintTo(const LinesAsWritten& row, std::ostream* out) { *out << row.name; }

std::vector<LinesAsWritten> lines_as_written() {
  const std::string longest = "kavri-prp://" + std::string(kEyeTrackerAddressMaxLength - 12, 'a');
  return {
      {"WindowsLineEnds", "kavri-prp://a\r\nkavri-prp://b\r\n", by_file({"kavri-prp://a", "kavri-prp://b"}), {}},
      {"LongestAddressBeforeCarriageReturn", longest + "\r\n", Found{{longest, "File browser"}}, {}},
      {"ByteOrderMarkSpacesAndTabs", "\xEF\xBB\xBF  kavri-prp://a\t \r\n\tkavri-prp://b c \n",
       by_file({"kavri-prp://a", "kavri-prp://b c"}), {}},
      {"ByteOrderMarkOnALaterLine", "kavri-prp://a\n\xEF\xBB\xBFkavri-prp://b\n", by_file({"kavri-prp://a"}), {2}},
      {"BlankLines", "\n \t\r\n\r\nkavri-prp://a\n", by_file({"kavri-prp://a"}), {}},
      {"CommentsAndOtherText", "# lab 2\nkavri-prp://a\nlab2.local\nKAVRI-PRP://b\n", by_file({"kavri-prp://a"}),
       {1, 3, 4}},
      {"LegacyTrackerAddresses", "qev-tcp://127.0.0.24\nkavri-vlp://lab\n",
       kavri::flavor::lean ? Found{} : by_file({"qev-tcp://127.0.0.24", "kavri-vlp://lab"}),
       kavri::flavor::lean ? std::vector<int>{1, 2} : std::vector<int>{}},
  };
}

class LinesAsPeopleWriteThem : public FileBrowser, public ::testing::WithParamInterface<LinesAsWritten> {};

// Each file ends with a line no address is on: once its skip line is
// logged, every earlier one has been.
TEST_P(LinesAsPeopleWriteThem, GiveTheAddressesAlone) {
  initialize();
  filebrowser_set_last_line_wait_ms(kHourMs);
  const LinesAsWritten& row = GetParam();
  const std::string name = std::string(row.name) + ".txt";
  append_to_file(name, row.text + "end\n");
  filebrowser_t* browser = filebrowser_create(record_found, name.c_str());
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(poll_once(browser), row.addresses);
  filebrowser_destroy(browser);

  const auto skip_line = [&name](size_t number) {
    return "File browser skipped line " + std::to_string(number) + " of " + name + ": ";
  };
  const size_t end_line = static_cast<size_t>(std::count(row.text.begin(), row.text.end(), '\n')) + 1;
  ASSERT_TRUE(log().wait_for(skip_line(end_line))) << log().dump();
  for (int number : row.skipped) EXPECT_EQ(log().count(skip_line(number)), 1u) << log().dump();
  EXPECT_EQ(log().count("File browser skipped line "), row.skipped.size() + 1) << log().dump();
}

INSTANTIATE_TEST_SUITE_P(FileBrowser, LinesAsPeopleWriteThem, ::testing::ValuesIn(lines_as_written()),
                         [](const ::testing::TestParamInfo<LinesAsWritten>& info) {
                           return std::string(info.param.name);
                         });

// A last line without a line feed is taken once the file has stopped growing
// for the wait: at once when the file was last written longer ago than that,
// poll after poll otherwise (also when its time lies ahead of the clock). A
// line that grows after it was taken is taken again whole; its line feed
// alone changes nothing. (A file's time set anew is a rewrite, so the polls
// here wait for the line rather than age the file.)
TEST_F(FileBrowser, TakesALastLineWithoutALineFeedOnceTheFileStoppedGrowing) {
  filebrowser_set_last_line_wait_ms(kHourMs);
  constexpr const char* kList = "list.txt";
  append_to_file(kList, "kavri-prp://a\nkavri-prp://b");
  ASSERT_TRUE(set_modified(kList, -2 * 3600));
  filebrowser_t* browser = filebrowser_create(record_found, kList);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(poll_once(browser), by_file({"kavri-prp://a", "kavri-prp://b"}));
  EXPECT_TRUE(poll_once(browser).empty());
  const auto taken_after_a_short_wait = [browser] {
    filebrowser_set_last_line_wait_ms(1);
    Found taken;
    EXPECT_TRUE(eventually([&] {
      taken = poll_once(browser);
      return !taken.empty();
    }));
    filebrowser_set_last_line_wait_ms(kHourMs);
    return taken;
  };

  append_to_file(kList, "c");
  EXPECT_TRUE(poll_once(browser).empty());
  EXPECT_EQ(taken_after_a_short_wait(), by_file({"kavri-prp://bc"}));
  append_to_file(kList, "\nkavri-prp://d\n");
  EXPECT_EQ(poll_once(browser), by_file({"kavri-prp://d"}));

  // Written "in the future": the polls measure the pause themselves.
  append_to_file(kList, "kavri-prp://e");
  ASSERT_TRUE(set_modified(kList, 2 * 3600));
  EXPECT_TRUE(poll_once(browser).empty());
  EXPECT_EQ(taken_after_a_short_wait(), by_file({"kavri-prp://e"}));
  filebrowser_destroy(browser);
}

// A file rewritten in place, shorter, as long or longer than what was read,
// with other text or the same, is read again from its start: never on from
// the old place, which in a longer file lies in the middle of a line. Each
// rewrite gets a modification time of its own, as one a second later would.
TEST_F(FileBrowser, ReadsAFileRewrittenInPlaceAgainFromItsStart) {
  filebrowser_set_last_line_wait_ms(kHourMs);
  constexpr const char* kList = "list.txt";
  int rewrites = 0;
  const auto rewrite = [this, &rewrites](const std::string& text) {
    rewrite_file(kList, text);
    ASSERT_TRUE(set_modified(kList, ++rewrites));
  };
  rewrite("kavri-prp://one\nkavri-prp://two\n");
  filebrowser_t* browser = filebrowser_create(record_found, kList);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(poll_once(browser), by_file({"kavri-prp://one", "kavri-prp://two"}));
  const struct {
    const char* text;
    Found addresses;
  } rewrites_read[] = {
      {"kavri-prp://x\n", by_file({"kavri-prp://x"})},
      {"kavri-prp://longer-first\nkavri-prp://y\n", by_file({"kavri-prp://longer-first", "kavri-prp://y"})},
      {"kavri-prp://one\n", by_file({"kavri-prp://one"})},
      {"kavri-prp://two\n", by_file({"kavri-prp://two"})},  // as long, ending as before
      {"kavri-prp://two\n", by_file({"kavri-prp://two"})},  // the same text: how a lost tracker comes back
      {"kavri-prp://one\n", by_file({"kavri-prp://one"})},
      // Longer, ending as before where reading went on.
      {"kavri-prp://two\nkavri-prp://three\n", by_file({"kavri-prp://two", "kavri-prp://three"})},
  };
  for (const auto& row : rewrites_read) {
    rewrite(row.text);
    EXPECT_EQ(poll_once(browser), row.addresses) << row.text;
  }
  // Read to the end, a line appended is read alone.
  append_to_file(kList, "kavri-prp://z\n");
  EXPECT_EQ(poll_once(browser), (Found{{"kavri-prp://z", "File browser"}}));
  filebrowser_destroy(browser);
}

// What a writer does between a poll's look at the file and its reads.
std::function<void()> between_look_and_reads;
int look_then_write(int fd, struct stat* status) {
  const int result = fstat(fd, status);
  if (between_look_and_reads) std::exchange(between_look_and_reads, nullptr)();
  return result;
}

// A line appended between a poll's look at the file and its reads is read by
// that poll; the time it set, a second after the look's as one a tick later
// would be, makes no rewrite: the next polls offer nothing again, and then
// only what is appended later. A file rewritten there, longer, is read again
// from its start by the next poll.
TEST_F(FileBrowser, AFileWrittenWhileAPollReadsIsReadAgainOnlyWhenRewritten) {
  filebrowser_set_last_line_wait_ms(kHourMs);
  constexpr const char* kList = "list.txt";
  rewrite_file(kList, "kavri-prp://one\n");
  ASSERT_TRUE(set_modified(kList, -10));
  filebrowser_t* browser = filebrowser_create(record_found, kList);
  ASSERT_NE(browser, nullptr);
  filebrowser_set_stat_function(look_then_write);
  between_look_and_reads = [this] {
    append_to_file(kList, "kavri-prp://two\n");
    EXPECT_TRUE(set_modified(kList, 1));
  };
  EXPECT_EQ(poll_once(browser), by_file({"kavri-prp://one", "kavri-prp://two"}));
  EXPECT_TRUE(poll_once(browser).empty());
  append_to_file(kList, "kavri-prp://three\n");
  EXPECT_EQ(poll_once(browser), by_file({"kavri-prp://three"}));

  // As long as what was read up to its last line feed: this poll goes on
  // where the last one stopped, in the new text.
  between_look_and_reads = [this] {
    rewrite_file(kList, "kavri-prp://aaaaaaaaaaaa\nkavri-prp://bbbbbbbbbbbb\nkavri-prp://last\n");
    EXPECT_TRUE(set_modified(kList, 2));
  };
  EXPECT_EQ(poll_once(browser), by_file({"kavri-prp://last"}));
  EXPECT_EQ(poll_once(browser),
            by_file({"kavri-prp://aaaaaaaaaaaa", "kavri-prp://bbbbbbbbbbbb", "kavri-prp://last"}));
  filebrowser_set_stat_function(nullptr);
  filebrowser_destroy(browser);
}

TEST_F(FileBrowser, MissingFileLeavesItIdle) {
  found.clear();
  filebrowser_t* browser = filebrowser_create(record_found, "eyetrackers.txt");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->fd, -1);
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  // A file that appears later is not looked for again.
  append_to_address_file("qev-tcp://127.0.0.2\n");
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  EXPECT_TRUE(found.empty());
  filebrowser_destroy(browser);
}

TEST_F(FileBrowser, FeedsTheTrackerCacheOnTheBrowserThread) {
  const std::string absent = "kavri-prp://" + unique_name("absent-");
  append_to_address_file(absent + "2\n" + absent + "3\n\n");
  initialize();
  const std::string first = failed_attempt("File browser", absent + "2");
  const std::string second = failed_attempt("File browser", absent + "3");
  ASSERT_TRUE(log().wait_for(first) && log().wait_for(second)) << log().dump();
  // A line appended after the first polls is picked up.
  const std::string third = failed_attempt("File browser", absent + "4");
  append_to_address_file(absent + "4\n");
  ASSERT_TRUE(log().wait_for(third)) << log().dump();
  // Each line once: the failed trackers are not re-armed by the file again.
  EXPECT_EQ(log().count(first), 1u);
  EXPECT_EQ(log().count("File browser failed to connect"), 3u) << log().dump();
}

TEST_F(FileBrowser, NoFileNoTrackers) {
  initialize();
  // Termination joins the browser thread, which polled the missing file.
  EXPECT_EQ(kavri_orv_terminate(), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(log().count("File browser"), 0u) << log().dump();
}

using LocalBrowser = BrowsersInDirectory;

TEST_F(LocalBrowser, FindsThePeerAndReArmsItsTrackerAfterARestart) {
  PrpServicePeer peer;
  ASSERT_TRUE(peer.start()) << peer.error();
  initialize();
  ASSERT_TRUE(log().wait_for("Local browser found and connected to " + peer.url() + " ")) << log().dump();
  ASSERT_EQ(connected_addresses(), std::vector<std::string>{peer.url()});

  peer.stop();
  ASSERT_TRUE(log().wait_for("Connection to eye tracker lost " + peer.url())) << log().dump();
  ASSERT_TRUE(peer.restart()) << peer.error();
  // Re-armed by the local browser: a second attempt, which connects.
  ASSERT_TRUE(log().wait_for("Local browser found and connected to " + peer.url() + " ", 2)) << log().dump();
  EXPECT_EQ(connected_addresses(), std::vector<std::string>{peer.url()});
}

#if KAVRI_LEAN
// The lean library's local services also listen as "KAVRIPRPX-<id>", under
// the same address scheme.
TEST_F(LocalBrowser, FindsAServiceUnderTheAlternativeName) {
  PrpServicePeer peer;
  peer.listen_under_alternative_name(true);
  ASSERT_TRUE(peer.start()) << peer.error();
  initialize();
  ASSERT_TRUE(log().wait_for("Local browser found and connected to " + peer.url() + " ")) << log().dump();
  EXPECT_EQ(connected_addresses(), std::vector<std::string>{peer.url()});
}
#endif

}  // namespace
}  // namespace kavri_test
