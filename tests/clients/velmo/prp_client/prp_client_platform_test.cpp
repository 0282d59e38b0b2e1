// The platform hooks against this machine's real /proc/net/unix, with
// sockets the test makes under unique names, and the list of properties whose
// notifications have callbacks of their own. Built for both libraries.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "clients/velmo/prp_client/src/notification_properties.h"
#include "clients/velmo/prp_client/src/platform_hooks.h"
#include "flavor/flavor.h"
#include "tests/peers/raw_socket_peer.h"
#include "tests/support/log_recorder.h"
#include "tests/support/unique_names.h"

namespace {

using kavri_test::Fd;

// An abstract unix stream socket bound to `name` but not listening.
Fd bound_only(const std::string& name) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM, 0));
  // Zeroed, so the first byte of sun_path stays 0; on Linux that leading zero is what puts the
  // name in the abstract namespace.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The name goes in after the leading zero, so it may be at most one byte shorter than sun_path.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // Every byte within the length belongs to an abstract name, so it must end exactly with the
  // name. Passing the size of the whole structure would add trailing zeros to it.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // A failed bind gives back an invalid descriptor, which the caller has to check.
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) fd.reset();
  return fd;
}

// The URLs reported whose id holds `marker`.
std::set<std::string> listed(const std::string& marker, kavri_test::LogRecorder* log, prp_error_t* result) {
  std::set<std::string> urls;
  *result = platform_enumerate_devices(
      log->setup("owner"),
      [](const char* url, void* user) { static_cast<std::set<std::string>*>(user)->insert(url); }, &urls);
  // The machine may be running services of its own, so everything without this test's marker is
  // dropped.
  std::erase_if(urls, [&](const std::string& url) { return url.find(marker) == std::string::npos; });
  return urls;
}

TEST(PlatformEnumerateDevices, ListsExactlyTheListeningServiceSockets) {
  const std::string marker = kavri_test::unique_name("enum-");
  const Fd first = kavri_test::raw_unix_listen("KAVRIPRP-" + marker + "-a", 4);
  const Fd second = kavri_test::raw_unix_listen("KAVRIPRP-" + marker + "-b", 4);
  const Fd not_listening = bound_only("KAVRIPRP-" + marker + "-c");
  const Fd other_kind = kavri_test::raw_unix_listen("KAVRI-" + marker + "-d", 4);
  const Fd extended = kavri_test::raw_unix_listen("KAVRIPRPX-" + marker + "-e", 4);
  // The sockets that must not be listed are checked as well: had one failed to open, its absence
  // from the list would prove nothing. All of them stay open until the test ends.
  ASSERT_TRUE(first.valid() && second.valid() && not_listening.valid() && other_kind.valid() && extended.valid());

  kavri_test::LogRecorder log;
  // Starts as an error, so the success checked below must have been written by the call.
  prp_error_t result = PRP_ERROR_INTERNAL;
  // The id in the URL is the socket name without its "KAVRIPRP-" prefix.
  std::set<std::string> expected{"kavri-prp://" + marker + "-a", "kavri-prp://" + marker + "-b"};
  // Only the lean library also serves "KAVRIPRPX-" services, under the same scheme.
  if constexpr (kavri::flavor::lean) expected.insert("kavri-prp://" + marker + "-e");
  EXPECT_EQ(listed(marker, &log, &result), expected);
  EXPECT_EQ(result, PRP_ERROR_NO_ERROR);
  EXPECT_EQ(log.size(), 0u);
}

TEST(PlatformEnumerateDevices, OtherPlatformRuntimesReportNothing) {
  kavri_test::LogRecorder log;
  // Shared by both calls, so a callback from either one makes the final check fail.
  int calls = 0;
  const auto count = [](const char*, void* user) { ++*static_cast<int*>(user); };
#if !KAVRI_LEAN
  EXPECT_EQ(platform_enumerate_zel_devices(log.setup(), count, &calls), PRP_ERROR_NO_ERROR);
#endif
  EXPECT_EQ(platform_enumerate_binders_devices(log.setup(), count, &calls), PRP_ERROR_NO_ERROR);
  EXPECT_EQ(calls, 0);
}

TEST(NotificationIsImplementedAsProperty, OnlyThePropertiesWithCallbacksOfTheirOwn) {
  const std::set<uint32_t> property_backed{11, 13, 14, 17, 18, 20, 24, 25};
  // Runs well past the highest listed property, 25, so the gaps and the values above it are
  // checked too.
  for (uint32_t property = 0; property < 40; ++property) {
    SCOPED_TRACE(property);
    EXPECT_EQ(kavri_notification_is_implemented_as_property(prp_property_enum_t{property}),
              property_backed.count(property) == 1);
  }
  // The largest 32-bit value, far outside the listed range, must simply give false.
  EXPECT_FALSE(kavri_notification_is_implemented_as_property(prp_property_enum_t{0xFFFFFFFFu}));
}

}  // namespace
