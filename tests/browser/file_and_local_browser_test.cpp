// The file browser alone and on the browser thread, and the local browser
// finding the PRP service peer and re-arming its tracker after a restart, in
// both libraries.
#include <string>
#include <vector>

#include "browser/filebrowser.h"
#include "research/eyetracker.h"
#include "research/eyetrackercache.h"
#include "tests/browser/browser_fixture.h"
#include "tests/peers/prp_service_peer.h"

namespace kavri_test {
namespace {

using Found = std::vector<std::pair<std::string, std::string>>;
Found found;
void record_found(const char* address, const char* browser_name) { found.emplace_back(address, browser_name); }

using FileBrowser = BrowsersInDirectory;

// A line is an address once its line feed has arrived, however many writes
// and polls it takes; a line too long to be an address is skipped whole and
// said once, however many reads and polls it spans.
TEST_F(FileBrowser, TakesWholeLinesAndSkipsLinesTooLongForAnAddress) {
  initialize();  // for the log; the library's own file browser finds no "eyetrackers.txt" here
  constexpr const char* kList = "list.txt";
  const std::string longest(kEyeTrackerAddressMaxLength, 'a');
  const std::string too_long(kEyeTrackerAddressMaxLength + 1, 'b');
  append_to_file(kList, "qev-tcp://127.0.0.2\n\n" + longest + "\n" + too_long + "\nqev-tcp://127.0.0.");
  found.clear();
  filebrowser_t* browser = filebrowser_create(record_found, kList);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(found, (Found{{"qev-tcp://127.0.0.2", "File browser"}, {"", "File browser"}, {longest, "File browser"}}));

  // The line completed by a second write; then a long line whose first part
  // arrives in this poll and the rest, over several reads, in the next.
  found.clear();
  append_to_file(kList, "3\n" + std::string(300, 'c'));
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(found, (Found{{"qev-tcp://127.0.0.3", "File browser"}}));
  found.clear();
  append_to_file(kList, std::string(20000, 'c') + "\nqev-tcp://127.0.0.4\nlast-without-line-feed");
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(found, (Found{{"qev-tcp://127.0.0.4", "File browser"}}));

  // A last line without a line feed is no address, poll after poll, until
  // its line feed is appended.
  found.clear();
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  EXPECT_TRUE(found.empty());
  append_to_file(kList, "\n");
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(found, (Found{{"last-without-line-feed", "File browser"}}));
  filebrowser_destroy(browser);

  ASSERT_TRUE(log().wait_for("File browser skipped line ", 2)) << log().dump();
  EXPECT_EQ(log().count("File browser skipped line 4 of list.txt"), 1u) << log().dump();
  EXPECT_EQ(log().count("File browser skipped line 6 of list.txt"), 1u) << log().dump();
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
  append_to_address_file("qev-tcp://127.0.0.2\nqev-tcp://127.0.0.3\n\n");
  initialize();
  const std::string first = failed_attempt("File browser", "qev-tcp://127.0.0.2");
  const std::string second = failed_attempt("File browser", "qev-tcp://127.0.0.3");
  ASSERT_TRUE(log().wait_for(first) && log().wait_for(second)) << log().dump();
  // A line appended after the first polls is picked up.
  const std::string third = failed_attempt("File browser", "qev-tcp://127.0.0.4");
  append_to_address_file("qev-tcp://127.0.0.4\n");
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
