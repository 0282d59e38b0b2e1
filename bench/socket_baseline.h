// What the machine allows right now, measured in the same run as the figure
// it stands beside: one-way latency through a bare unix socket pair at a
// given rate, the round trip of a request through one, and how long the
// machine held a thread that was due to wake.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace kavri_bench {

int64_t monotonic_us();
void sleep_until_us(int64_t due_us);
int64_t largest_gap(const std::vector<int64_t>& arrivals);
double percentile(std::vector<double> samples, double fraction);
double ratio(double value, double base);

struct SocketBaseline {
  double median_us = 0, p99_us = 0, p999_us = 0;
  int64_t max_gap_us = 0;
  int64_t writer_pause_us = 0;  // largest step between two written stamps (delivery)
  int received = 0;  // time stamps read (delivery)
  bool ok = false;
};

// `count` writes of their own write time at `rate_hz` on one side of a unix
// stream socket pair, each read as it arrives on the other.
SocketBaseline measure_socket_delivery(int count, double rate_hz);

// The same, each stamp handed by the reading thread to a second thread through
// a condition variable and taken there, as a buffered delivery does: what
// the machine's wake-ups of one thread by another add to the bare figure.
// With `across_processors`, the writer and the reader on the first processor
// the program may run on and the second thread on the second (not ok with
// fewer than two): what every one of those wake-ups costs where it must
// reach another processor.
SocketBaseline measure_socket_delivery_handed_over(int count, double rate_hz, bool across_processors = false);

// The same from another process: accepts one connection on the listening
// unix socket (waiting at most `accept_timeout_ms`) and reads up to `count`
// time stamps of this host's monotonic clock as they arrive.
SocketBaseline receive_socket_delivery(int listening_fd, int count, int accept_timeout_ms);

// `count` round trips of `request_bytes` out and `answer_bytes` back between
// this thread and an echo thread over a unix stream socket pair.
SocketBaseline measure_socket_round_trips(int count, size_t request_bytes, size_t answer_bytes);

// How late threads due to wake every millisecond woke, one pinned to each
// processor the program may run on, at the lowest real-time priority where
// the system allows it: then no thread of the program delays them, and
// what they record is the machine's own hold (a virtual processor held by
// its host, an interrupt storm), seen in the same minutes as the figure
// beside it. Without real-time priority a hold includes waiting for the
// processor.
class MachineHolds {
 public:
  struct Hold {
    int64_t start_us = 0;  // when the thread was due (monotonic_us)
    int64_t end_us = 0;    // when it woke
    int cpu = -1;          // -1: the thread could not be pinned
    int64_t length_us() const { return end_us - start_us; }
  };
  // Holds of at least this long are kept, up to kept_per_thread each.
  static constexpr int64_t kept_from_us = 1000;
  static constexpr size_t kept_per_thread = 4096;

  MachineHolds();  // the threads start
  ~MachineHolds();
  MachineHolds(const MachineHolds&) = delete;
  MachineHolds& operator=(const MachineHolds&) = delete;
  // The threads end; the queries below read what they kept.
  void stop();
  size_t threads() const { return threads_.size(); }
  bool real_time() const { return real_time_; }
  Hold longest() const;
  // The kept hold that overlaps [from_us, to_us] the most, and by how much.
  Hold most_overlapping(int64_t from_us, int64_t to_us, int64_t* overlap_us) const;

 private:
  std::atomic<bool> running_{true};
  std::atomic<bool> real_time_{true};
  std::vector<Hold> longest_;            // one per thread, each written by its own
  std::vector<std::vector<Hold>> kept_;  // the same
  std::vector<std::thread> threads_;
};

// Sets the median and 99th percentile of `samples` (µs) beside the
// baseline's, and their ratios to it.
template <class State>
void report_latency(State& state, const std::vector<double>& samples, const SocketBaseline& base) {
  const double median = percentile(samples, 0.5);
  const double p99 = percentile(samples, 0.99);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  state.counters["socket_median_us"] = base.median_us;
  state.counters["socket_p99_us"] = base.p99_us;
  state.counters["median_x_socket"] = ratio(median, base.median_us);
  state.counters["p99_x_socket"] = ratio(p99, base.p99_us);
}

}  // namespace kavri_bench
