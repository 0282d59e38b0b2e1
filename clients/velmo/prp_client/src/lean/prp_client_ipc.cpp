// The IPC client's life: set-up, the connection with its device-connect
// exchange, reconnection and release.
#include "clients/velmo/prp_client/src/lean/prp_client_ipc.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace prp_client {

namespace {

// Bounds one open, not a whole connect: the command and the subscription connection each get this
// second, and the device-connect answer then has a wait of its own.
constexpr unsigned long kConnectTimeoutUs = 1000000;
constexpr long kSendTimeoutUs = 1000000;

struct response_t {
  connect_receiver_t receiver;
  void* user;
};

// Runs while receive_response is still waiting. The receiver hears of an accepted connection only;
// a refusal's code goes back as the result, which connect then reports as its failure.
prp_error_enum_t connect_response(const prp_message_t* response, void* context) {
  const auto* answer = static_cast<const response_t*>(context);
  const prp_error_enum_t result{response->result};
  if (result == PRP_ERROR_ENUM_NO_ERROR && answer->receiver)
    answer->receiver(&response->payload.command_response.device_connect, answer->user);
  return result;
}

// Nulling the pointer makes a second close do nothing, which the failure path in connect,
// close_all and destroy all rely on when they close what may never have been opened.
void close_connection(transport_client_t** connection) {
  if (*connection) transport_client_destroy(*connection);
  *connection = nullptr;
}

void clear(prp_accumulator_t& accumulator) {
  if (accumulator.capacity) prp_accumulator_clear(&accumulator);
}

}  // namespace

// Does nothing without a log function. The code is printed in eight hex digits, so a result of 1
// ends in (00000001).
void PrpClientIPC::log_result(prp_error_enum_t result) const {
  if (!logging_.log) return;
  log_builder(logging_, LOGGING_LEVEL_ERROR, create_tags(1, "PRP", static_cast<const char*>(nullptr)), nullptr,
              "PrpClientIPC", "operator()", __LINE__, "%s (%08x)", string_from_prp_error_enum(result),
              static_cast<unsigned>(result));
}

// The context is the client's own copy of the configuration, and the configured function receives
// that same pointer. Without a context or a function the answer is -1, meaning no descriptor.
int PrpClientIPC::transport_to_prp_client_get_fd(const char* name, transport_client_fd_mode_t mode,
                                                  const void* context) {
  if (!context) return -1;
  const auto* config = static_cast<const prp_client_config_t*>(context);
  const prp_client_fd_mode_t forwarded = mode == 1 ? PRP_CLIENT_FD_MODE_LEGACY_MAIN : PRP_CLIENT_FD_MODE_DEFAULT;
  return config->get_fd ? config->get_fd(name, forwarded, context) : -1;
}

int PrpClientIPC::transport_to_prp_client_release_fd(int fd, const void* context) {
  if (!context) return 1;
  const auto* config = static_cast<const prp_client_config_t*>(context);
  return config->release_fd ? config->release_fd(fd, context) : 1;
}

// The source carries the address of config_, so the client has to stay where it was built for as
// long as a transport may call back through it.
transport_fd PrpClientIPC::fd_source() const {
  return {transport_to_prp_client_get_fd, transport_to_prp_client_release_fd, &config_};
}

// Every transport error becomes a failed connection, and nothing is logged here: connect logs
// once, through its own failure path. Success is 0, which lets callers chain further checks with
// ||.
int PrpClientIPC::open(transport_client_t** connection, void* storage, const char* url, transport_mode_t mode,
                       transport_handshake_function handshake, void* handshake_user) {
  const transport_fd source = fd_source();
  const transport_error_t opened = transport_client_create(connection, url, mode, &source, kConnectTimeoutUs,
                                                           handshake, handshake_user, storage, kTransportStorageSize,
                                                           logging_);
  if (opened == TRANSPORT_ERROR_NO_ERROR) return PRP_ERROR_ENUM_NO_ERROR;
  // A failed handshake still hands a connection out: it is closed here.
  close_connection(connection);
  return PRP_ERROR_ENUM_CONNECTION_FAILED;
}

int PrpClientIPC::initialize(const prp_client_config_t* config, logging_setup logging,
                             prp_accumulator_alloc_t allocator, kavri::hox::IRuntime*) {
  config_ = *config;
  // The URL array is copied whole from the caller, so its last byte is forced to zero to end the
  // string even when the caller filled all of it.
  config_.url[sizeof config_.url - 1] = 0;
  logging_ = prp_exchange::client_route(logging);
  allocator_ = allocator;
  request_buffer_ = {request_inline_, sizeof request_inline_};
  // The order matters: both mutexes are made from the context, so it comes first, and the first
  // failure stops the chain. The 2 counts those mutexes and has to grow with them.
  bool built = (sif_ = sif_context_create(2, 0, 0, sif_storage_, sizeof sif_storage_)) &&
               (command_mutex_ = sif_mutex_create(sif_)) && (timesync_mutex_ = sif_mutex_create(sif_));
  for (prp_accumulator_t* accumulator : {&command_accumulator_, &subscription_accumulator_, &timesync_accumulator_})
    built = built && prp_accumulator_init(accumulator, allocator) == PRP_ERROR_NO_ERROR;
  if (built) return PRP_ERROR_ENUM_NO_ERROR;
  // Undoes a partial set-up. destroy tests each handle and capacity, so members that set-up never
  // reached must still read as null or zero.
  destroy();
  log_result(PRP_ERROR_ENUM_INTERNAL);
  return PRP_ERROR_ENUM_INTERNAL;
}

// Takes no lock itself; reconnect calls it with both mutexes held. The steps depend on each other:
// the command handshake yields the URL for the subscription connection, whose handshake yields the
// client id that the request must carry.
int PrpClientIPC::connect(prp_message_t* request, connect_receiver_t receiver, void* user) {
  request->transaction_id = ++command_counter_;
  prp_exchange::use_inline(request_buffer_, request_inline_, sizeof request_inline_, allocator_);

  // Whatever fails, nothing that was opened stays open.
  const auto failed = [this](prp_error_enum_t result) {
    close_connection(&subscription_connection_);
    close_connection(&command_connection_);
    // The next attempt numbers its request 1 again. After a connection that worked the count runs
    // on instead: if the last command was 7, the reconnect's request is 8.
    command_counter_ = 0;
    log_result(result);
    return result;
  };

  prp_exchange::handout_t handout{};
  if (open(&command_connection_, command_storage_, config_.url, TRANSPORT_MODE_PRP_COMMAND,
           prp_exchange::command_handshake, &handout) ||
      !prp_exchange::handout_acceptable(handout, false))
    return failed(PRP_ERROR_ENUM_CONNECTION_FAILED);

  // Stays -1 unless the subscription handshake delivers an id, so an open that succeeds without
  // one still counts as a failure.
  int32_t client_id = -1;
  if (open(&subscription_connection_, subscription_storage_, handout.subscription_url,
           TRANSPORT_MODE_PRP_SUBSCRIPTION, prp_exchange::subscription_handshake, &client_id) ||
      client_id == -1)
    return failed(PRP_ERROR_ENUM_CONNECTION_FAILED);

  // Has to be set before send_request, which encodes the request into the frame.
  request->payload.command_request.device_connect.subscription_client_id = client_id;
  // The hand-out is a local that ends with this call, so the URL is kept for the time sync
  // connection, which is opened later.
  std::memcpy(timesync_url_, handout.timesync_url, sizeof timesync_url_);

  if (send_request(request, kSendTimeoutUs)) return failed(PRP_ERROR_ENUM_CONNECTION_FAILED);
  response_t answer{receiver, user};
  prp_error_enum_t service_result = PRP_ERROR_ENUM_NO_ERROR;
  const int received = receive_response(request, connect_response, &answer, &service_result);
  if (received == PRP_ERROR_ENUM_NO_ERROR && service_result == PRP_ERROR_ENUM_NO_ERROR) {
    // Cleared only after the service accepted the device. A failed attempt after close_all
    // therefore leaves the subscription marked broken. The release store pairs with the acquire
    // load in subscription_broken().
    std::atomic_ref<uint8_t>(subscription_broken_).store(0, std::memory_order_release);
    std::atomic_ref<uint8_t>(subscription_backlog_).store(0, std::memory_order_release);
    return PRP_ERROR_ENUM_NO_ERROR;
  }
  // A refusal keeps the service's own code, while a failure to get a usable answer becomes a
  // failed connection: a result of 1 from receive_response for undecodable bytes is not passed on.
  return failed(received == PRP_ERROR_ENUM_NO_ERROR && service_result ? service_result
                                                                      : PRP_ERROR_ENUM_CONNECTION_FAILED);
}

int PrpClientIPC::reconnect(prp_message_t* request, connect_receiver_t receiver, void* user) {
  // Holding both mutexes from the close to the end of the new exchange keeps a command from using
  // a connection that is being replaced. Anything else that needs both must lock them in this
  // order, or the two could deadlock.
  sif_mutex_lock(command_mutex_);
  sif_mutex_lock(timesync_mutex_);
  close_all();
  const int result = connect(request, receiver, user);
  sif_mutex_unlock(timesync_mutex_);
  sif_mutex_unlock(command_mutex_);
  return result;
}

void PrpClientIPC::disconnect_timesync() {
  close_connection(&timesync_connection_);
  clear(timesync_accumulator_);
}

// Every connection closed and every held byte forgotten, so that the next
// connection starts in step.
void PrpClientIPC::close_all() {
  // The time sync accumulator is missing here because disconnect_timesync clears it along with its
  // connection.
  for (prp_accumulator_t* accumulator : {&command_accumulator_, &subscription_accumulator_}) clear(*accumulator);
  disconnect_timesync();
  close_connection(&subscription_connection_);
  close_connection(&command_connection_);
  std::atomic_ref<uint8_t>(subscription_broken_).store(1, std::memory_order_release);
  std::atomic_ref<uint8_t>(subscription_backlog_).store(0, std::memory_order_release);
}

// Runs from the destructor and from a failed initialize, so it has to cope with members that are
// already released or were never made. Mutexes go before the context they were created from.
void PrpClientIPC::destroy() {
  close_connection(&timesync_connection_);
  close_connection(&subscription_connection_);
  close_connection(&command_connection_);
  for (prp_accumulator_t* accumulator : {&command_accumulator_, &subscription_accumulator_, &timesync_accumulator_})
    if (accumulator->capacity) prp_accumulator_term(accumulator);
  for (sif_mutex** mutex : {&command_mutex_, &timesync_mutex_}) {
    if (*mutex) sif_mutex_destroy(*mutex);
    *mutex = nullptr;
  }
  if (sif_) sif_context_destroy(sif_);
  sif_ = nullptr;
  prp_exchange::release(request_buffer_, request_inline_, allocator_);
}

uint32_t PrpClientIPC::skipped() const {
  // std::atomic_ref takes a non-const object here, hence the cast; the value is only loaded.
  // Relaxed order is enough for a count that no other data depends on.
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(subscription_skipped_)).load(std::memory_order_relaxed);
}

bool PrpClientIPC::subscription_broken() const {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(subscription_broken_)).load(std::memory_order_acquire) != 0;
}

bool PrpClientIPC::subscription_backlog() const {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(subscription_backlog_)).load(std::memory_order_acquire) != 0;
}

static_assert(sizeof(PrpClientIPC) <= PRP_CLIENT_IPC_SIZE, "the IPC client fits its 36,360 bytes");
static_assert(kTransportStorageSize >= TRANSPORT_CLIENT_STORAGE_SIZE, "room for a transport client");
// The arguments must match those that initialize passes to sif_context_create.
static_assert(SIF_CONTEXT_SIZE(2, 0, 0) <= kSifStorageSize, "room for two mutexes");

}  // namespace prp_client
