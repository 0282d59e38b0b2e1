// A round trip through a unix-socket client and server: send, wait, process,
// echo, wait, read. Once both are constructed nothing may allocate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/malloc_counter.h"
#include "protocols/transport/src/client_posix.h"
#include "protocols/transport/src/server_posix.h"

namespace {

using KavriTransport::ClientPosix;
using KavriTransport::ServerPosix;

constexpr int kWaitMs = 5000;
// The backends report to nobody here.
const kavri_transport_socket::socket_reporter kNoReports{nullptr, nullptr};

bool keep(int, void*) { return true; }
// `user` is the server itself, handed over as the last argument of Process, so the reply goes out
// from inside the Process call that took the bytes in.
bool echo(int client, const void* data, size_t length, void* user) {
  return static_cast<ServerPosix*>(user)->Send(client, data, length, kWaitMs) == TRANSPORT_ERROR_NO_ERROR;
}
void ignore(int, transport_error_t, void*) {}
// Adds up piece by piece, because a reply may take several reads: 4096 bytes read as 3000 and 1096
// still end at 4096.
bool count_bytes(const void*, size_t length, void* user) {
  *static_cast<size_t*>(user) += length;
  return true;
}

void BM_UnixRoundTrip(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const std::string name = "kavri-bench-" + std::to_string(getpid());
  // Eight-byte elements keep the slot memory aligned; the division rounds down, so the extra
  // element covers a remainder.
  std::vector<uint64_t> slots(KavriTransport::kServerSlotSize / 8 + 1);
  transport_error_t error = TRANSPORT_ERROR_INTERNAL;
  ServerPosix server(name.c_str(), TRANSPORT_VISIBILITY_PUBLIC, 1, slots.data(), slots.size() * 8, kNoReports,
                     kavri_server_posix::kListenBacklog, &error);
  if (error) return state.SkipWithError("server");
  ClientPosix client(name.c_str(), TRANSPORT_VISIBILITY_PUBLIC, kNoReports, &error);
  // Processing once here, after the client has connected, keeps the connection set-up out of the
  // timed loop.
  if (error || client.WaitForConnection(kWaitMs, nullptr, nullptr) ||
      server.Process(keep, echo, ignore, &server) != TRANSPORT_ERROR_NO_ERROR)
    return state.SkipWithError("connect");
  const std::vector<uint8_t> message(length, 0x5A);

  bool failed = false;
  // Taken after the sockets, slots and message exist, so their allocations are not counted.
  const size_t start = kavri_bench::heap_allocations();
  for (auto _ : state) {
    size_t received = 0;
    failed |= client.Send(message.data(), length, kWaitMs) != TRANSPORT_ERROR_NO_ERROR;
    // One thread plays both ends, so the server is only polled (a wait of 0) and the client does
    // the blocking. Each turn echoes what has arrived and reads what came back, until the whole
    // length has returned. A failure sticks and also ends the later iterations' reading.
    while (!failed && received < length) {
      if (server.Wait(0) == TRANSPORT_ERROR_NO_ERROR) server.Process(keep, echo, ignore, &server);
      failed |= client.WaitForData(kWaitMs, nullptr, nullptr) != TRANSPORT_ERROR_NO_ERROR;
      failed |= client.Read(count_bytes, &received) != TRANSPORT_ERROR_NO_ERROR;
    }
  }
  // Read before the reporting and the clean-up, whose own allocations would otherwise fail the
  // run.
  const size_t allocations = kavri_bench::heap_allocations() - start;
  kavri_bench::report_allocations(state, start);
  client.Cleanup();
  server.Cleanup();
  if (failed) state.SkipWithError("round trip failed");
  if (allocations) state.SkipWithError("allocated after construction");
}

BENCHMARK(BM_UnixRoundTrip)->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace
