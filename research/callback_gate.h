// How the research layer calls the application with no library mutex held.
// Every entry of a callback registry is a gate. A delivering thread enters
// the gate under the registry's lock (the entry cannot go meanwhile), calls
// the application with no lock held and leaves. Removing an entry unlinks it
// under the registry's lock and then retires it with no lock held. Retiring
// on a thread that is inside no callback waits until the calls of other
// threads have left and frees the entry: once such a removal has returned,
// nothing calls the entry any more, and its user data may go. Retiring from
// inside a callback (of this entry or any other) waits for nothing, since the
// call it would wait for may itself wait for this thread (two callbacks that
// remove each other): the calls in progress end as they are, none begins
// after the removal, and the last of them frees the entry.
#pragma once

#include <cstdint>

struct callback_gate_t {
  using dispose_t = void (*)(callback_gate_t* gate);
  explicit callback_gate_t(dispose_t dispose_function) : dispose(dispose_function) {}

  dispose_t dispose;  // frees the entry the gate belongs to
  // Guarded by the gates' own mutex.
  int32_t calls = 0;
  bool retired = false;
  bool orphaned = false;  // retired with calls in progress: the last leave frees it
};

// One call through a gate on this thread; lives on the caller's stack (or in
// its iteration record) and leaves at the latest when it goes.
class CallbackCall {
 public:
  CallbackCall() = default;
  ~CallbackCall() { leave(); }
  CallbackCall(const CallbackCall&) = delete;
  CallbackCall& operator=(const CallbackCall&) = delete;

  // Under the registry's lock, with no call entered.
  void enter(callback_gate_t* gate);
  // With no registry lock held: the entry may be freed here.
  void leave();

 private:
  callback_gate_t* gate_ = nullptr;
  CallbackCall* outer_ = nullptr;  // the thread's calls in progress
};

// After the entry was unlinked, with no library lock held: see above.
void callback_gate_retire(callback_gate_t* gate);
// True while this thread is inside a call to the application (every one
// passes a gate).
bool callback_gate_in_callback();
