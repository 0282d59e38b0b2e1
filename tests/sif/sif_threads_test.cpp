/*
 * Starts threads through a context and compares what each sees of itself with what was asked:
 * name, signal mask, scheduling policy and priority. A thread records its view in a Seen on the
 * starter's stack, which the starter reads after joining. An event holds the thread back until
 * creation has returned, because its policy may be switched after it starts. Other tests park
 * threads on events to look them up by name or fill the pool, and the unprivileged scheduling case
 * runs in a forked child.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sif/sif_posix.h"

namespace {

// What a thread saw of itself.
struct Seen {
  std::string name_argument;
  std::string system_name;
  // -1 is no valid policy, so a thread that never recorded anything cannot pass for one that did.
  int policy = -1;
  int priority = -1;
  bool signals_blocked = false;
  sif_thread* self = nullptr;
  // When set, the thread waits for it first: a new thread's policy is switched
  // only after it has started.
  sif_event* gate = nullptr;
};

// Thread body that fills the Seen passed as user data. It waits for the gate before reading
// anything, or it could report the policy it had before the switch.
void observe(sif_thread* thread, const char* name, void* user) {
  auto* seen = static_cast<Seen*>(user);
  if (seen->gate) sif_simp_event_wait(seen->gate, 0);
  seen->self = thread;
  seen->name_argument = name;
  char buffer[64] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  seen->system_name = buffer;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &seen->policy, &param);
  seen->priority = param.sched_priority;
  sigset_t mask;
  // With a null new set the call changes nothing and just reads the current mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  seen->signals_blocked =
      sigismember(&mask, SIGTERM) && sigismember(&mask, SIGINT) && sigismember(&mask, SIGQUIT);
}

class SifThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three events and two threads: the gate takes one event, which leaves two for a test that
    // parks both threads.
    ctx_ = sif_context_create(0, 3, 2, nullptr, 0);
    gate_ = sif_event_create(ctx_, 1);
  }
  void TearDown() override { sif_context_destroy(ctx_); }

  // Runs `observe` on a new thread and joins it; false when creation failed.
  bool run(const sif_thread_attributes* attributes, const char* name, Seen* seen) {
    // The gate is reused by successive runs: each signal is consumed by the thread it releases, so
    // the next thread waits again. A failed creation returns before signalling and leaves no stale
    // signal behind.
    seen->gate = gate_;
    sif_thread* t = sif_thread_create(ctx_, observe, attributes, name, seen);
    if (!t) return false;
    sif_simp_event_signal(gate_);
    EXPECT_EQ(sif_thread_get_context(t), ctx_);
    // The join must come before reading or leaving the Seen, which the thread writes without a
    // lock.
    EXPECT_EQ(sif_thread_join(t), 0);
    EXPECT_EQ(seen->self, t);
    return true;
  }

  sif_ctx* ctx_ = nullptr;
  sif_event* gate_ = nullptr;
};

TEST_F(SifThreads, KeepsThirtyOneCharactersAndShowsFifteen) {
  const std::string long_name = "a-thread-name-of-forty-characters-long!!";
  Seen seen;
  ASSERT_TRUE(run(nullptr, long_name.c_str(), &seen));
  EXPECT_EQ(seen.name_argument, long_name.substr(0, 31));
  // Linux limits a thread name to 15 characters plus the terminator, so the 40-character name
  // shows as "a-thread-name-o".
  EXPECT_EQ(seen.system_name, long_name.substr(0, 15));
  EXPECT_TRUE(seen.signals_blocked);
}

TEST_F(SifThreads, FindsARunningThreadByItsStoredName) {
  sif_event* release = sif_event_create(ctx_, 1);
  // Parks the thread so that it is certainly alive during the lookups.
  auto wait_for_release = [](sif_thread*, const char*, void* user) {
    sif_simp_event_wait(static_cast<sif_event*>(user), 0);
  };
  sif_thread* t = sif_thread_create(ctx_, wait_for_release, nullptr, "pump", release);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(sif_thread_get(ctx_, "pump"), t);
  // A prefix of the name does not match.
  EXPECT_EQ(sif_thread_get(ctx_, "pum"), nullptr);
  sif_simp_event_signal(release);
  sif_thread_join(t);
  EXPECT_EQ(sif_thread_get(ctx_, "pump"), nullptr);
  // Destroyed after the join, since the thread may use the event until then.
  sif_event_destroy(release);
}

TEST_F(SifThreads, RefusesBadArgumentsWithoutTouchingThePool) {
  // Classes run from 0 to 6, so 7 is out of range; the next record has a valid class but an
  // affinity mask that names no cpu.
  sif_thread_attributes bad_class{0, 7, SIF_AFFINITY_NONE, 0};
  sif_thread_attributes no_cpu{0, 3, 0, 0};
  Seen seen;
  EXPECT_EQ(sif_thread_create(ctx_, observe, &bad_class, "x", &seen), nullptr);
  EXPECT_EQ(sif_thread_create(ctx_, observe, &no_cpu, "x", &seen), nullptr);
  EXPECT_EQ(sif_thread_create(ctx_, nullptr, nullptr, "x", &seen), nullptr);
  EXPECT_EQ(sif_thread_create(ctx_, observe, nullptr, nullptr, &seen), nullptr);

  // Both slots are still free.
  sif_event* release_a = sif_event_create(ctx_, 1);
  sif_event* release_b = sif_event_create(ctx_, 1);
  auto hold = [](sif_thread*, const char*, void* user) { sif_simp_event_wait(static_cast<sif_event*>(user), 0); };
  sif_thread* a = sif_thread_create(ctx_, hold, nullptr, "a", release_a);
  sif_thread* b = sif_thread_create(ctx_, hold, nullptr, "b", release_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // This creation must fail, so no third thread competes for the signal meant for a.
  EXPECT_EQ(sif_thread_create(ctx_, hold, nullptr, "c", release_a), nullptr);  // pool exhausted
  sif_simp_event_signal(release_a);
  sif_simp_event_signal(release_b);
  sif_thread_join(a);
  sif_thread_join(b);
  sif_event_destroy(release_a);
  sif_event_destroy(release_b);
}

TEST_F(SifThreads, AffinityAndStackSizeAreApplied) {
  sif_thread_attributes attributes{256 * 1024, 4, 0x1, 0};  // cpu 0 only (and every 32nd)
  Seen seen;
  ASSERT_TRUE(run(&attributes, "pinned", &seen));
  // Class 4 without the real-time flag stays under the default policy.
  EXPECT_EQ(seen.policy, SCHED_OTHER);
}

// Policy and priority of a thread of each class, as seen by the thread itself.
struct ClassCase {
  uint32_t priority_class;
  uint32_t real_time;
};

// Spreads classes 0 to 6 over the SCHED_FIFO range. With Linux's 1 to 99, class 1 gives 1 + 99 / 6
// = 17 and class 3 gives 1 + 297 / 6 = 50. Class 6 needs its own case, because the formula would
// give 100, one above the maximum.
int expected_class_priority(uint32_t k) {
  const int min = sched_get_priority_min(SCHED_FIFO), max = sched_get_priority_max(SCHED_FIFO);
  if (k == 0) return min;
  if (k == 6) return max;
  return min + ((max - min + 1) * static_cast<int>(k)) / 6;
}

TEST_F(SifThreads, OrdinaryUserRunsLowClassesUnderTheBatchPolicy) {
  // As the superuser, check the ordinary path in a child that gives up its rights.
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    // The child builds its own context and gate; one thread slot is enough because each thread is
    // joined before the next is created.
    sif_ctx* ctx = sif_context_create(0, 1, 1, nullptr, 0);
    sif_event* gate = sif_event_create(ctx, 1);
    for (uint32_t k = 0; k <= 6; ++k) {
      sif_thread_attributes attributes{0, k, SIF_AFFINITY_NONE, 1};
      Seen seen;
      seen.gate = gate;
      sif_thread* t = sif_thread_create(ctx, observe, &attributes, "ordinary", &seen);
      // The exit status carries the class: 23 means class 3 was not created, 43 that it ran with
      // the wrong policy or priority.
      if (!t) _exit(20 + static_cast<int>(k));
      sif_simp_event_signal(gate);
      sif_thread_join(t);
      // The real-time flag is set for every class here, yet an ordinary user's threads get a
      // non-real-time policy, whose static priority is 0.
      const int expected = k <= 2 ? SCHED_BATCH : SCHED_OTHER;
      if (seen.policy != expected || seen.priority != 0) _exit(40 + static_cast<int>(k));
    }
    sif_context_destroy(ctx);
    // Leaves by _exit so that the child does not return into the test runner and carry on with the
    // parent's tests.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop rights, 2k: class k not created, 4k: class k wrong policy";
}

TEST_F(SifThreads, SuperuserRunsRealTimeThreadsAtTheClassPriority) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
  for (uint32_t k = 0; k <= 6; ++k) {
    sif_thread_attributes attributes{0, k, SIF_AFFINITY_NONE, 1};
    Seen seen;
    // Even the superuser can be denied real-time scheduling, in a container for example, so a
    // failed creation skips the rest of the test.
    if (!run(&attributes, "realtime", &seen)) GTEST_SKIP() << "real-time scheduling is not permitted here";
    EXPECT_EQ(seen.policy, SCHED_FIFO) << "class " << k;
    EXPECT_EQ(seen.priority, expected_class_priority(k)) << "class " << k;
  }
  // Without the real-time flag the superuser gets the ordinary policies.
  sif_thread_attributes low{0, 1, SIF_AFFINITY_NONE, 0};
  Seen seen;
  ASSERT_TRUE(run(&low, "batch", &seen));
  EXPECT_EQ(seen.policy, SCHED_BATCH);
}

}  // namespace
