// A shared library loaded as an application loads it: initialised at
// load, terminated and initialised again, and unloaded or left at process
// exit with its threads still running.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

using LifecycleCall = int (*)();

struct Library {
  void* handle = dlopen(KAVRI_RESEARCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  LifecycleCall call(const char* name) const {
    return handle ? reinterpret_cast<LifecycleCall>(dlsym(handle, name)) : nullptr;
  }
};

int thread_count() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return count;
}

// A joined thread stays listed in /proc/self/task for a moment after the
// join: waits (up to 5 s) for the count to come back to `expected`.
bool threads_back_to(int expected) {
  for (int i = 0; i < 500 && thread_count() != expected; ++i) usleep(10'000);
  return thread_count() == expected;
}

// Runs `body` in a child process; its exit status (0 on success).
int in_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LibraryLoad, InitialisedAtLoadTerminatedAndInitialisedAgain) {
  // In a child, so that this process's own threads do not blur the count.
  EXPECT_EQ(in_child([] {
              const int before = thread_count();
              Library library;
              if (!library.handle) return 10;
              const LifecycleCall initialize = library.call("kavri_orv_initialize");
              const LifecycleCall terminate = library.call("kavri_orv_terminate");
              if (!initialize || !terminate) return 11;
              if (thread_count() <= before) return 12;  // the execution thread runs from load
              if (initialize() != 17) return 13;
              if (terminate() != 0) return 14;
              if (!threads_back_to(before)) return 15;
              if (terminate() != 16) return 16;
              if (initialize() != 0 || initialize() != 17) return 17;
              if (terminate() != 0 || !threads_back_to(before)) return 18;
              return 0;
            }),
            0);
}

TEST(LibraryLoad, UnloadAndExitWithoutTerminationEndCleanly) {
  for (int round = 0; round < 20; ++round) {
    const bool unload = round % 2 == 0;
    EXPECT_EQ(in_child([unload] {
                Library library;
                if (!library.handle) return 10;
                if (unload && dlclose(library.handle) != 0) return 11;
                // Loading again after an unload finds it still initialised.
                if (unload) {
                  Library again;
                  if (!again.handle || again.call("kavri_orv_initialize")() != 17) return 12;
                }
                return 0;
              }),
              0)
        << "round " << round;
  }
}

}  // namespace
