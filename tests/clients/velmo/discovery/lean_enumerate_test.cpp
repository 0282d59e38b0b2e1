// The lean library's kavri_enumerate_local_device_urls: the listening local
// service sockets only, "KAVRIPRP-" and "KAVRIPRPX-" names alike, as
// "kavri-prp://" URLs. Other processes may list devices at the same time, so
// only URLs with this test's unique names are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kavri/kavri_discovery.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/clients/velmo/discovery/local_sockets.h"
#include "tests/support/unique_names.h"

namespace {

using kavri_test::AbstractSocket;
using kavri_test::ApiLogCapture;

// Each URL is copied into a std::string during the call, so the test does not depend on how long
// the library keeps the pointer alive. user_data has to be the vector that was passed along with
// this function.
void collect(const char* url, void* user_data) { static_cast<std::vector<std::string>*>(user_data)->push_back(url); }

std::vector<std::string> with(const std::vector<std::string>& urls, const std::string& part) {
  std::vector<std::string> out;
  for (const std::string& url : urls)
    if (url.find(part) != std::string::npos) out.push_back(url);
  return out;
}

TEST(LeanEnumerate, ListsListeningServicesOfBothPrefixes) {
  ApiLogCapture log;
  const std::string name = kavri_test::unique_name("lean-disc-");
  AbstractSocket plain("KAVRIPRP-" + name + "-a", true);
  AbstractSocket extended("KAVRIPRPX-" + name + "-b", true);
  AbstractSocket bound_only("KAVRIPRPX-" + name + "-c", false);
  AbstractSocket legacy("KAVRI-" + name + "-d", true);
  // All four have to exist first: a "-c" or "-d" socket that failed to bind would be absent from
  // the result for the wrong reason.
  ASSERT_TRUE(plain.ok() && extended.ok() && bound_only.ok() && legacy.ok());

  std::vector<std::string> urls;
  ASSERT_EQ(kavri_enumerate_local_device_urls(log.api, collect, &urls), KAVRI_ERROR_NO_ERROR);
  const std::vector<std::string> expected = {"kavri-prp://" + name + "-a", "kavri-prp://" + name + "-b"};
  std::vector<std::string> ours = with(urls, name);
  // Sorting removes the dependence on the order in which the system lists sockets; "-a" sorts
  // before "-b", as in expected.
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, expected) << "no legacy socket and no socket that does not listen";
  EXPECT_TRUE(log.lines().empty());
}

TEST(LeanEnumerate, RefusesMissingArguments) {
  ApiLogCapture log;
  std::vector<std::string> urls;
  EXPECT_EQ(kavri_enumerate_local_device_urls(nullptr, collect, &urls), KAVRI_ERROR_INVALID_PARAMETER);
  // Without an api the refusal shows only in the return value.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(kavri_enumerate_local_device_urls(log.api, nullptr, &urls), KAVRI_ERROR_INVALID_PARAMETER);
  // With an api the same refusal also writes exactly one line, which names the error.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].text.find("KAVRI_ERROR_INVALID_PARAMETER"), std::string::npos);
  // The vector was passed to both refused calls, so one check covers them.
  EXPECT_TRUE(urls.empty());
}

}  // namespace
