// Creation without a service to talk to, and the platform hooks the
// device-connect request is built from.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "clients/velmo/prp_client/src/platform_hooks.h"
#include "tests/clients/velmo/prp_client/prp_client_test_support.h"
#include "tests/support/unique_names.h"

namespace {

using kavri_test::ClientHarness;
using kavri_test::line_of;
using kavri_test::messages;

// The size passed is one byte below PRP_CLIENT_STORAGE_SIZE although the vector behind it is large
// enough, so only the stated size can cause the refusal.
TEST(PrpClientCreate, StorageOneByteShortIsRefusedUntouched) {
  ClientHarness harness("kavri-prp://" + kavri_test::unique_name("nobody-"));
  // A known pattern in each word makes a write into the storage visible afterwards, even a write
  // of zeros.
  std::fill(harness.storage.begin(), harness.storage.end(), 0xA5A5A5A5A5A5A5A5ull);
  const prp_accumulator_alloc_t alloc{&harness.allocator, kavri_test::CountingAllocator::allocate,
                                      kavri_test::CountingAllocator::release};
  prp_client_t* client = nullptr;
  EXPECT_EQ(prp_client_create(&client, harness.storage.data(), PRP_CLIENT_STORAGE_SIZE - 1, &harness.config,
                              harness.log.setup(), alloc, nullptr, nullptr),
            PRP_ERROR_ENUM_INVALID_PARAMETER);
  EXPECT_EQ(client, nullptr);
  EXPECT_TRUE(std::all_of(harness.storage.begin(), harness.storage.end(),
                          [](uint64_t word) { return word == 0xA5A5A5A5A5A5A5A5ull; }));
  // No log line and no allocation: the size is checked before the caller's log and allocator are
  // put to use.
  EXPECT_EQ(harness.log.size(), 0u);
  EXPECT_EQ(harness.allocator.allocations(), 0u);
}

TEST(PrpClientCreate, NoServiceGivesConnectionFailedAndLeavesNothingBehind) {
  for (const char* scheme : {"kavri-prp://", "prp-embedded://", "prp-Embedded://"}) {
    SCOPED_TRACE(scheme);
    // A harness per scheme starts the callback count, the log and the allocator from zero, so one
    // scheme's results can't hide in another's.
    ClientHarness harness(scheme + kavri_test::unique_name("nobody-"));
    EXPECT_EQ(harness.create(), PRP_ERROR_ENUM_CONNECTION_FAILED);
    EXPECT_EQ(harness.client(), nullptr);
    EXPECT_EQ(harness.connected.calls, 0);
    // What counts here is live blocks, not allocations: a failed creation may allocate as long as
    // it gives everything back.
    EXPECT_EQ(harness.allocator.live(), 0u);
    const std::vector<std::string> lines = messages(harness.log);
    // Needed before the next two steps, as all_of holds for an empty list and back() on one is
    // undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line == line_of(PRP_ERROR_ENUM_CONNECTION_FAILED); }));
    const kavri_test::LogEntry last = harness.log.entries().back();
    EXPECT_EQ(last.level, LOGGING_LEVEL_ERROR);
    EXPECT_EQ(last.tag, "prp-client");
    EXPECT_EQ(last.tags, std::vector<std::string>{"PRP"});
    // Inside a lambda __func__ is "operator()", so the enclosing function's name doesn't show up
    // here.
    EXPECT_EQ(last.meta("Function"), "operator()");
  }
}

TEST(PrpClientCreate, AClientWithoutLogFunctionIsBuiltAllTheSame) {
  ClientHarness harness("kavri-prp://" + kavri_test::unique_name("nobody-"));
  const prp_accumulator_alloc_t alloc{&harness.allocator, kavri_test::CountingAllocator::allocate,
                                      kavri_test::CountingAllocator::release};
  prp_client_t* client = nullptr;
  // With a null log function creation still gets as far as the connection attempt: the result is
  // the connection failure, not a refused parameter.
  EXPECT_EQ(prp_client_create(&client, harness.storage.data(), PRP_CLIENT_STORAGE_SIZE, &harness.config,
                              logging_setup{nullptr, nullptr, "x", nullptr}, alloc, nullptr, nullptr),
            PRP_ERROR_ENUM_CONNECTION_FAILED);
}

TEST(PlatformHooks, ProcessNameIsTheProgramsBaseNameInThirtyTwoBitCharacters) {
  const std::u32string expected = kavri_test::own_program_name();
  // With more than three characters the 16-byte and 8-byte cases below really cut the name short.
  ASSERT_GT(expected.size(), 3u);
  // Capacities are in bytes and a character takes four. 16 bytes hold four units, three characters
  // and the terminator; 8 bytes hold one character and the terminator.
  const struct {
    size_t capacity;
    size_t characters;
  } cases[] = {{512, expected.size()}, {16, 3}, {8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    // The filler is non-zero, so the terminator checked below must have been written by the call.
    std::vector<char32_t> name(c.capacity / 4, U'\xFFFF');
    char path[8] = "unused";
    size_t name_size = 0;
    // Starting at 99 shows that the call sets the path size to 0, while the text in path has to
    // stay as it was.
    size_t path_size = 99;
    ASSERT_TRUE(platform_get_process_name(name.data(), c.capacity, &name_size, path, sizeof path, &path_size));
    // The reported size is in bytes and includes the terminator: three characters give (3 + 1) * 4
    // = 16.
    EXPECT_EQ(name_size, (c.characters + 1) * 4);
    EXPECT_EQ(path_size, 0u);
    EXPECT_STREQ(path, "unused");
    EXPECT_EQ(std::u32string(name.data(), c.characters), expected.substr(0, c.characters));
    EXPECT_EQ(name[c.characters], U'\0');
  }
  EXPECT_EQ(platform_get_pid(), static_cast<uint32_t>(getpid()));
}

}  // namespace
