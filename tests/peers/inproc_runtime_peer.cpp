/*
 * Answers a client's requests inside the test process. A request is counted and copied on the
 * caller's thread, then becomes a task that builds the answer and runs either at once or on the
 * runtime's own thread, in posting order. Answers and unasked packages both end in deliver(),
 * which calls the client and then takes the lent buffers back. mutex_ guards settings, counters
 * and clients and is free during a callback; delivery_mutex_ is held throughout it. Where both are
 * needed, delivery_mutex_ comes first.
 */
#include "tests/peers/inproc_runtime_peer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

namespace kavri_test {

namespace {

// A monotonic clock, so changes to the system time do not move the timestamps.
int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum which_t { kCommandCallback, kSubscriptionCallback, kTimesyncCallback };

constexpr uint32_t kDropNoticeOperation = 12;

void default_connect_response(prp_command_device_connect_response_t& r) {
  std::strcpy(r.runtime_build_version, "stand-in 1.0");
  std::strcpy(r.device_info.serial_number, "IS-0001");
  std::strcpy(r.device_info.model, "stand-in");
  const prp_command_enum_t commands[] = {PRP_COMMAND_ENUM_STREAM_START,  PRP_COMMAND_ENUM_STREAM_STOP,
                                         PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START,
                                         PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_STOP, PRP_COMMAND_ENUM_TIMESTAMP_GET,
                                         PRP_COMMAND_ENUM_PROCESS_FRAME};
  // Appends at the current count, so the record must come in zeroed; it ends with six commands and
  // two streams.
  for (prp_command_enum_t c : commands) r.commands[r.command_count++] = c;
  const prp_stream_enum_t streams[] = {PRP_STREAM_ENUM_GAZE_POINT, PRP_STREAM_ENUM_GAZE};
  for (prp_stream_enum_t s : streams) r.streams[r.stream_count++] = s;
}

}  // namespace

// ---- Lender

Lender::~Lender() { take_back(); }

// Each loan is a separate heap block, so a memory checker can tell a late read of it from other
// memory. Size 0 gives null and records nothing.
const void* Lender::lend(const void* bytes, size_t size) {
  if (!size) return nullptr;
  void* block = std::malloc(size);
  std::memcpy(block, bytes, size);
  lent_.emplace_back(block, size);
  return block;
}

// The terminator is copied too: "abc" takes 4 bytes, and an empty text still gets a block of 1
// byte, not null.
const char* Lender::lend_text(const char* text) { return static_cast<const char*>(lend(text, std::strlen(text) + 1)); }

// Runs after the callback and once more from the destructor; clearing the list makes the second
// run do nothing instead of freeing twice.
void Lender::take_back() {
  for (auto& [block, size] : lent_) {
    std::memset(block, 0xEE, size);
    std::free(block);
  }
  lent_.clear();
}

// ---- Life and thread

InprocRuntime::InprocRuntime() : thread_([this] { run(); }) { default_connect_response(connect_response_); }

// The flag is set under the queue's mutex, so the thread cannot miss it between its check and its
// wait. Tasks already queued still run before the join returns; an answer still held back is
// dropped.
InprocRuntime::~InprocRuntime() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_wakeup_.notify_all();
  thread_.join();
}

void InprocRuntime::post(Delivery task) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
  }
  queue_wakeup_.notify_all();
}

// The thread starts in the constructor's initialiser list. That works because thread_ is the last
// member declared, so the queue and its locks exist by then; keep it last.
void InprocRuntime::run() {
  for (;;) {
    Delivery task;
    {
      std::unique_lock lock(queue_mutex_);
      queue_wakeup_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Waking with an empty queue means stopping, so the loop ends only after the queue is
      // drained.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the queue's mutex, so a task or the callback it makes can post more work.
    task();
  }
}

// Queues a marker and waits for it; as the queue is first in, first out, everything posted earlier
// has run by then. Never call it from the runtime's thread, which would wait for itself. An answer
// kept by hold_next_answer() is not in the queue and is not waited for.
void InprocRuntime::flush() {
  std::promise<void> done;
  post([&done] { done.set_value(); });
  done.get_future().wait();
}

// ---- The interface

bool InprocRuntime::is_valid() {
  std::lock_guard lock(mutex_);
  return valid_;
}

int InprocRuntime::interface_version() {
  std::lock_guard lock(mutex_);
  return version_;
}

const char* InprocRuntime::device_url() {
  std::lock_guard lock(mutex_);
  // The pointer leads into url_, so it holds only until set_url() changes the text.
  return url_.c_str();
}

// The timeout is ignored: the set value comes back at once.
bool InprocRuntime::wait_ready(int64_t) {
  std::lock_guard lock(mutex_);
  return ready_;
}

int InprocRuntime::create_prp_client(const prp_client_config_t*, void* user,
                                     kavri::hox::runtime_message_callback_t command,
                                     kavri::hox::runtime_message_callback_t subscription,
                                     kavri::hox::runtime_message_callback_t timesync, uint64_t* handle) {
  std::lock_guard lock(mutex_);
  // A scripted failure leaves *handle untouched and counts no client. Handles start at 1 and are
  // not used again after a destroy.
  if (create_result_) return create_result_;
  *handle = next_handle_++;
  clients_[*handle] = {user, command, subscription, timesync};
  ++created_;
  return 0;
}

int InprocRuntime::destroy_prp_client(uint64_t handle) {
  // Waits for a callback in progress, so once this returns the client's user pointer is no longer
  // used. A callback must therefore not destroy a client: its thread already holds this mutex. An
  // unknown handle gives 1.
  std::lock_guard delivering(delivery_mutex_);
  std::lock_guard lock(mutex_);
  return clients_.erase(handle) ? 0 : 1;
}

// The caller holds mutex_. Operation and kind share one key, so operation 3 with kind 22 counts
// under 3022; kinds must stay below 1000 to keep the keys apart.
void InprocRuntime::note(const prp_message_t& request) {
  ++seen_[request.operation * 1000 + request.kind];
  ++seen_total_;
  if (request.handed_over != 1) all_handed_over_ = false;
}

int InprocRuntime::accept(uint64_t handle, const prp_message_t& request, bool timesync) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the checks, so refused requests show in the totals too.
    note(request);
    if (!clients_.count(handle)) return 1;
    if (send_result_) return send_result_;
  }
  // Called with mutex_ released, because answer() locks it again and may run the client's callback
  // right here.
  answer(handle, request, timesync);
  return 0;
}

int InprocRuntime::send_prp_message(uint64_t handle, prp_message_t* request) {
  return accept(handle, *request, false);
}

int InprocRuntime::send_prp_timesync(uint64_t handle, prp_message_t* request) {
  return accept(handle, *request, true);
}

// The return value is the whole answer: no callback follows, and the withhold, hold and repeat
// settings are not touched.
int InprocRuntime::process_prp_frame(uint64_t handle, prp_message_t* request) {
  std::lock_guard lock(mutex_);
  note(*request);
  return clients_.count(handle) ? frame_result_ : 1;
}

// ---- Answers

void InprocRuntime::answer(uint64_t handle, const prp_message_t& request, bool timesync) {
  // The request is the caller's only until the call returns.
  auto copy = std::make_shared<prp_message_t>(request);
  // The answer is built when the task runs, so a held or queued one reflects the settings of that
  // moment, not those at the time of the request. Each run makes its own message and Lender, which
  // lets the same task run twice.
  Delivery task = [this, handle, copy, timesync] {
    const prp_message_t& req = *copy;
    auto message = std::make_unique<prp_message_t>();
    Lender lender;
    message->transaction_id = req.transaction_id;
    {
      std::lock_guard lock(mutex_);
      if (timesync) {
        message->operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
        message->result = timesync_result_;
        message->response_kind = PRP_COMMAND_ENUM_TIMESTAMP_GET;
        // With the clock at 5,000,000 and an offset of 250, the answer says 5,000,250.
        message->payload.command_response.timestamp_get.timestamp = now_us() + device_offset_us_;
      } else {
        // A response's operation is the number after its request's.
        message->operation = prp_operation_enum_t(req.operation + 1);
        message->result = PRP_ERROR_ENUM_NO_ERROR;
        message->response_kind = req.kind;
        prp_payload_union_t& payload = message->payload;
        switch (req.operation) {
          case PRP_OPERATION_ENUM_COMMAND_REQUEST:
            if (req.kind == PRP_COMMAND_ENUM_DEVICE_CONNECT) {
              message->result = connect_result_;
              payload.command_response.device_connect = connect_response_;
            } else if (req.kind == PRP_COMMAND_ENUM_PROPERTY_NOTIFICATIONS_START) {
              // Starting notifications returns the property's current value; a property never set
              // gets an empty entry here.
              const uint32_t property = req.payload.command_request.property_notifications_start;
              payload.command_response.property_notifications_start = {prp_property_enum_t(property),
                                                                       properties_[property]};
            }
            break;
          case PRP_OPERATION_ENUM_PROPERTY_GET_REQUEST: payload.property = properties_[req.kind]; break;
          // Stored, so a later get returns the new value; no notification goes out by itself.
          case PRP_OPERATION_ENUM_PROPERTY_SET_REQUEST: properties_[req.kind] = req.payload.property; break;
          case PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST: {
            const auto& elements = enumerations_[req.kind];
            // The count is the full size of the list, while the copy below stops at the message's
            // capacity.
            message->element_count = static_cast<int32_t>(elements.size());
            for (size_t i = 0; i < elements.size() && i < PRP_ENUMERATION_ELEMENT_CAPACITY; ++i)
              payload.elements[i] = elements[i];
            break;
          }
          default: break;
        }
        // Comes last so that it can override any default, for clock answers too. It runs under
        // mutex_, so a filler must not call the runtime's own methods that lock it.
        if (auto filler = fillers_.find(req.operation); filler != fillers_.end())
          filler->second(req, *message, lender);
      }
    }
    deliver(handle, timesync ? kTimesyncCallback : kCommandCallback, *message, lender);
  };

  bool run_inline = false;
  {
    std::lock_guard lock(mutex_);
    // Withheld requests leave the other two faults waiting: with a count of 2 and a repeat set,
    // the first two requests get no answer and the third gets two.
    if (withhold_ > 0) {
      --withhold_;
      return;
    }
    if (repeat_next_) {
      repeat_next_ = false;
      // The inner copy of the old task is taken before the assignment replaces it. As this comes
      // before the hold, both can apply to one request, and the release then sends the answer
      // twice.
      task = [task] {
        task();
        task();
      };
    }
    if (hold_next_) {
      hold_next_ = false;
      // There is one slot, so holding another answer before the release replaces this one.
      held_ = std::move(task);
      return;
    }
    run_inline = inline_;
  }
  if (run_inline)
    task();
  else
    post(std::move(task));
}

void InprocRuntime::deliver(uint64_t handle, int which, const prp_message_t& message, Lender& lender) {
  {
    // Held from the lookup to the end of the callback, so destroy_prp_client() cannot remove the
    // client in between.
    std::lock_guard delivering(delivery_mutex_);
    client_t client{};
    {
      std::lock_guard lock(mutex_);
      auto found = clients_.find(handle);
      // The client was destroyed after the request or package was queued; the Lender's destructor
      // frees what was lent.
      if (found == clients_.end()) return;
      // Copied so that mutex_ can be released before the call, which lets the callback send
      // further requests.
      client = found->second;
    }
    auto callback = which == kCommandCallback ? client.command
                                              : which == kSubscriptionCallback ? client.subscription : client.timesync;
    // The callback's type wants a mutable pointer. The message belongs to this delivery alone, so
    // changes made by the client reach no other.
    callback(const_cast<prp_message_t*>(&message), client.user);
  }
  // The client had its chance to copy: the buffers are gone now.
  lender.take_back();
}

void InprocRuntime::release_held() {
  Delivery task;
  {
    std::lock_guard lock(mutex_);
    task = std::move(held_);
    // A moved-from function has no defined content, so it is emptied by hand; a second release
    // then finds nothing to send.
    held_ = nullptr;
  }
  if (task) post(std::move(task));
}

// The clients are looked up when the task runs, so one created after this call but before then
// gets the package as well.
void InprocRuntime::send_package(prp_operation_enum_t operation, uint32_t kind, const PackageFiller& fill) {
  post([this, operation, kind, fill] {
    std::vector<uint64_t> handles;
    {
      std::lock_guard lock(mutex_);
      // Only the handles are collected under mutex_, because deliver() locks it itself.
      for (const auto& entry : clients_) handles.push_back(entry.first);
    }
    for (uint64_t handle : handles) {
      // Filled anew for each client, since the buffers lent with the previous message are gone
      // after its callback.
      auto message = std::make_unique<prp_message_t>();
      Lender lender;
      message->operation = operation;
      message->kind = kind;
      // Unlike a Filler for answers, this runs without mutex_. It may be empty, and the package
      // then has only operation and kind.
      if (fill) fill(*message, lender);
      deliver(handle, kSubscriptionCallback, *message, lender);
    }
  });
}

void InprocRuntime::send_drop_notice() {
  post([this] {
    std::vector<uint64_t> handles;
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : clients_) handles.push_back(entry.first);
    }
    for (uint64_t handle : handles) {
      auto message = std::make_unique<prp_message_t>();
      Lender lender;
      message->operation = prp_operation_enum_t(kDropNoticeOperation);
      // Goes to the command callback, not the subscription one that packages use.
      deliver(handle, kCommandCallback, *message, lender);
    }
  });
}

// ---- Settings

#define KAVRI_SETTER(name, type, field) \
  void InprocRuntime::name(type value) { \
    std::lock_guard lock(mutex_);       \
    field = value;                      \
  }
// Each setter locks mutex_, as the runtime's thread may be building an answer from these fields at
// the same time.
KAVRI_SETTER(set_valid, bool, valid_)
KAVRI_SETTER(set_interface_version, int, version_)
KAVRI_SETTER(set_url, const std::string&, url_)
KAVRI_SETTER(set_ready, bool, ready_)
KAVRI_SETTER(set_create_result, int, create_result_)
KAVRI_SETTER(set_send_result, int, send_result_)
KAVRI_SETTER(set_frame_result, int, frame_result_)
KAVRI_SETTER(set_connect_result, uint32_t, connect_result_)
KAVRI_SETTER(set_answer_inline, bool, inline_)
KAVRI_SETTER(withhold_answers, int, withhold_)
#undef KAVRI_SETTER

void InprocRuntime::hold_next_answer() {
  std::lock_guard lock(mutex_);
  hold_next_ = true;
}

void InprocRuntime::repeat_next_answer() {
  std::lock_guard lock(mutex_);
  repeat_next_ = true;
}

void InprocRuntime::set_property(prp_property_enum_t property, const prp_property_union_t& value) {
  // Only changes what later answers contain; subscribed clients hear of it when the test uses
  // send_package().
  std::lock_guard lock(mutex_);
  properties_[property] = value;
}

void InprocRuntime::set_enumeration(prp_property_enum_t property,
                                    std::vector<prp_enumerable_property_union_t> elements) {
  std::lock_guard lock(mutex_);
  enumerations_[property] = std::move(elements);
}

void InprocRuntime::set_timesync(uint32_t result, int64_t device_offset_us) {
  // Both change under one lock, so no clock answer mixes an old result with a new offset.
  std::lock_guard lock(mutex_);
  timesync_result_ = result;
  device_offset_us_ = device_offset_us;
}

void InprocRuntime::set_filler(prp_operation_enum_t request_operation, Filler filler) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier filler for the same operation. It must hold a function, since answer()
  // calls it unchecked.
  fillers_[request_operation] = std::move(filler);
}

// ---- Observations

int InprocRuntime::requests(prp_operation_enum_t operation, uint32_t kind) const {
  std::lock_guard lock(mutex_);
  // The same key as in note().
  auto found = seen_.find(operation * 1000 + kind);
  return found == seen_.end() ? 0 : found->second;
}

int InprocRuntime::requests_total() const {
  std::lock_guard lock(mutex_);
  return seen_total_;
}

bool InprocRuntime::every_request_handed_over() const {
  std::lock_guard lock(mutex_);
  // True before the first request, and false for good once one arrives without the mark.
  return all_handed_over_;
}

int InprocRuntime::live_clients() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(clients_.size());
}

int InprocRuntime::created_clients() const {
  std::lock_guard lock(mutex_);
  // Counts successful creations and does not go down when a client is destroyed.
  return created_;
}

int64_t InprocRuntime::device_offset_us() const {
  std::lock_guard lock(mutex_);
  return device_offset_us_;
}

}  // namespace kavri_test
