// See callback_gate.h. One mutex for every gate: it is held for a few
// instructions at each enter and leave, never across a call.
#include "research/callback_gate.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex gates_mutex;
std::condition_variable calls_left;
thread_local CallbackCall* calls_of_this_thread = nullptr;

}  // namespace

void CallbackCall::enter(callback_gate_t* gate) {
  {
    std::lock_guard lock(gates_mutex);
    ++gate->calls;
  }
  gate_ = gate;
  outer_ = calls_of_this_thread;
  calls_of_this_thread = this;
}

void CallbackCall::leave() {
  callback_gate_t* gate = gate_;
  if (!gate) return;
  // Calls of one thread usually leave in the reverse order of entering, but
  // need not.
  for (CallbackCall** link = &calls_of_this_thread; *link; link = &(*link)->outer_) {
    if (*link != this) continue;
    *link = outer_;
    break;
  }
  gate_ = nullptr;
  outer_ = nullptr;
  bool dispose = false;
  {
    std::lock_guard lock(gates_mutex);
    --gate->calls;
    if (gate->retired) {
      dispose = gate->orphaned && gate->calls == 0;
      calls_left.notify_all();
    }
  }
  if (dispose) gate->dispose(gate);
}

bool callback_gate_in_callback() { return calls_of_this_thread != nullptr; }

void callback_gate_retire(callback_gate_t* gate) {
  if (!gate) return;
  {
    std::unique_lock lock(gates_mutex);
    gate->retired = true;
    // From inside a callback nothing waits: two callbacks on two threads
    // that remove each other would wait on each other for ever.
    if (!calls_of_this_thread) calls_left.wait(lock, [&] { return gate->calls == 0; });
    if (gate->calls > 0) {
      gate->orphaned = true;
      return;
    }
  }
  gate->dispose(gate);
}
