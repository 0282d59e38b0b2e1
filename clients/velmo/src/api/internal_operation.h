// The convention every internal operation follows.
//
// A null device gives 8 without a line. The operation's own pointer and size
// checks come next, in argument order; a failed one gives 8, logged. Then
// the generic operation runs and logs its own failures. A non-zero result is
// logged once more in the operation's exported name and returned unchanged,
// so every failure leaves two lines.
#pragma once

#include <cstring>
#include <initializer_list>

#include "clients/velmo/src/core/device_operations.h"

// Where an operation is written: the lines name its own source file and
// line. (The compiler builtins, since the fuzz build's compiler has no
// std::source_location.)
struct source_place {
  const char* file;
  int line;
};

inline kavri_error_t log_in(const kavri_device_t* device, kavri_error_t result, const char* function,
                            const source_place& where) {
  if (result != KAVRI_ERROR_NO_ERROR) {
    const char* file = std::strrchr(where.file, '/');
    INTERNAL_LOG_FAILURE_FROM(device->api, string_from_kavri_error(result), result, function,
                              file ? file + 1 : where.file, where.line);
  }
  return result;
}

// `arguments_valid` holds the own checks in argument order; `operation` is
// the generic operation, called only when all of them pass.
template <typename Operation>
kavri_error_t internal_operation(const char* function, kavri_device_t* device,
                                 std::initializer_list<bool> arguments_valid, Operation&& operation,
                                 const source_place where = {__builtin_FILE(), __builtin_LINE()}) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  for (const bool valid : arguments_valid) {
    if (valid) continue;
    log_in(device, KAVRI_ERROR_INVALID_PARAMETER, function, where);
    return log_in(device, KAVRI_ERROR_INVALID_PARAMETER, function, where);
  }
  return log_in(device, operation(), function, where);
}

// A command through the generic command operation; `receiver` gets the
// response only when the device answered 0.
template <typename Receiver>
kavri_error_t command(kavri_device_t* device, prp_command_enum_t id, const prp_command_request_union_t& request,
                      Receiver& receiver) {
  return kavri_command(
      device, id, &request,
      [](const prp_command_response_union_t* response, void* self) { (*static_cast<Receiver*>(self))(*response); },
      &receiver);
}
inline kavri_error_t command(kavri_device_t* device, prp_command_enum_t id, const prp_command_request_union_t& request) {
  return kavri_command(device, id, &request, nullptr, nullptr);
}
