/*
 * Runs one background thread that polls the address browsers in passes and passes what they find
 * to the tracker cache. The thread creates, polls and destroys the browsers itself, so they need
 * no locking here; only the wait setting and the pass counter are atomics shared with callers.
 * Initialisation must come before termination, which wakes the thread through the stop condition
 * and joins it.
 */
#include "browser/eyetrackerbrowser.h"

#include <atomic>

#include "browser/filebrowser.h"
#include "browser/velmo_browser.h"
#include "browser/zeroconfbrowser.h"
#include "flavor/flavor.h"
#include "kavri/kavri_orv_threads.h"
#include "research/eyetrackercache.h"

namespace {

constexpr const char* kAddressFile = "eyetrackers.txt";
constexpr int kPollTimeoutMs = 100;
constexpr int kPassWaitMs = 500;

std::atomic<int> pass_wait_setting_ms{0};
std::atomic<uint64_t> completed_passes{0};

kavri_threads_cond_t* stop_condition = nullptr;
kavri_threads_t* browser_thread = nullptr;

int pass_wait_ms() {
  // Loaded once, so the value tested is the value returned; zero and negative settings both give
  // 500 ms.
  const int setting = pass_wait_setting_ms.load();
  return setting > 0 ? setting : kPassWaitMs;
}

void found_eyetracker(const char* address, const char* browser_name) {
  eyetrackercache_create_or_get_by_address_from_browser(address, browser_name, 0);
}

void* browser_loop(void*) {
  // The file is opened relative to the current directory of the process now.
  filebrowser_t* file = filebrowser_create(found_eyetracker, kAddressFile);
  velmo_browser_t* local = velmo_browser_create(found_eyetracker);
  zeroconfbrowser_linux_t* zeroconf = nullptr;
  // In the lean flavor the pointer stays null and the loop below passes over it.
  if constexpr (!kavri::flavor::lean) zeroconf = zeroconfbrowser_create(found_eyetracker);
  void* const browsers[] = {file, local, zeroconf};
  do {
    for (void* browser : browsers)
      if (browser) browser_poll(browser, kPollTimeoutMs);
    // What the cache dropped as duplicates during the pass goes with its
    // threads and device.
    eyetrackercache_free_retired();
    // Counted after the retired entries are freed, so a caller who sees the number rise knows that
    // pass has finished its clean-up.
    completed_passes.fetch_add(1);
  } while (!kavri_threads_cond_wait(stop_condition, pass_wait_ms()));
  filebrowser_destroy(file);
  velmo_browser_destroy(local);
  if constexpr (!kavri::flavor::lean) zeroconfbrowser_destroy(zeroconf);
  return nullptr;
}

}  // namespace

void eyetrackerbrowser_initialize() {
  stop_condition = kavri_threads_cond_create();
  if (!stop_condition) return;
  browser_thread = kavri_threads_create(browser_loop, nullptr);
}

void eyetrackerbrowser_terminate() {
  if (browser_thread) {
    kavri_threads_cond_signal(stop_condition);
    kavri_threads_join(browser_thread);
    kavri_threads_release(browser_thread);
    browser_thread = nullptr;
  }
  // Only after the join, since the loop waits on this condition between passes.
  kavri_threads_cond_destroy(stop_condition);
  stop_condition = nullptr;
}

void eyetrackerbrowser_set_pass_wait_ms(int wait_ms) { pass_wait_setting_ms.store(wait_ms); }

uint64_t eyetrackerbrowser_passes() { return completed_passes.load(); }
