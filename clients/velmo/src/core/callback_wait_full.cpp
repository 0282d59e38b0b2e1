// The full library's wait for callbacks: one transport wait over the PRP
// clients' subscription connections and, for legacy devices, the platform
// module's objects (the tracker's socket and hand-off signals, the local
// service client's subscription connection). The tracker is handed between
// this wait and a thread that makes a request through its wanted and
// released signals.
//
// Nothing that is known to poll readable forever goes into the wait: a
// broken subscription connection, or the objects of a legacy module whose
// pump failed (until the device reconnects). Such a device makes the wait
// sleep out its time-out and report data, so that the caller processes and
// sees the failure, but a pump loop never spins.
#include "clients/velmo/src/core/callback_delivery.h"
#include "clients/velmo/src/core/legacy_runtime.h"
#include "clients/velmo/src/core/legacy_vlp/platmod_legacy_vlp.h"

namespace {

// One device taking part in the wait.
struct participant_t {
  kavri_device_t* device;
  prp_client_t* client;                   // set while its subscription object is held
  transport_wait_object_t* subscription;  // null: none, or its connection is broken
  platmod_transports_t module;            // valid while module_taken
  bool module_taken;                      // the module's objects were filled (and not refused)
  bool module_held;                       // ... and must be given back
};

// Where each collected object came from.
struct source_t {
  int participant;
  enum kind_t { kOther, kWanted, kReleased } kind;
};

int64_t now_us(kavri_device_t* device) { return static_cast<int64_t>(sif_get_timestamp_us(device->sif)); }

// Queued initial values, buffered module samples, or messages an earlier pass
// left for the next one: the caller should process at once. A module whose
// pump failed keeps its samples until a reconnection empties them: they
// would end every wait at once.
bool ready(kavri_device_t* device) {
  if (notification_initial_values_buffer_get_count(&device->initial_values) > 0) return true;
  if (device->legacy_module && !legacy_runtime_failed(device) && platmod_data_in_buffer(device->legacy_module))
    return true;
  return prp_client_subscription_backlog(device_client_of(device));
}

bool any_ready(int count, kavri_device_t* const* devices) {
  for (int i = 0; i < count; ++i)
    if (ready(devices[i])) return true;
  return false;
}

void take_module(participant_t& p) {
  p.module = platmod_transports_t{};
  p.module_taken = p.module_held =
      platmod_get_wait_objects(p.device->legacy_module, &p.module) == PLATMOD_ERROR_NO_ERROR;
}

// The record stays: without the tracker, the module's hand-off signals are
// still waited on.
void release_module(participant_t& p) {
  if (p.module_held) platmod_release_wait_objects(p.device->legacy_module);
  p.module_held = false;
  p.module.lock_obtained = 0;
}

int collect(participant_t* participants, int count, transport_wait_object_t** objects, source_t* sources) {
  int n = 0;
  auto add = [&](transport_wait_object_t* object, int participant, source_t::kind_t kind) {
    objects[n] = object;
    sources[n++] = source_t{participant, kind};
  };
  for (int i = 0; i < count; ++i) {
    const participant_t& p = participants[i];
    if (p.module_taken) {
      const platmod_transports_t& m = p.module;
      if (m.lock_obtained) {
        if (m.main_channel && m.wanted) {
          add(m.main_channel, i, source_t::kOther);
          add(m.wanted, i, source_t::kWanted);
        }
        if (m.services_subscription) add(m.services_subscription, i, source_t::kOther);
      } else if (m.data_processed && m.released) {
        add(m.data_processed, i, source_t::kOther);
        add(m.released, i, source_t::kReleased);
      }
    }
    if (p.subscription) add(p.subscription, i, source_t::kOther);
  }
  return n;
}

}  // namespace

int wait_for_callbacks(int count, kavri_device_t* const* devices, int64_t timeout_us, kavri_api_t*) {
  if (count <= 0) return 0;
  if (any_ready(count, devices)) return 0;

  // About 64 bytes an entry, on the waiting thread's stack.
  participant_t participants[KAVRI_WAIT_TABLE_CAPACITY];
  int participant_count = 0;
  // A device left out (broken connection, failed module): report data once
  // the time-out has been slept out.
  bool left_out = false;
  for (int i = 0; i < count && i < KAVRI_WAIT_TABLE_CAPACITY; ++i) {
    participant_t& p = participants[participant_count];
    p = participant_t{devices[i], nullptr, nullptr, {}, false, false};
    prp_client_t* client = device_client_of(devices[i]);
    if (transport_wait_object_t* object = prp_client_acquire_wait_object(client)) {
      p.client = client;
      // The held subscription mutex keeps the broken flag stable.
      if (prp_client_subscription_broken(client))
        left_out = true;
      else
        p.subscription = object;
    }
    if (devices[i]->legacy_module) {
      if (legacy_runtime_failed(devices[i]))
        left_out = true;
      else
        take_module(p);
    }
    if (p.client || p.module_taken) ++participant_count;
  }

  int result = 0;
  if (timeout_us >= 0) {
    transport_wait_object_t* objects[KAVRI_WAIT_TABLE_CAPACITY * 4];
    source_t sources[KAVRI_WAIT_TABLE_CAPACITY * 4];
    int64_t remaining = timeout_us;
    int64_t last = now_us(devices[0]);
    while (remaining >= 0) {
      const int object_count = collect(participants, participant_count, objects, sources);
      if (object_count == 0) {
        sif_sleep_out_us(remaining);
        break;
      }
      int signalled = -1;
      const transport_error_t waited =
          transport_wait(objects, object_count, static_cast<unsigned long>(remaining), &signalled);
      if (waited == TRANSPORT_ERROR_TIMED_OUT) {
        result = left_out ? 0 : 1;
        break;
      }
      if (waited != TRANSPORT_ERROR_NO_ERROR) {
        // Nothing pollable or only error flags: do not come back at once.
        sif_sleep_out_us(remaining - (now_us(devices[0]) - last));
        break;
      }
      if (signalled < 0 || signalled >= object_count) break;
      participant_t& p = participants[sources[signalled].participant];
      if (sources[signalled].kind == source_t::kWanted) {
        // Another thread wants the tracker for a request: let it have it and
        // wait on its hand-off signals instead, unless data is already here.
        release_module(p);
        if (any_ready(count, devices)) break;
      } else if (sources[signalled].kind == source_t::kReleased) {
        // The request is over: take the tracker back for the next wait.
        release_module(p);
        take_module(p);
        break;
      } else {
        break;
      }
      const int64_t now = now_us(devices[0]);
      remaining -= now - last;
      last = now;
    }
  }

  for (int i = 0; i < participant_count; ++i) {
    if (participants[i].client) prp_client_release_wait_object(participants[i].client);
    release_module(participants[i]);
  }
  return result;
}
