/*
 * Measures what the machine itself costs, as a yardstick for other figures. For delivery, a writer
 * thread or another process sends monotonic time stamps over a unix stream socket, and the
 * receiving side pairs each with its own clock reading; Arrivals turns the pairs into percentiles
 * and gaps. Round trips are instead timed wholly on the calling thread against an echo thread.
 * MachineHolds works apart from the sockets: its threads record how late they wake, each into its
 * own slot without a lock, so its queries belong after stop() has joined them.
 */
#include "bench/socket_baseline.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kavri_bench {

int64_t monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The due time is absolute, so an interrupted sleep resumes with the same `at`, and a time already
// past returns at once. 1234567 µs becomes 1 s and 234567000 ns.
void sleep_until_us(int64_t due_us) {
  timespec at{static_cast<time_t>(due_us / 1000000), static_cast<long>(due_us % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

int64_t largest_gap(const std::vector<int64_t>& arrivals) {
  int64_t largest = 0;
  for (size_t i = 1; i < arrivals.size(); ++i) largest = std::max(largest, arrivals[i] - arrivals[i - 1]);
  return largest;
}

// Taken by value because nth_element reorders its input. Four samples at 0.5 give index 2, the
// upper of the middle two; the clamp keeps a fraction of 1 on the last element.
double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  const size_t index = std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(index), samples.end());
  return samples[index];
}

double ratio(double value, double base) { return base > 0 ? value / base : 0; }

namespace {

// Stamps as they are taken: when each was written and when it arrived.
struct Arrivals {
  std::vector<int64_t> sent;
  std::vector<int64_t> arrival;
  // Reserved up front so that recording up to `count` stamps does not allocate in the middle of
  // the measurement.
  explicit Arrivals(int count) {
    sent.reserve(count);
    arrival.reserve(count);
  }
  void take(int64_t written, int64_t now) {
    sent.push_back(written);
    arrival.push_back(now);
  }
  SocketBaseline figures(int count) const {
    SocketBaseline result;
    std::vector<double> latency;
    latency.reserve(sent.size());
    for (size_t i = 0; i < sent.size(); ++i) latency.push_back(static_cast<double>(arrival[i] - sent[i]));
    // A run cut short still yields figures for what arrived, but is not ok.
    result.ok = static_cast<int>(latency.size()) == count;
    result.median_us = percentile(latency, 0.5);
    result.p99_us = percentile(latency, 0.99);
    result.p999_us = percentile(latency, 0.999);
    result.max_gap_us = largest_gap(arrival);
    result.writer_pause_us = largest_gap(sent);
    result.received = static_cast<int>(latency.size());
    return result;
  }
};

// Reads up to `count` time stamps (8 bytes each, whole) as they arrive on
// `fd`, until the writer stops for a second, and gives each to `take` with
// the moment it was read.
template <class Take>
void read_stamps(int fd, int count, Take take) {
  int read_count = 0;
  while (read_count < count) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 1000) <= 0) break;
    int64_t written[64];
    const ssize_t got = read(fd, written, sizeof written);
    if (got <= 0) break;
    // One clock reading serves the whole batch: stamps that piled up before this read share an
    // arrival time, and the older ones show the longer latency.
    const int64_t now = monotonic_us();
    for (size_t i = 0; i < static_cast<size_t>(got) / sizeof(int64_t); ++i, ++read_count) take(written[i], now);
  }
}

SocketBaseline read_stamps(int fd, int count) {
  Arrivals arrivals(count);
  read_stamps(fd, count, [&](int64_t written, int64_t now) { arrivals.take(written, now); });
  return arrivals.figures(count);
}

// `count` writes of their own write time at `rate_hz` into `fd`, on a thread
// of their own.
std::thread start_writer(int fd, int count, double rate_hz) {
  return std::thread([=] {
    // The first write is due 10 ms ahead, which gives the reader time to be waiting for it.
    const int64_t start = monotonic_us() + 10000;
    for (int i = 0; i < count; ++i) {
      // Each due time is computed from the start, not from the previous write, so neither rounding
      // nor a late wake shifts the grid: at 1200 Hz the offsets are 0, 833, 1666, 2500 µs.
      sleep_until_us(start + static_cast<int64_t>(i * 1e6 / rate_hz));
      // Stamped after the wake, so the writer's own lateness stays out of the latency and shows in
      // writer_pause_us instead.
      const int64_t now = monotonic_us();
      if (write(fd, &now, sizeof now) != sizeof now) break;
    }
  });
}

}  // namespace

SocketBaseline measure_socket_delivery(int count, double rate_hz) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return {};
  std::thread writer = start_writer(pair[0], count, rate_hz);
  const SocketBaseline result = read_stamps(pair[1], count);
  writer.join();
  close(pair[0]);
  close(pair[1]);
  return result;
}

namespace {

// The processors this program may run on.
std::vector<int> allowed_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  return cpus;
}

bool pin_to(pthread_t thread, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(thread, sizeof one, &one) == 0;
}

// The taker pinned to `taker_cpu` unless it is negative.
SocketBaseline hand_over(int count, double rate_hz, int taker_cpu) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return {};
  std::mutex mutex;
  std::condition_variable handed;
  std::vector<int64_t> queue;  // written stamps not yet taken
  bool done = false;
  Arrivals arrivals(count);
  std::thread taker([&] {
    std::vector<int64_t> taking;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        handed.wait(lock, [&] { return done || !queue.empty(); });
        // Reached with an empty queue only once `done` is set, so stamps still queued at the end
        // are taken before the thread leaves.
        if (queue.empty()) return;
        // The swap empties the queue in one short step under the lock; stamping and recording then
        // happen without holding up the reader.
        taking.swap(queue);
      }
      const int64_t now = monotonic_us();
      for (int64_t written : taking) arrivals.take(written, now);
      taking.clear();
    }
  });
  // A new thread inherits its creator's affinity, so a taker started from a pinned reader has to
  // be moved; the writer, started next, stays on the reader's processor.
  if (taker_cpu >= 0) pin_to(taker.native_handle(), taker_cpu);
  std::thread writer = start_writer(pair[0], count, rate_hz);
  read_stamps(pair[1], count, [&](int64_t written, int64_t) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(written);
    }
    // Notified after the lock is released, so the woken taker does not run straight into a mutex
    // still held here.
    handed.notify_one();
  });
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  handed.notify_one();
  taker.join();
  writer.join();
  close(pair[0]);
  close(pair[1]);
  // Only the taker fills `arrivals`, so its join above makes this read possible without the lock.
  return arrivals.figures(count);
}

}  // namespace

SocketBaseline measure_socket_delivery_handed_over(int count, double rate_hz, bool across_processors) {
  if (!across_processors) return hand_over(count, rate_hz, -1);
  const std::vector<int> cpus = allowed_processors();
  if (cpus.size() < 2) return {};
  // On a thread of its own, so that the caller's stays where it was: the
  // reader, and the writer it starts, on the first processor.
  SocketBaseline result;
  std::thread reading([&] {
    pin_to(pthread_self(), cpus[0]);
    result = hand_over(count, rate_hz, cpus[1]);
  });
  reading.join();
  return result;
}

SocketBaseline receive_socket_delivery(int listening_fd, int count, int accept_timeout_ms) {
  pollfd entry{listening_fd, POLLIN, 0};
  if (poll(&entry, 1, accept_timeout_ms) <= 0) return {};
  const int fd = accept(listening_fd, nullptr, nullptr);
  if (fd < 0) return {};
  const SocketBaseline result = read_stamps(fd, count);
  // Only the accepted connection is closed; the listening socket stays the caller's.
  close(fd);
  return result;
}

namespace {

// A stream may deliver a message in pieces: 100 bytes arriving as 60 and 40 take two reads, the
// second at offset 60. End of stream or an error gives false.
bool read_all(int fd, std::vector<char>& buffer, size_t length) {
  size_t got = 0;
  while (got < length) {
    const ssize_t n = read(fd, buffer.data() + got, length - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

SocketBaseline measure_socket_round_trips(int count, size_t request_bytes, size_t answer_bytes) {
  SocketBaseline result;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return result;
  std::thread echo([&] {
    std::vector<char> buffer(std::max(request_bytes, answer_bytes));
    for (int i = 0; i < count; ++i)
      if (!read_all(pair[1], buffer, request_bytes) ||
          write(pair[1], buffer.data(), answer_bytes) != static_cast<ssize_t>(answer_bytes))
        break;
  });
  std::vector<char> buffer(std::max(request_bytes, answer_bytes));
  std::vector<double> round_trips;
  round_trips.reserve(count);
  for (int i = 0; i < count; ++i) {
    const int64_t before = monotonic_us();
    if (write(pair[0], buffer.data(), request_bytes) != static_cast<ssize_t>(request_bytes)) break;
    if (!read_all(pair[0], buffer, answer_bytes)) break;
    round_trips.push_back(static_cast<double>(monotonic_us() - before));
  }
  // Closed before the join: if the loop above broke off early, the echo thread may be blocked in
  // read, and only the end of stream lets it finish.
  close(pair[0]);
  echo.join();
  close(pair[1]);
  result.ok = static_cast<int>(round_trips.size()) == count;
  result.median_us = percentile(round_trips, 0.5);
  result.p99_us = percentile(round_trips, 0.99);
  result.p999_us = percentile(round_trips, 0.999);
  return result;
}

MachineHolds::MachineHolds() {
  const std::vector<int> cpus = allowed_processors();
  // Both vectors get their final size before any thread starts, since the threads index them
  // unlocked and a later resize would move the slots under them.
  longest_.resize(cpus.size());
  kept_.resize(cpus.size());
  for (std::vector<Hold>& kept : kept_) kept.reserve(kept_per_thread);
  try {
    for (size_t k = 0; k < cpus.size(); ++k)
      threads_.emplace_back([this, k, cpu = cpus[k]] {
        const int pinned = pin_to(pthread_self(), cpu) ? cpu : -1;
        sched_param lowest{};
        lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) != 0) real_time_ = false;
        Hold longest{0, 0, pinned};
        // On a fixed grid, so that a hold while the thread runs shows too.
        int64_t due = monotonic_us() + 1000;
        while (running_.load(std::memory_order_relaxed)) {
          sleep_until_us(due);
          const int64_t woke = monotonic_us();
          const Hold hold{due, woke, pinned};
          if (hold.length_us() > longest.length_us()) longest = hold;
          if (hold.length_us() >= kept_from_us && kept_[k].size() < kept_per_thread) kept_[k].push_back(hold);
          // Skips the grid points slept through: due 5000 and woke 7300 gives 8000, so one long
          // hold is not counted again as several late wakes.
          due += 1000 * ((woke - due) / 1000 + 1);
        }
        // Published once, at the thread's end; until then longest() sees only the zero-length
        // default.
        longest_[k] = longest;
      });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable thread ends
    // the program, so the threads already started are joined here.
    stop();
    throw;
  }
}

MachineHolds::~MachineHolds() { stop(); }

// May run twice, by hand and from the destructor: joined threads are skipped, and they stay in the
// vector so that threads() keeps its count.
void MachineHolds::stop() {
  running_ = false;
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

MachineHolds::Hold MachineHolds::longest() const {
  Hold longest;
  for (const Hold& hold : longest_)
    if (hold.length_us() > longest.length_us()) longest = hold;
  return longest;
}

MachineHolds::Hold MachineHolds::most_overlapping(int64_t from_us, int64_t to_us, int64_t* overlap_us) const {
  Hold most;
  *overlap_us = 0;
  for (const std::vector<Hold>& kept : kept_)
    for (const Hold& hold : kept) {
      // For the window 1000 to 5000, a hold from 4000 to 7000 overlaps by 5000 - 4000 = 1000. A
      // hold outside the window gives zero or less and is never chosen, leaving the default hold
      // and an overlap of 0.
      const int64_t overlap = std::min(to_us, hold.end_us) - std::max(from_us, hold.start_us);
      if (overlap > *overlap_us) {
        *overlap_us = overlap;
        most = hold;
      }
    }
  return most;
}

}  // namespace kavri_bench
