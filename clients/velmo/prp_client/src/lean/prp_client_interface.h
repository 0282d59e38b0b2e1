// The client object behind the facade, and the factory that picks one by URL
// and builds it in the facade's storage.
#pragma once

#include <cstddef>

#include "clients/velmo/prp_client/src/lean/prp_client_lean.h"

namespace prp_client {

typedef void (*connect_receiver_t)(const prp_command_device_connect_response_t* response, void* user);

class IPrpClient {
 public:
  // Where a request's answer goes.
  struct command_context {
    prp_client_command_receiver_t command_receiver;
    prp_client_property_receiver_t property_receiver;
    prp_client_enumeration_receiver_t enumerate_receiver;
    connect_receiver_t connect_receiver;
    uint32_t property;
    void* user_data;
    uint32_t result;  // the response's result, written by the client
  };

  virtual ~IPrpClient() = default;
  virtual transport_wait_object_t* acquire_wait_object() = 0;
  virtual void release_wait_object() = 0;
  virtual int process_subscription() = 0;
  virtual int timesync(prp_message_t* request, prp_client_timesync_data_t* out) = 0;
  virtual int command(prp_message_t* request, command_context* context) = 0;
  virtual int process_frame(prp_message_t* request, command_context* context) = 0;
  virtual int initialize(const prp_client_config_t* config, logging_setup logging, prp_accumulator_alloc_t allocator,
                         kavri::hox::IRuntime* runtime) = 0;
  virtual int connect(prp_message_t* device_connect_request, connect_receiver_t receiver, void* user) = 0;
  virtual int reconnect(prp_message_t* device_connect_request, connect_receiver_t receiver, void* user) = 0;
  virtual void destroy() = 0;
};
static_assert(sizeof(IPrpClient::command_context) == 7 * 8, "a request context is seven words");

class PrpClientFactory {
 public:
  virtual ~PrpClientFactory() = default;
  // The client for the URL, built in `storage`; null when it does not fit.
  virtual IPrpClient* create(const char* url, size_t size, void* storage);
  virtual int enumerate_devices(logging_setup logging, void (*callback)(const char* url, void* user), void* user);
};

}  // namespace prp_client
