// The in-process runtime interface: an object in the application's process
// that serves a device to the in-process PRP client, with messages handed
// over by pointer. This library holds no implementation of it; a host that
// has one hands it to device creation.
#pragma once

#include <cstdint>

#include "protocols/platform_runtime_protocol/src/prp_message.h"

extern "C" {
struct prp_client_config_t;
}

namespace kavri::hox {

// How the runtime calls a client back: the message stays the runtime's, and
// `user` is the value the client gave `create_prp_client`.
typedef void (*runtime_message_callback_t)(prp_message_t* message, void* user);

class IRuntime {
 public:
  // True when the runtime can serve clients.
  virtual bool is_valid() = 0;
  // Device creation accepts version 6 only.
  virtual int interface_version() = 0;
  // The URL of the device the runtime serves.
  virtual const char* device_url() = 0;
  // True once the runtime is ready, waiting at most `timeout_us`.
  virtual bool wait_ready(int64_t timeout_us) = 0;
  // 0 with *handle set; from then on the callbacks may run on any thread.
  virtual int create_prp_client(const prp_client_config_t* config, void* user,
                                runtime_message_callback_t command_response, runtime_message_callback_t subscription,
                                runtime_message_callback_t timesync_response, uint64_t* handle) = 0;
  // 0; once it returns no callback of this client runs any more.
  virtual int destroy_prp_client(uint64_t handle) = 0;
  // A device-connect, command, property or enumeration request, valid until
  // the call returns: 0 when accepted, and then exactly one response follows
  // through the command-response callback, carrying the request's
  // transaction id (the client matches answers by it and drops any other).
  // An operation-12 message whose fourth word is 0 on that callback tells
  // the client that the runtime dropped it.
  virtual int send_prp_message(uint64_t handle, prp_message_t* request) = 0;
  // A frame-processing command (40); its result goes back to the caller as
  // it is, and no response follows.
  virtual int process_prp_frame(uint64_t handle, prp_message_t* request) = 0;
  // A clock request (command 22): 0 when accepted, and then one command
  // response with the request's transaction id through the time-sync callback.
  virtual int send_prp_timesync(uint64_t handle, prp_message_t* request) = 0;

 protected:
  ~IRuntime() = default;
};

}  // namespace kavri::hox
