// The client that speaks PRP to a platform runtime service process over
// three transport connections: commands (requests and their answers),
// subscriptions (packages the service pushes) and time sync (opened by the
// first clock round trip). Runs on its callers' threads only.
#pragma once

#include <cstdint>

#include "clients/velmo/prp_client/src/exchange/prp_exchange.h"
#include "clients/velmo/prp_client/src/lean/prp_client_interface.h"

namespace prp_client {

using prp_exchange::kHandoutUrlSize;
inline constexpr size_t kTransportStorageSize = 4768;
inline constexpr size_t kRequestInlineSize = 8192;
inline constexpr size_t kSifStorageSize = 800;

class PrpClientIPC final : public IPrpClient {
 public:
  ~PrpClientIPC() override { destroy(); }

  transport_wait_object_t* acquire_wait_object() override;
  void release_wait_object() override {}
  int process_subscription() override;
  int timesync(prp_message_t* request, prp_client_timesync_data_t* out) override;
  int command(prp_message_t* request, command_context* context) override;
  int process_frame(prp_message_t*, command_context*) override { return PRP_ERROR_ENUM_NOT_SUPPORTED; }
  int initialize(const prp_client_config_t* config, logging_setup logging, prp_accumulator_alloc_t allocator,
                 kavri::hox::IRuntime* runtime) override;
  int connect(prp_message_t* device_connect_request, connect_receiver_t receiver, void* user) override;
  int reconnect(prp_message_t* device_connect_request, connect_receiver_t receiver, void* user) override;
  void destroy() override;

  // Packages the decoder refused and the pump skipped.
  uint32_t skipped() const;
  // True once the subscription connection is known broken, until a reconnect.
  bool subscription_broken() const;
  // True while the pump holds frames its last call had no budget left for;
  // read by a wait that does not hold the subscription lock.
  bool subscription_backlog() const;

  // The descriptor source's functions: they forward to the configuration's.
  static int transport_to_prp_client_get_fd(const char* name, transport_client_fd_mode_t mode, const void* context);
  static int transport_to_prp_client_release_fd(int fd, const void* context);

  // Every failure: level 0, tags "PRP", "NAME (code)".
  void log_result(prp_error_enum_t result) const;

  // Hands a matched answer to the receivers of `context` (a command_context)
  // and gives its result; the in-process client answers alike.
  static prp_error_enum_t command_callback(const prp_message_t* response, void* context);

 private:
  typedef prp_error_enum_t (*response_callback_t)(const prp_message_t* response, void* context);

  int send_request(prp_message_t* request, long timeout_us);
  // 0 once the answer came, with *service_result its result (or a refusal's
  // first word); 1 for undecodable bytes or a wrong answer; 3 for the deadline
  // or a broken connection (each logged).
  int receive_response(const prp_message_t* request, response_callback_t callback, void* callback_context,
                       prp_error_enum_t* service_result);
  int ensure_timesync_connected();
  void disconnect_timesync();
  void close_all();
  transport_fd fd_source() const;
  int open(transport_client_t** connection, void* storage, const char* url, transport_mode_t mode,
           transport_handshake_function handshake, void* handshake_user);

  prp_client_config_t config_;
  prp_accumulator_t command_accumulator_;
  prp_accumulator_t subscription_accumulator_;
  prp_accumulator_t timesync_accumulator_;
  char timesync_url_[kHandoutUrlSize];
  logging_setup logging_;
  prp_accumulator_alloc_t allocator_;
  uint8_t request_inline_[kRequestInlineSize];
  prp_exchange::request_buffer_t request_buffer_;
  sif_ctx* sif_;
  alignas(8) uint8_t sif_storage_[kSifStorageSize];
  sif_mutex* command_mutex_;
  sif_mutex* timesync_mutex_;
  uint32_t timesync_counter_;
  transport_client_t* timesync_connection_;
  alignas(8) uint8_t timesync_storage_[kTransportStorageSize];
  uint32_t command_counter_;
  transport_client_t* command_connection_;
  alignas(8) uint8_t command_storage_[kTransportStorageSize];
  transport_client_t* subscription_connection_;
  alignas(8) uint8_t subscription_storage_[kTransportStorageSize];
  // Set (atomically) when the subscription stream is out of step or ended.
  uint8_t subscription_broken_;
  // The pump left frames for the next call (its budget ran out).
  uint8_t subscription_backlog_;
  uint32_t subscription_skipped_;
};

}  // namespace prp_client
