// When the peer answers a time-stamp request, and at which host moment the
// answer reads the device clock, under one setting of the late windows:
// requests are counted, an at-request window opens and on-time turns are
// served from that setting on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "tests/peers/prp_service_peer/peer_types.h"

namespace kavri_test {

struct ClockAnswerTiming {
  int64_t read_us = 0;   // the host moment whose device time the answer carries
  int64_t delay_us = 0;  // from the request's arrival to the answer
};

class ClockAnswers {
 public:
  ClockAnswers() = default;
  explicit ClockAnswers(const PrpLateWindows& windows) : windows_(windows), random_(windows.read_seed) {}

  ClockAnswerTiming next(int64_t arrival_us) {
    if (windows_.at_request && opened_us_ < 0 && arrival_us >= windows_.first_us) opened_us_ = arrival_us;
    const int64_t request = requests_++;
    int64_t late_us = 0;
    if (!on_time(arrival_us, request)) {
      if (windows_.contains(arrival_us, request, opened_us_)) {
        const auto spread = static_cast<int64_t>(late_answers_++ % (static_cast<uint64_t>(windows_.spread_ms) + 1));
        late_us = (windows_.delay_ms + spread) * 1000;
      } else {
        late_us = windows_.eased_us(arrival_us, opened_us_);
      }
      late_us = std::max(late_us, windows_.grown_us(arrival_us));
    }
    // One draw per answer, so that the n-th answer's moment does not depend
    // on which answers before it were late.
    const uint64_t draw = random_();
    ClockAnswerTiming timing{arrival_us, windows_.read_hold_us + late_us};
    if (late_us == 0 && windows_.read_hold_us > 0)
      timing.read_us += static_cast<int64_t>(draw % static_cast<uint64_t>(windows_.read_hold_us + 1));
    return timing;
  }

 private:
  bool on_time(int64_t arrival_us, int64_t request) {
    if (windows_.on_time_by_count(request)) return true;
    if (windows_.on_time_requests <= 0) return false;
    const int64_t turn = windows_.on_time_turn(arrival_us, opened_us_);
    if (turn > on_time_turn_) {
      on_time_turn_ = turn;
      on_time_left_ = windows_.on_time_requests;
    }
    if (on_time_left_ == 0) return false;
    --on_time_left_;
    return true;
  }

  PrpLateWindows windows_;
  std::mt19937_64 random_;
  int64_t requests_ = 0;
  int64_t opened_us_ = -1;  // when an at-request window opened
  uint64_t late_answers_ = 0;  // answers late in a window, for the spread
  int64_t on_time_turn_ = 0;
  int64_t on_time_left_ = 0;
};

}  // namespace kavri_test
