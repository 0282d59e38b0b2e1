/*
 * Exercises the API context from creation to destruction, along with the clock and the callback
 * flag that hang on it. Tests that watch memory pass a CountingAllocator in a kavri_custom_alloc_t
 * record and read its counts; tests that watch logging use ApiLogCapture, which makes its own
 * context over such an allocator. Creation tests seed the out pointer with a value that is neither
 * null nor a context, so that "left alone" and "set to null" can be told apart. A context that a
 * test creates directly has to be destroyed by that test.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>

#include "clients/velmo/src/core/internal.h"
#include "clients/velmo/src/core/internal_logging.h"
#include "kavri/kavri.h"
#include "kavri/kavri_internal.h"
#include "tests/clients/velmo/api_log_capture.h"
#include "tests/clients/velmo/public_header_c.h"
#include "tests/support/counting_allocator.h"

using kavri_test::ApiLogCapture;
using kavri_test::CountingAllocator;

namespace {

// Swallows each line. A log record must carry a function, so a test that passes a record but does
// not care for the text needs one that does nothing.
void ignore_log(void*, kavri_log_level_t, const char*) {}

TEST(ApiVersion, IsTheLibrarysOwnAndRefusesNull) {
  kavri_version_t version{};
  ASSERT_EQ(kavri_test_c_api_round_trip(&version), 0);
  // C lays the legacy listing records out as C++ does.
  EXPECT_EQ(kavri_test_c_legacy_records_size(), sizeof(kavri_stream_type_t) + sizeof(kavri_stream_type_column_t) +
                                                    sizeof(kavri_extension_t) + sizeof(kavri_display_info_t) +
                                                    sizeof(kavri_gaze_hid_t) + 3);
#if KAVRI_LEAN
  // The expected numbers are picked when the test is compiled, so the test and the library have to
  // be built with the same KAVRI_LEAN setting.
  const kavri_version_t expected{5, 7, 0, 4};
#else
  const kavri_version_t expected{4, 24, 0, 33};
#endif
  EXPECT_EQ(version.major, expected.major);
  EXPECT_EQ(version.minor, expected.minor);
  EXPECT_EQ(version.revision, expected.revision);
  EXPECT_EQ(version.build, expected.build);
  EXPECT_EQ(kavri_get_api_version(nullptr), KAVRI_ERROR_INVALID_PARAMETER);
}

TEST(ApiCreate, RefusesBadRecordsWithoutAllocatingOrTouchingOut) {
  CountingAllocator allocator;
  const kavri_custom_alloc_t good_alloc{&allocator, CountingAllocator::allocate, CountingAllocator::release};
  const kavri_custom_alloc_t no_alloc{&allocator, nullptr, CountingAllocator::release};
  const kavri_custom_alloc_t no_free{&allocator, CountingAllocator::allocate, nullptr};
  const kavri_custom_log_t no_log{nullptr, nullptr};
  struct Case {
    const char* what;
    const kavri_custom_alloc_t* alloc;
    const kavri_custom_log_t* log;
  };
  // Each case breaks one function pointer and leaves the others good, so a refusal can be put down
  // to that pointer. The last case pairs a good allocator with a bad log record: with the
  // allocation count still 0 at the end, the log record must have been checked before any block
  // was taken.
  for (const Case& c : {Case{"allocation function null", &no_alloc, nullptr},
                        Case{"release function null", &no_free, nullptr},
                        Case{"log function null", &good_alloc, &no_log}}) {
    SCOPED_TRACE(c.what);
    // Never dereferenced, only compared: the check after the call fails if create stores a context
    // and also if it clears the pointer.
    auto* sentinel = reinterpret_cast<kavri_api_t*>(0x1);
    kavri_api_t* api = sentinel;
    EXPECT_EQ(kavri_api_create(&api, c.alloc, c.log), KAVRI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(api, sentinel);
  }
  EXPECT_EQ(kavri_api_create(nullptr, &good_alloc, nullptr), KAVRI_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(allocator.allocations(), 0u);
}

TEST(ApiCreate, TakesAndReleasesItsBlockThroughTheAllocator) {
  CountingAllocator allocator;
  const kavri_custom_alloc_t alloc{&allocator, CountingAllocator::allocate, CountingAllocator::release};
  const kavri_custom_log_t log{nullptr, ignore_log};
  kavri_api_t* api = nullptr;
  ASSERT_EQ(kavri_api_create(&api, &alloc, &log), KAVRI_ERROR_NO_ERROR);
  ASSERT_NE(api, nullptr);
  // The context is one single block. The live count is therefore 2 while the 64-byte block below
  // is held, and 0 once that block and then the context are given back.
  EXPECT_EQ(allocator.allocations(), 1u);

  // Device-engine blocks go through the same allocator.
  void* block = internal_api_alloc(api, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(allocator.live(), 2u);
  internal_api_free(api, block);

  EXPECT_EQ(kavri_api_destroy(api), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(allocator.live(), 0u);
  // Unlike free(), destroying null is an error and not a silent success.
  EXPECT_EQ(kavri_api_destroy(nullptr), KAVRI_ERROR_INVALID_PARAMETER);
}

TEST(ApiCreate, AllocationFailureGivesSevenAndNullOut) {
  CountingAllocator allocator;
  // No allocation at all is granted, so the request for the context block itself fails.
  allocator.fail_after(0);
  const kavri_custom_alloc_t alloc{&allocator, CountingAllocator::allocate, CountingAllocator::release};
  kavri_api_t* api = reinterpret_cast<kavri_api_t*>(0x1);
  EXPECT_EQ(kavri_api_create(&api, &alloc, nullptr), KAVRI_ERROR_ALLOCATION_FAILED);
  // A creation that was tried and failed writes null, whereas a refused parameter leaves the
  // caller's pointer as it was.
  EXPECT_EQ(api, nullptr);
  EXPECT_EQ(allocator.live(), 0u);
}

// Nothing leaves the C interface as an exception.
static_assert(noexcept(kavri_api_create(nullptr, nullptr, nullptr)));
// The operand of noexcept is not evaluated, so neither call runs. A declaration that loses its
// noexcept stops the build here.
static_assert(noexcept(kavri_error_message(KAVRI_ERROR_NO_ERROR)));

// A C++ caller's allocator built on operator new throws when memory runs out.
void* throwing_allocate(void*, size_t) { throw std::bad_alloc(); }
// Has to be there because a null release function is refused before allocation is tried, which
// would hide the throw under test.
void never_release(void*, void*) {}

TEST(ApiCreate, AnAllocatorThatThrowsGivesTheInternalErrorAndTheProcessGoesOn) {
  const kavri_custom_alloc_t alloc{nullptr, throwing_allocate, never_release};
  kavri_api_t* api = reinterpret_cast<kavri_api_t*>(0x1);
  // The exception is caught inside create and gets its own code, different from the one for the
  // failing CountingAllocator above.
  EXPECT_EQ(kavri_api_create(&api, &alloc, nullptr), KAVRI_ERROR_INTERNAL);
  EXPECT_EQ(api, nullptr);
  ASSERT_EQ(kavri_api_create(&api, nullptr, nullptr), KAVRI_ERROR_NO_ERROR);
  EXPECT_EQ(kavri_api_destroy(api), KAVRI_ERROR_NO_ERROR);
}

// Runs both the formatted and the tagged logging call on a context with no log function. There is
// no output to look at: the test passes if both calls return and the context can still be
// destroyed.
TEST(ApiCreate, WithoutLogRecordLogsNothingAndStillWorks) {
  kavri_api_t* api = nullptr;
  ASSERT_EQ(kavri_api_create(&api, nullptr, nullptr), KAVRI_ERROR_NO_ERROR);
  // A long text takes the heap path of the default allocator.
  internal_logf(api, KAVRI_LOG_LEVEL_ERROR, "%0400d", 7);
  internal_log(LOGGING_LEVEL_ERROR, api, "VEC", "dropped", create_tags(1, "PRP", nullptr), nullptr);
  EXPECT_EQ(kavri_api_destroy(api), KAVRI_ERROR_NO_ERROR);
}

TEST(HostClock, IsMonotonicMicroseconds) {
  ApiLogCapture capture;
  ASSERT_NE(capture.api, nullptr);
  int64_t first = 0, second = 0;
  internal_system_clock(capture.api, &first);
  internal_system_clock(capture.api, &second);
  EXPECT_GT(first, 0);
  EXPECT_GE(second, first);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The seconds are widened before the multiplication so it cannot overflow a 32-bit time_t. This
  // reading is taken after the other two, so it may not be smaller; a library clock that counted
  // from 1970 would be far larger than it and fail.
  const int64_t monotonic_us = int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
  EXPECT_LE(second, monotonic_us);
}

TEST(CallbackFlag, IsPerThreadAndPerContext) {
  ApiLogCapture one, two;
  ASSERT_NE(one.api, nullptr);
  ASSERT_NE(two.api, nullptr);
  EXPECT_FALSE(is_callback_in_progress(one.api));

  set_callback_in_progress(one.api, true);
  EXPECT_TRUE(is_callback_in_progress(one.api));
  EXPECT_FALSE(is_callback_in_progress(two.api));
  // Starts as true, so the false checked below can only have come from the other thread; join()
  // makes the read safe to order after the write.
  bool seen_on_other_thread = true;
  std::thread([&] { seen_on_other_thread = is_callback_in_progress(one.api); }).join();
  EXPECT_FALSE(seen_on_other_thread);

  set_callback_in_progress(one.api, false);
  EXPECT_FALSE(is_callback_in_progress(one.api));
  EXPECT_FALSE(is_callback_in_progress(nullptr));
}

TEST(CallbackFlag, KeyHelpersSetAndReadDirectly) {
  // A new pthread key holds null in every thread, which has to read as a clear flag before
  // anything was set.
  pthread_key_t key;
  ASSERT_TRUE(create_tls_callback_in_progress(&key));
  EXPECT_FALSE(tls_flag_get(&key));
  EXPECT_TRUE(tls_flag_set(&key, true));
  EXPECT_TRUE(tls_flag_get(&key));
  // The result tells whether the store worked, not what the flag now is, so clearing returns true
  // as well.
  EXPECT_TRUE(tls_flag_set(&key, false));
  EXPECT_FALSE(tls_flag_get(&key));
  EXPECT_TRUE(destroy_tls_callback_in_progress(&key));
}

TEST(ApiDestroy, FromInsideACallbackIsRefusedAndLoggedAndLeavesTheContextUsable) {
  ApiLogCapture capture;
  ASSERT_NE(capture.api, nullptr);
  set_callback_in_progress(capture.api, true);
  EXPECT_EQ(kavri_api_destroy(capture.api), KAVRI_ERROR_CALLBACK_IN_PROGRESS);

  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, KAVRI_LOG_LEVEL_ERROR);
  // kavri.cpp(<line>): error "KAVRI_ERROR_CALLBACK_IN_PROGRESS" (00000010) in function "kavri_api_destroy"
  const std::string& text = lines[0].text;
  const std::string head = "kavri.cpp(";
  const std::string tail = "): error \"KAVRI_ERROR_CALLBACK_IN_PROGRESS\" (00000010) in function \"kavri_api_destroy\"";
  // Strictly longer, so at least one character is left for the line number and the subtractions
  // below cannot wrap.
  ASSERT_GT(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  const std::string line_number = text.substr(head.size(), text.size() - head.size() - tail.size());
  EXPECT_EQ(line_number.find_first_not_of("0123456789"), std::string::npos) << text;

  void* block = internal_api_alloc(capture.api, 16);
  EXPECT_NE(block, nullptr);
  internal_api_free(capture.api, block);
  // While the flag is set, every destroy on this thread would be refused like the first one.
  set_callback_in_progress(capture.api, false);
  EXPECT_EQ(kavri_api_destroy(capture.api), KAVRI_ERROR_NO_ERROR);
  // Keeps the destructor of ApiLogCapture from destroying the context a second time.
  capture.api = nullptr;
  EXPECT_EQ(capture.allocator.live(), 0u);
}

}  // namespace
