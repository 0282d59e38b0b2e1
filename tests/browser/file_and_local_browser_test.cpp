// The file browser alone and on the browser thread, and the local browser
// finding the PRP service peer and re-arming its tracker after a restart, in
// both libraries.
#include <string>
#include <vector>

#include "browser/filebrowser.h"
#include "research/eyetracker.h"
#include "tests/browser/browser_fixture.h"
#include "tests/peers/prp_service_peer.h"

namespace kavri_test {
namespace {

std::vector<std::pair<std::string, std::string>> found;
void record_found(const char* address, const char* browser_name) { found.emplace_back(address, browser_name); }

using FileBrowser = BrowsersInDirectory;

TEST_F(FileBrowser, ReadsLinesAndPiecesAndGoesOnAfterTheEnd) {
  const std::string long_line(1500, 'x');
  append_to_address_file("qev-tcp://127.0.0.2\nqev-tcp://127.0.0.3\n\n" + long_line + "\nlast-without-line-feed");
  found.clear();
  filebrowser_t* browser = filebrowser_create(record_found, "eyetrackers.txt");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"qev-tcp://127.0.0.2", "File browser"}, {"qev-tcp://127.0.0.3", "File browser"},
      {"", "File browser"},                    {long_line.substr(0, 999), "File browser"},
      {long_line.substr(999), "File browser"}, {"last-without-line-feed", "File browser"}};
  EXPECT_EQ(found, expected);

  // Nothing new: nothing found; lines appended later are read by the next poll.
  found.clear();
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  EXPECT_TRUE(found.empty());
  append_to_address_file("\nqev-tcp://127.0.0.4\n");
  EXPECT_EQ(browser_poll(browser, 100), KAVRI_ORV_STATUS_OK);
  // The piece after the earlier unterminated line, then the new line.
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"", "File browser"},
                                                                     {"qev-tcp://127.0.0.4", "File browser"}}));
  filebrowser_destroy(browser);
}

TEST_F(FileBrowser, MissingFileLeavesItIdle) {
  found.clear();
  filebrowser_t* browser = filebrowser_create(record_found, "eyetrackers.txt");
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->file, nullptr);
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
  KavriOrvEyeTracker* trackers[4] = {};
  size_t count = 0;
  ASSERT_EQ(kavri_orv_find_all_eyetrackers(trackers, 4, &count), KAVRI_ORV_STATUS_OK);
  ASSERT_TRUE(log().wait_for("Local browser found and connected to " + peer.url() + " ")) << log().dump();
  ASSERT_EQ(kavri_orv_find_all_eyetrackers(trackers, 4, &count), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(count, 1u);
  char address[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(trackers[0], EYETRACKER_ADDRESS, address);
  EXPECT_EQ(address, peer.url());

  peer.stop();
  ASSERT_TRUE(log().wait_for("Connection to eye tracker lost " + peer.url())) << log().dump();
  ASSERT_TRUE(peer.restart()) << peer.error();
  // Re-armed by the local browser: a second attempt, which connects.
  ASSERT_TRUE(log().wait_for("Local browser found and connected to " + peer.url() + " ", 2)) << log().dump();
  ASSERT_EQ(kavri_orv_find_all_eyetrackers(trackers, 4, &count), KAVRI_ORV_STATUS_OK);
  EXPECT_EQ(count, 1u);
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
  KavriOrvEyeTracker* trackers[4] = {};
  size_t count = 0;
  ASSERT_EQ(kavri_orv_find_all_eyetrackers(trackers, 4, &count), KAVRI_ORV_STATUS_OK);
  ASSERT_EQ(count, 1u);
  char address[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(trackers[0], EYETRACKER_ADDRESS, address);
  EXPECT_EQ(address, peer.url());
}
#endif

}  // namespace
}  // namespace kavri_test
