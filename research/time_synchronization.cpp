// Clock states of the trackers and the order checks; see
// time_synchronization.h. Measurements and resets run on the tracker's task
// thread; conversions on the delivering threads take the state's mutex,
// which a measurement takes only to swap its line in.
#include "research/time_synchronization.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_time.h"
#include "research/time_synchronization_clock.h"
#include "research/time_synchronization_data_stream.h"

namespace {

struct clock_state_t {
  KavriOrvEyeTracker* tracker;
  kavri_device_t* device;
  uint64_t last_measurement_ms = 0;  // task thread only
  int initial_remaining = 0;         // task thread only
  std::mutex mutex;                   // guards clock.lines
  time_sync_clock_t clock;            // the rest of it: task thread only
};

struct order_entry_t {
  int64_t callback_id;
  KavriOrvEyeTracker* tracker;
  int64_t last_device_time_stamp;
  int64_t last_host_time_stamp;
};

struct order_list_t {
  std::mutex mutex;
  std::vector<order_entry_t> entries;  // newest first
  const char* message;
};

// Conversions hold it while they read a state. A tracker's state is replaced
// and freed on the tracker's task thread only, which also makes its
// measurements, so those use the state without it.
std::mutex states_mutex;
std::vector<std::unique_ptr<clock_state_t>> states;  // newest first
order_list_t gaze_order{{}, {}, "Gaze sample arrived in wrong order for tracker %s (%s)"};
order_list_t eye_openness_order{{}, {}, "Eye openness sample arrived in wrong order for tracker %s (%s)"};

// Under states_mutex, or on the tracker's task thread.
clock_state_t* find_state_locked(KavriOrvEyeTracker* tracker) {
  for (const auto& state : states)
    if (state->tracker == tracker) return state.get();
  return nullptr;
}

// On the tracker's task thread, which alone replaces and frees its state.
clock_state_t* find_state(KavriOrvEyeTracker* tracker) {
  std::lock_guard lock(states_mutex);
  return find_state_locked(tracker);
}

void forget_last_time_stamps(order_list_t& list, KavriOrvEyeTracker* tracker) {
  std::lock_guard lock(list.mutex);
  for (order_entry_t& entry : list.entries) {
    if (entry.tracker != tracker) continue;
    entry.last_device_time_stamp = 0;
    entry.last_host_time_stamp = 0;
    return;
  }
}

void reset(clock_state_t& state) {
  state.last_measurement_ms = 0;
  {
    std::lock_guard lock(state.mutex);
    time_sync_clock_reset(state.clock);
  }
  forget_last_time_stamps(gaze_order, state.tracker);
  forget_last_time_stamps(eye_openness_order, state.tracker);
}

int round_trip(clock_state_t& state, KavriOrvTimeSynchronizationData* package) {
  kavri_timesync_data_t data{};
  const kavri_error_t result = kavri_timesync(state.device, &data);
  if (result == KAVRI_ERROR_NO_ERROR) {
    *package = {data.system_request_time_stamp, data.device_time_stamp, data.system_response_time_stamp};
    std::lock_guard lock(state.mutex);
    state.clock.lines.current.switch_device_time = data.device_time_stamp;
  }
  return convert_ve_error_code(result);
}

int synchronize(clock_state_t* state, bool* starting) {
  const uint64_t now = get_time_ms();
  if (!state) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  const uint64_t interval = state->clock.interval_ms;
  const bool again = state->clock.again;
  if (starting) *starting = state->initial_remaining > 0;
  const int status = eyetracker_get_status(state->tracker);
  if (status != KAVRI_ORV_STATUS_OK) {
    reset(*state);
    return status;
  }
  // A measurement the line does not rest on is made again at the next turn
  // (for up to a second), so that the line gets the first after a busy moment.
  if (!again && now - state->last_measurement_ms < interval) return KAVRI_ORV_STATUS_OK;
  state->last_measurement_ms = now;
  KavriOrvTimeSynchronizationData best{};
  int result = round_trip(*state, &best);
  for (int call = 1; !result && call < time_sync_options().num_calls_per_sync; ++call) {
    sleep_ms(ms_sleep_in_timesync_loop);
    KavriOrvTimeSynchronizationData package{};
    result = round_trip(*state, &package);
    if (!result && time_sync_round_trip(package) < time_sync_round_trip(best)) best = package;
  }
  // A failed measurement is not made again: the next one comes when due,
  // in a slot of its own.
  if (result) {
    time_sync_clock_round_trip_failed(state->clock);
    return result;
  }
  // The fit runs beside the conversions; only the new line's swap waits for them.
  time_sync_clock_measure(state->clock, best);
  bool measured = false;
  {
    std::lock_guard lock(state->mutex);
    time_sync_clock_publish(state->clock);
    measured = time_sync_clock_measured(state->clock.lines);
  }
  if (state->initial_remaining > 0) --state->initial_remaining;
  // The start is over once the line rests on two measurements, whatever a reset
  // or a slow start does later: a failure is then reported like any other.
  if (measured) state->initial_remaining = 0;
  // Subscribers get every measurement made, whether the line rests on it or not: it is raw data.
  time_synchronization_data_call_callbacks(state->tracker, best);
  return KAVRI_ORV_STATUS_OK;
}

std::string tracker_text(KavriOrvEyeTracker* tracker, int index) {
  char text[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(tracker, index, text);
  return text;
}

void order_add(order_list_t& list, int64_t callback_id, KavriOrvEyeTracker* tracker) {
  std::lock_guard lock(list.mutex);
  list.entries.insert(list.entries.begin(), order_entry_t{callback_id, tracker, 0, 0});
}

void order_remove(order_list_t& list, int64_t callback_id) {
  std::lock_guard lock(list.mutex);
  for (auto entry = list.entries.begin(); entry != list.entries.end(); ++entry) {
    if (entry->callback_id != callback_id) continue;
    list.entries.erase(entry);
    return;
  }
}

// Only the device time decides: the host time is the device time plus the
// device engine's clock offset, which steps back at a clock measurement when
// the device clock runs fast, and samples inside that step are in order. The
// host time is still stored.
int order_wrong(order_list_t& list, int64_t callback_id, int64_t device_time_stamp, int64_t host_time_stamp) {
  KavriOrvEyeTracker* late_tracker = nullptr;
  {
    std::lock_guard lock(list.mutex);
    for (order_entry_t& entry : list.entries) {
      if (entry.callback_id != callback_id) continue;
      if (device_time_stamp < entry.last_device_time_stamp) {
        late_tracker = entry.tracker;
        break;
      }
      entry.last_device_time_stamp = device_time_stamp;
      entry.last_host_time_stamp = host_time_stamp;
      return 0;
    }
  }
  if (!late_tracker) return 0;
  log_message(3, list.message, tracker_text(late_tracker, EYETRACKER_ADDRESS).c_str(),
              tracker_text(late_tracker, EYETRACKER_SERIAL_NUMBER).c_str());
  return 1;
}

}  // namespace

void time_synchronization_initialize() {}

void time_synchronization_terminate() {
  {
    std::lock_guard lock(states_mutex);
    states.clear();
  }
  for (order_list_t* list : {&gaze_order, &eye_openness_order}) {
    std::lock_guard lock(list->mutex);
    list->entries.clear();
  }
}

int time_synchronization_eyetracker_initialize(KavriOrvEyeTracker* tracker, kavri_device_t* device) {
  if (!tracker || !device) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  try {
    auto created = std::make_unique<clock_state_t>();
    created->tracker = tracker;
    created->device = device;
    time_sync_clock_init(created->clock);
    const int initial = time_sync_options().num_initial_synchronizations;
    created->initial_remaining = initial > 0 ? initial : 0;
    // Without initial measurements the first one is due an interval later.
    if (initial <= 0) created->last_measurement_ms = get_time_ms();
    std::lock_guard lock(states_mutex);
    std::erase_if(states, [&](const auto& earlier) { return earlier->tracker == tracker; });
    states.insert(states.begin(), std::move(created));
  } catch (const std::bad_alloc&) {
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  }
  return KAVRI_ORV_STATUS_OK;
}

int time_synchronization_eyetracker_synchronize(KavriOrvEyeTracker* tracker, bool* starting) {
  return synchronize(find_state(tracker), starting);
}

void time_synchronization_eyetracker_terminate(KavriOrvEyeTracker* tracker) {
  std::lock_guard lock(states_mutex);
  std::erase_if(states, [&](const auto& state) { return state->tracker == tracker; });
}

namespace {
// What `read` gives of the tracker's clock, under its locks; `absent`
// without a clock state.
template <typename T, typename Read>
T read_clock(KavriOrvEyeTracker* tracker, T absent, Read read) {
  std::lock_guard list_lock(states_mutex);
  clock_state_t* state = find_state_locked(tracker);
  if (!state) return absent;
  std::lock_guard lock(state->mutex);
  return read(state->clock.lines);
}
}  // namespace

uint64_t time_synchronization_eyetracker_kept_out(KavriOrvEyeTracker* tracker) {
  return read_clock(tracker, uint64_t{0}, [](const time_sync_lines_t& lines) { return lines.kept_out; });
}

uint64_t time_synchronization_eyetracker_restarts(KavriOrvEyeTracker* tracker) {
  return read_clock(tracker, uint64_t{0}, [](const time_sync_lines_t& lines) { return lines.restarts; });
}

bool time_synchronization_eyetracker_has_line(KavriOrvEyeTracker* tracker) {
  return read_clock(tracker, false, time_sync_clock_measured);
}

int64_t time_synchronization_calculate_system_time_stamp(KavriOrvEyeTracker* tracker, int64_t device_time_stamp,
                                                         int64_t fallback) {
  if (time_sync_options().disable_time_sync) return fallback;
  std::lock_guard list_lock(states_mutex);
  clock_state_t* state = find_state_locked(tracker);
  if (!state) return fallback;
  std::lock_guard lock(state->mutex);
  return time_sync_clock_convert(state->clock.lines, device_time_stamp, fallback);
}

void time_synchronization_gaze_time_stamps_add(int64_t callback_id, KavriOrvEyeTracker* tracker) {
  order_add(gaze_order, callback_id, tracker);
}
void time_synchronization_gaze_time_stamps_remove(int64_t callback_id) { order_remove(gaze_order, callback_id); }
int time_synchronization_gaze_time_stamps_are_in_wrong_order(int64_t callback_id, int64_t device_time_stamp,
                                                             int64_t host_time_stamp) {
  return order_wrong(gaze_order, callback_id, device_time_stamp, host_time_stamp);
}
void time_synchronization_eye_openness_time_stamps_add(int64_t callback_id, KavriOrvEyeTracker* tracker) {
  order_add(eye_openness_order, callback_id, tracker);
}
void time_synchronization_eye_openness_time_stamps_remove(int64_t callback_id) {
  order_remove(eye_openness_order, callback_id);
}
int time_synchronization_eye_openness_time_stamps_are_in_wrong_order(int64_t callback_id, int64_t device_time_stamp,
                                                                     int64_t host_time_stamp) {
  return order_wrong(eye_openness_order, callback_id, device_time_stamp, host_time_stamp);
}
