// Devices served by a runtime object that the host hands in, in the lean
// library: creation over the runtime and the frame-processing command. None
// of it is exported; the exported interface has no way to hand a runtime in.
#pragma once

#include "clients/velmo/prp_client/src/lean/hox_runtime.h"
#include "clients/velmo/src/core/internal_device.h"

#if !KAVRI_LEAN
#error "devices over an in-process runtime are the lean library's"
#endif

// A host's processor: the device layer treats it as its runtime interface.
struct kavri_processor_t : kavri::hox::IRuntime {
 protected:
  ~kavri_processor_t() = default;
};

// 8 when the runtime is not valid, 21 when its interface version is not 6, else 0.
kavri_error_t verify_runtime_compatibility(kavri::hox::IRuntime* runtime);

// A device over the processor's runtime: 8 for a null processor, a runtime
// that is not valid, or a null api or out or a URL that is empty (after
// taking the runtime's own for none) or of 256 characters or more; 21 for
// an interface version other than 6; 5 when the runtime is not ready within
// 10 s; else device creation's result as kavri_device_create reports it.
// Every failure is logged.
kavri_error_t internal_device_create_with_processor(kavri_api_t* api, kavri_processor_t* processor, const char* url,
                                                    kavri_field_of_use_t field_of_use, kavri_device_t** out);

// Hands a frame-processing request (command 40) to the client under the
// process-frame mutex only: 8 for a null device, 3 when the device does not
// list command 40, else the client's result translated.
kavri_error_t kavri_command_process_frame(kavri_device_t* device, const prp_command_request_union_t* request);
