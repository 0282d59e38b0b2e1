// The scan of the local socket table, over hand-written tables in the layout
// of /proc/net/unix.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "clients/velmo/src/core/discovery.h"
#include "tests/support/unique_names.h"

namespace {

// Serves as the context of both callbacks, so one object gathers the URLs, the log lines and the
// result of a single scan.
struct Scan {
  std::vector<std::string> urls;
  std::vector<std::pair<discovery_log_level_t, std::string>> lines;
  discovery_error_t result = DISCOVERY_ERROR_NO_ERROR;

  static void receive(const char* url, void* user_data) { static_cast<Scan*>(user_data)->urls.push_back(url); }
  static void log(void* context, discovery_log_level_t level, const char* text) {
    static_cast<Scan*>(context)->lines.emplace_back(level, text);
  }
};

Scan scan_table(const std::string& table) {
  kavri_test::TempDir directory("kavri-discovery");
  const std::string path = directory.file("unix");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the scan opens it. The directory object has to live until the scan is over.
  std::ofstream(path) << table;
  Scan scan;
  const discovery_custom_log_t log{&scan, Scan::log};
  scan.result = discovery_scan_socket_table(&log, path.c_str(), Scan::receive, &scan);
  return scan;
}

// One line of /proc/net/unix: Num RefCount Protocol Flags Type St Inode Path.
std::string line(const std::string& flags, const std::string& path) {
  // Only the fourth field and the path vary. Type and St stay the same in every line, so a
  // difference between two cases comes from the flags or the name alone.
  return "0000000000000000: 00000002 00000000 " + flags + " 0001 01 4711 " + path + "\n";
}

const std::string kHeader = "Num       RefCount Protocol Flags    Type St Inode Path\n";

TEST(SocketTableScan, ReportsListeningKavriSocketsOnly) {
  struct Case {
    const char* what;
    std::string table;
    std::vector<std::string> urls;
  };
  // Flags must equal 00010000 exactly: 00010001 has the same bit set and is still left out. The
  // name starts after "KAVRI-", wherever that stands in the path, and "KAVRIPRP-" does not match
  // because of its missing hyphen. The last case gives b before a, so URLs keep the order of the
  // table.
  const Case cases[] = {
      {"abstract, listening", kHeader + line("00010000", "@KAVRI-tracker1"), {"kavri-vlp://tracker1"}},
      {"path, listening", line("00010000", "/run/x/KAVRI-tracker2"), {"kavri-vlp://tracker2"}},
      {"connected", line("00000000", "@KAVRI-tracker1"), {}},
      {"other flags", line("00010001", "@KAVRI-tracker1"), {}},
      {"service socket", line("00010000", "@KAVRIPRP-service1"), {}},
      {"no name", line("00010000", "@other"), {}},
      {"fewer than four fields", "00000000: KAVRI-tracker1\n", {}},
      {"last line without newline", "0000: 00000002 00000000 00010000 0001 01 1 @KAVRI-end", {"kavri-vlp://end"}},
      {"file order",
       line("00010000", "@KAVRI-b") + line("00000000", "@KAVRI-c") + line("00010000", "@KAVRI-a"),
       {"kavri-vlp://b", "kavri-vlp://a"}},
  };
  for (const Case& c : cases) {
    const Scan scan = scan_table(c.table);
    EXPECT_EQ(scan.result, DISCOVERY_ERROR_NO_ERROR) << c.what;
    EXPECT_EQ(scan.urls, c.urls) << c.what;
    EXPECT_TRUE(scan.lines.empty()) << c.what;
  }
}

// A name that cannot make a 255-character URL stops the scan with 1; what was
// reported before stays reported. Such a name only fits in the 255-character
// piece that follows the first piece of a long line.
TEST(SocketTableScan, NameTooLongForUrlStopsTheScan) {
  const std::string filler(255, 'x');
  const std::string longest = filler + "KAVRI-" + std::string(243, 'n') + "\n";
  const std::string too_long = filler + "KAVRI-" + std::string(244, 'n') + "\n";

  Scan fits = scan_table(line("00010000", "@KAVRI-a") + longest + line("00010000", "@KAVRI-b"));
  EXPECT_EQ(fits.result, DISCOVERY_ERROR_NO_ERROR);
  // The long name is accepted but not listed, because its piece has no flags field.
  EXPECT_EQ(fits.urls, (std::vector<std::string>{"kavri-vlp://a", "kavri-vlp://b"}));

  Scan refused = scan_table(line("00010000", "@KAVRI-a") + too_long + line("00010000", "@KAVRI-b"));
  // The piece has no flags field here either, yet it ends the scan, so the length is checked
  // before the flags. Socket b comes later in the table and is never reached.
  EXPECT_EQ(refused.result, DISCOVERY_ERROR_INTERNAL);
  EXPECT_EQ(refused.urls, std::vector<std::string>{"kavri-vlp://a"});
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_EQ(refused.lines[0].first, DISCOVERY_LOG_LEVEL_ERROR);
  EXPECT_NE(refused.lines[0].second.find(
                "error \"DISCOVERY_ERROR_INTERNAL\" (00000001) in function \"enumerate_KAVRIprefixed_pipe_urls\""),
            std::string::npos)
      << refused.lines[0].second;
}

TEST(SocketTableScan, UnreadableTableListsNothingAndSucceeds) {
  Scan scan;
  const discovery_custom_log_t log{&scan, Scan::log};
  // A missing table counts as an empty one: no error and no log line.
  EXPECT_EQ(discovery_scan_socket_table(&log, "/nonexistent/kavri/unix", Scan::receive, &scan),
            DISCOVERY_ERROR_NO_ERROR);
  EXPECT_TRUE(scan.urls.empty());
  EXPECT_TRUE(scan.lines.empty());
}

TEST(SocketTableScan, ErrorNames) {
  EXPECT_STREQ(string_from_discovery_error(DISCOVERY_ERROR_INTERNAL), "DISCOVERY_ERROR_INTERNAL");
  EXPECT_STREQ(string_from_discovery_error(static_cast<discovery_error_t>(0x2a)), "Undefined kavri error (0x2a).");
}

}  // namespace
