// A transport client: one connection that the owner waits on, sends to and
// reads from on its own thread. Objects live in caller storage; destroying
// one closes nothing, so the owner calls Cleanup first.
#pragma once

#include <cstddef>

#include "protocols/transport/src/wait_object_provider.h"

namespace KavriTransport {

class IClient : public IWaitObjectProvider {
 public:
  // Runs about every 5 ms while a wait is pending.
  typedef void (*ProgressFunction)(void* user);
  // One chunk of up to 4096 bytes, valid during the call; false aborts the read.
  typedef bool (*ReceiveFunction)(const void* data, size_t length, void* user);
  // The same with a three-way answer (0 stop, 1 read on, 2 abort) and a
  // state word that is 0 before the first chunk of a read and kept across it.
  typedef int (*ChunkFunction)(const void* data, size_t length, int* state, void* user);

  virtual transport_error_t Cleanup() = 0;
  // 0 connected, 2 timed out, 1 failed (the pending socket error included).
  virtual transport_error_t WaitForConnection(int timeout_ms, ProgressFunction progress, void* user) = 0;
  // 0 all sent, 2 no room in time, 4 peer gone, 1 another failure.
  virtual transport_error_t Send(const void* data, size_t length, int timeout_ms) = 0;
  // 0 readable, 2 timed out, 4 poll failed.
  virtual transport_error_t WaitForData(int timeout_ms, ProgressFunction progress, void* user) = 0;
  // Everything pending, chunk by chunk: 0 drained, 4 peer closed, 6 aborted by
  // the callback, 1 another failure.
  virtual transport_error_t Read(ReceiveFunction callback, void* user) = 0;
  // The same, stopping once `limit` bytes have been read (0 when it did).
  virtual transport_error_t ReadAtMost(size_t limit, ReceiveFunction callback, void* user) = 0;
  // Everything pending (at most `limit` bytes), each chunk to a three-way
  // receiver: 0 drained, stopped or limit met, 4 peer closed, 6 aborted, 1
  // another failure.
  virtual transport_error_t ReadChunks(ChunkFunction callback, void* user, size_t limit) = 0;
  // Bytes waiting to be read; 1 when that cannot be asked.
  virtual transport_error_t Pending(size_t* bytes) = 0;

  // Reads what is pending expecting chunks of exactly `length` bytes (fixed
  // replies): the last one lands in `buffer`. A chunk of another size gives 6;
  // 1 when no chunk came; otherwise the error of the read.
  transport_error_t Read(void* buffer, size_t length);
};

}  // namespace KavriTransport
