/*
 * Checks the C interface for threads, mutexes, conditions and linked lists, including what each
 * does with null arguments. Conditions act as flags that a successful wait or query clears, and
 * the thread tests use one to learn that a detached thread has run. The list tests share a fixture
 * whose free function appends each freed item's letter to a static string, so both the fact and
 * the order of freeing can be compared. Items are letters owned by the tests; the list holds only
 * pointers to them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "kavri/kavri_orv_threads.h"

// C linkage, so that the name matches a function compiled as C. It returns 0 on success.
extern "C" int kavri_test_research_c_round_trip(void);

namespace {

TEST(PublicHeaders, CompileAndWorkInC) { EXPECT_EQ(kavri_test_research_c_round_trip(), 0); }

// The condition is a flag and not a counter: two signals before a wait leave it set once, and the
// wait that sees it clears it.
TEST(Condition, TwoSignalsAreConsumedByOneWait) {
  kavri_threads_cond_t* cond = kavri_threads_cond_create();
  kavri_threads_cond_signal(cond);
  kavri_threads_cond_signal(cond);
  EXPECT_EQ(kavri_threads_cond_wait(cond, INT_MAX), 1);  // set: at once
  EXPECT_EQ(kavri_threads_cond_wait(cond, 10), 0);       // consumed: times out
  EXPECT_EQ(kavri_threads_cond_is_signaled(cond), 0);
  kavri_threads_cond_signal(cond);
  // Asking also consumes the signal, which is why the same question gives 0 on the next line.
  EXPECT_EQ(kavri_threads_cond_is_signaled(cond), 1);
  EXPECT_EQ(kavri_threads_cond_is_signaled(cond), 0);
  kavri_threads_cond_signal(cond);
  EXPECT_EQ(kavri_threads_cond_wait_infinite(cond), 1);
  // A timeout of 0 only polls: the infinite wait above has taken the signal, so nothing is left.
  EXPECT_EQ(kavri_threads_cond_wait(cond, 0), 0);
  kavri_threads_cond_destroy(cond);
}

TEST(Condition, SignalFromAnotherThreadEndsAWait) {
  kavri_threads_cond_t* cond = kavri_threads_cond_create();
  std::thread signaller([cond] { kavri_threads_cond_signal(cond); });
  // Either order of the threads works: a signal sent before this wait begins stays set until the
  // wait takes it.
  EXPECT_EQ(kavri_threads_cond_wait(cond, INT_MAX), 1);
  signaller.join();
  kavri_threads_cond_destroy(cond);
}

TEST(Condition, NullIsIgnored) {
  kavri_threads_cond_signal(nullptr);
  EXPECT_EQ(kavri_threads_cond_is_signaled(nullptr), 0);
  EXPECT_EQ(kavri_threads_cond_wait(nullptr, 1000), 0);
  EXPECT_EQ(kavri_threads_cond_wait_infinite(nullptr), 0);
  kavri_threads_cond_destroy(nullptr);
}

TEST(Threads, RunJoinAndReleaseOrDetach) {
  std::atomic<int> runs{0};
  auto run = [](void* n) -> void* {
    ++*static_cast<std::atomic<int>*>(n);
    return nullptr;
  };
  kavri_threads_t* joined = kavri_threads_create(run, &runs);
  ASSERT_NE(joined, nullptr);
  kavri_threads_join(joined);
  EXPECT_EQ(runs, 1);
  kavri_threads_join(joined);  // a second join does not wait on a gone thread
  kavri_threads_release(joined);

  // Released without a join: detached, so it cleans up after itself.
  kavri_threads_cond_t* done = kavri_threads_cond_create();
  // The lambda captures nothing so that it converts to a plain function pointer; the condition
  // travels through the data argument instead.
  kavri_threads_t* detached = kavri_threads_create(
      [](void* d) -> void* {
        kavri_threads_cond_signal(static_cast<kavri_threads_cond_t*>(d));
        return nullptr;
      },
      done);
  kavri_threads_release(detached);
  // With no join possible after the release, this wait is what keeps the condition alive until the
  // thread has signalled it.
  EXPECT_EQ(kavri_threads_cond_wait_infinite(done), 1);
  kavri_threads_cond_destroy(done);

  kavri_threads_join(nullptr);
  kavri_threads_release(nullptr);
  kavri_threads_terminate(nullptr);
}

TEST(Threads, MutexIsRecursiveAndExcludesOtherThreads) {
  kavri_threads_mutex_t* mutex = kavri_threads_mutex_create();
  ASSERT_EQ(kavri_threads_mutex_lock(mutex), 0);
  ASSERT_EQ(kavri_threads_mutex_lock(mutex), 0);
  int shared = 0;
  // Starts while this thread holds the mutex twice, so it blocks until the second unlock.
  std::thread other([&] {
    kavri_threads_mutex_lock(mutex);
    shared = 2;  // only once both locks of the main thread are gone
    kavri_threads_mutex_unlock(mutex);
  });
  shared = 1;
  // One unlock for two locks leaves the mutex held, so the other thread cannot have written 2 yet.
  EXPECT_EQ(kavri_threads_mutex_unlock(mutex), 0);
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(kavri_threads_mutex_unlock(mutex), 0);
  // After the join the other thread's write is complete and can be read without the mutex.
  other.join();
  EXPECT_EQ(shared, 2);
  kavri_threads_mutex_destroy(mutex);
  EXPECT_EQ(kavri_threads_mutex_lock(nullptr), 0);
  EXPECT_EQ(kavri_threads_mutex_unlock(nullptr), 0);
}

class List : public ::testing::Test {
 protected:
  // The record of freed items is static and outlives each test's fixture, so it is emptied here.
  void SetUp() override {
    ASSERT_NE(list_ = kavri_linked_list_create(), nullptr);
    freed_.clear();
  }
  void TearDown() override { kavri_linked_list_destroy(list_); }
  // Static because the list takes a plain function that gets only the item, with no pointer to the
  // fixture. That is also why freed_ is static.
  static void record_free(void* data) { freed_.push_back(*static_cast<char*>(data)); }

  kavri_linked_list_t* list_ = nullptr;
  char a_ = 'A', b_ = 'B', c_ = 'C';
  static std::string freed_;
};
std::string List::freed_;

// Added as A, B, C and walked as C, B, A. The list keeps the walk's position itself: get_first
// resets it, get_next advances it, and past the end it keeps returning null.
TEST_F(List, WalksFromNewestToOldestAndStaysAtTheEnd) {
  EXPECT_EQ(kavri_linked_list_is_empty(list_), 1);
  EXPECT_EQ(kavri_linked_list_get_first(list_), nullptr);
  EXPECT_EQ(kavri_linked_list_get_next(list_), nullptr);
  for (char* data : {&a_, &b_, &c_}) kavri_linked_list_add(list_, data, nullptr);
  EXPECT_EQ(kavri_linked_list_is_empty(list_), 0);
  std::string walk(1, *static_cast<char*>(kavri_linked_list_get_first(list_)));
  while (void* data = kavri_linked_list_get_next(list_)) walk += *static_cast<char*>(data);
  EXPECT_EQ(walk, "CBA");
  EXPECT_EQ(kavri_linked_list_get_next(list_), nullptr);
  EXPECT_EQ(kavri_linked_list_get_next(list_), nullptr);
  EXPECT_EQ(kavri_linked_list_get_first(list_), &c_);  // a new walk starts over
}

// Both removals take an item out, but only the plain one calls its free function. From A, B, C: B
// leaves silently, C is recorded, and destroying the list frees the remaining A, giving "CA".
TEST_F(List, RemoveFreesOnlyWhatIsThereAndWhatIsTheLists) {
  char absent = 'X';
  kavri_linked_list_add(list_, &a_, record_free);
  kavri_linked_list_add(list_, &b_, record_free);
  kavri_linked_list_add(list_, &c_, record_free);
  kavri_linked_list_remove(list_, &absent);
  kavri_linked_list_remove_dont_free(list_, &absent);
  EXPECT_EQ(freed_, "");
  kavri_linked_list_remove_dont_free(list_, &b_);
  EXPECT_EQ(freed_, "");
  kavri_linked_list_remove(list_, &c_);
  EXPECT_EQ(freed_, "C");
  EXPECT_EQ(kavri_linked_list_get_first(list_), &a_);
  EXPECT_EQ(kavri_linked_list_get_next(list_), nullptr);
  kavri_linked_list_destroy(list_);  // frees what is left
  // Keeps TearDown from destroying the list a second time; destroying null does nothing.
  list_ = nullptr;
  EXPECT_EQ(freed_, "CA");
}

TEST_F(List, MatchAndFreeFunctionsMayUseTheListAgain) {
  // Static, so the lambda below can use it without a capture and still convert to a function
  // pointer.
  static kavri_linked_list_t* list;
  list = list_;
  kavri_linked_list_add(list_, &a_, [](void* data) {
    record_free(data);
    EXPECT_EQ(kavri_linked_list_is_empty(list), 0);  // B is still there
  });
  kavri_linked_list_add(list_, &b_, nullptr);
  // Calls back into the list while the list is searching. A lock that is held during the match and
  // is not recursive would hang here.
  auto match_a = [](void* data, void*) {
    return *static_cast<char*>(data) == 'A' && kavri_linked_list_get(list, [](void*, void*) { return 1; }, nullptr)
               ? 1
               : 0;
  };
  std::thread other([&] { EXPECT_EQ(kavri_linked_list_get(list_, match_a, nullptr), &a_); });
  other.join();
  kavri_linked_list_remove(list_, &a_);
  EXPECT_EQ(freed_, "A");
}

TEST(ListNull, IsToleratedEverywhere) {
  char data = 'D';
  kavri_linked_list_t* list = kavri_linked_list_create();
  // A null item is not stored, so the list still counts as empty.
  kavri_linked_list_add(list, nullptr, nullptr);
  EXPECT_EQ(kavri_linked_list_is_empty(list), 1);
  kavri_linked_list_add(list, &data, nullptr);
  // The list holds an item here, so the null result comes from the missing match function.
  EXPECT_EQ(kavri_linked_list_get(list, nullptr, nullptr), nullptr);
  kavri_linked_list_remove(list, nullptr);
  kavri_linked_list_destroy(list);
  kavri_linked_list_add(nullptr, &data, nullptr);
  EXPECT_EQ(kavri_linked_list_is_empty(nullptr), 1);
  EXPECT_EQ(kavri_linked_list_get_first(nullptr), nullptr);
  EXPECT_EQ(kavri_linked_list_get_next(nullptr), nullptr);
  kavri_linked_list_remove(nullptr, &data);
  kavri_linked_list_destroy(nullptr);
}

}  // namespace
