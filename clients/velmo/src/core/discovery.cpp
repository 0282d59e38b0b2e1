#include "clients/velmo/src/core/discovery.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kLineSize = 256;
constexpr size_t kUrlMax = 255;
constexpr const char kSocketPrefix[] = "KAVRI-";
constexpr const char kLegacySocketScheme[] = "kavri-vlp://";
constexpr const char kTcpScheme[] = "qev-tcp://";
constexpr const char kTcpPort[] = "4455";
// The flags column of a listening socket in /proc/net/unix.
constexpr const char kListeningFlags[] = "00010000";
constexpr long kProbeSleepNs = 200L * 1000 * 1000;

// Discovery's own lines: formatted into 256 bytes (cut at 255 characters).
void internal_logf(const discovery_custom_log_t* log, discovery_log_level_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void internal_logf(const discovery_custom_log_t* log, discovery_log_level_t level, const char* format, ...) {
  if (!log || !log->log_func) return;
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  log->log_func(log->log_context, level, text);
}

// The engine's failure line: file(line): error "NAME" (code) in function "fn".
#define DISCOVERY_LOG_FAILURE(log, error, function)                                                              \
  internal_logf((log), DISCOVERY_LOG_LEVEL_ERROR, "%s(%i): error \"%s\" (%08x) in function \"%s\"", __FILE_NAME__, \
                __LINE__, string_from_discovery_error(error), static_cast<unsigned>(error), (function))

// True when the fourth blank-separated field of the line is the listening flags.
bool is_listening(const char* line) {
  char copy[kLineSize];
  std::snprintf(copy, sizeof copy, "%s", line);
  char* rest = nullptr;
  const char* field = strtok_r(copy, " ", &rest);
  for (int index = 1; field && index < 4; ++index) field = strtok_r(nullptr, " ", &rest);
  return field && std::strcmp(field, kListeningFlags) == 0;
}

class FileCloser {
 public:
  explicit FileCloser(FILE* file) : file_(file) {}
  ~FileCloser() {
    if (file_) std::fclose(file_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  FILE* file_;
};

struct Probe {
  int fd;
  const char* host;
  bool failed;  // connect failed at once: no device, whatever the poll says
};

// Starts a non-blocking connect to host:4455; fd -1 when the host cannot be
// resolved or the socket cannot be made.
Probe start_probe(const char* host) {
  addrinfo hints{};
  addrinfo* resolved = nullptr;
  if (getaddrinfo(host, kTcpPort, &hints, &resolved) != 0 || !resolved) return Probe{-1, host, true};
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    if (fd >= 0) close(fd);
    freeaddrinfo(resolved);
    return Probe{-1, host, true};
  }
  // A pending connect shows its outcome in the poll below. One that failed
  // at once (a network that cannot be reached) has already consumed its
  // error: the socket then polls writable with no error pending.
  const bool failed = connect(fd, resolved->ai_addr, resolved->ai_addrlen) != 0 && errno != EINPROGRESS &&
                      errno != EINTR;
  freeaddrinfo(resolved);
  return Probe{fd, host, failed};
}

bool is_connected(const pollfd& entry) {
  if (entry.fd < 0 || !(entry.revents & POLLOUT)) return false;
  int error = -1;
  socklen_t size = sizeof error;
  return getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

void sleep_once(long nanoseconds) {
  timespec left{0, nanoseconds};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

const char* string_from_discovery_error(discovery_error_t error) {
  if (error == DISCOVERY_ERROR_INTERNAL) return "DISCOVERY_ERROR_INTERNAL";
  static char undefined[64];
  std::snprintf(undefined, sizeof undefined, "Undefined kavri error (0x%x).", static_cast<unsigned>(error));
  return undefined;
}

discovery_error_t discovery_scan_socket_table(const discovery_custom_log_t* log, const char* table_path,
                                              kavri_device_url_receiver_t receiver, void* user_data) {
  FILE* table = std::fopen(table_path, "rt");
  if (!table) return DISCOVERY_ERROR_NO_ERROR;
  FileCloser closer(table);

  // A line longer than the buffer arrives in pieces, each scanned on its own.
  char line[kLineSize];
  while (std::fgets(line, sizeof line, table)) {
    const char* found = std::strstr(line, kSocketPrefix);
    if (!found) continue;
    const size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = 0;
    const char* name = found + sizeof kSocketPrefix - 1;
    const size_t name_length = std::strlen(name);
    if (sizeof kLegacySocketScheme - 1 + name_length > kUrlMax) {
      DISCOVERY_LOG_FAILURE(log, DISCOVERY_ERROR_INTERNAL, "enumerate_KAVRIprefixed_pipe_urls");
      return DISCOVERY_ERROR_INTERNAL;
    }
    char url[kUrlMax + 1];
    std::snprintf(url, sizeof url, "%s%s", kLegacySocketScheme, name);
    if (is_listening(line)) receiver(url, user_data);
  }
  return DISCOVERY_ERROR_NO_ERROR;
}

discovery_error_t enumerate_KAVRIprefixed_pipe_urls(const discovery_custom_log_t* log,
                                                    kavri_device_url_receiver_t receiver, void* user_data,
                                                    unsigned flags) {
  if (!(flags & KAVRI_DISCOVERY_LOCAL_SOCKETS)) return DISCOVERY_ERROR_NO_ERROR;
  return discovery_scan_socket_table(log, "/proc/net/unix", receiver, user_data);
}

discovery_error_t enumerate_local_tcp_urls(const discovery_custom_log_t*,
                                           kavri_device_url_receiver_t receiver, void* user_data,
                                           unsigned flags) {
  const char* hosts[2];
  size_t host_count = 0;
  if (flags & KAVRI_DISCOVERY_LOOPBACK_TCP) hosts[host_count++] = "127.0.0.1";
  if (flags & KAVRI_DISCOVERY_USB_LINK_TCP) hosts[host_count++] = kDiscoveryUsbLinkAddress;

  Probe probes[2];
  pollfd entries[2];
  nfds_t count = 0;
  for (size_t index = 0; index < host_count; ++index) {
    const Probe probe = start_probe(hosts[index]);
    if (probe.fd < 0) continue;
    probes[count] = probe;
    // A negative descriptor is left out of the poll.
    entries[count] = pollfd{probe.failed ? -1 : probe.fd, POLLOUT, 0};
    ++count;
  }
  if (count == 0) return DISCOVERY_ERROR_NO_ERROR;

  // One wait for all probes: a device that answers later is not reported.
  sleep_once(kProbeSleepNs);
  if (poll(entries, count, 0) < 0) {
    for (nfds_t index = 0; index < count; ++index) entries[index].revents = 0;
  }
  for (nfds_t index = 0; index < count; ++index) {
    if (is_connected(entries[index])) {
      char url[kUrlMax + 1];
      std::snprintf(url, sizeof url, "%s%s", kTcpScheme, probes[index].host);
      receiver(url, user_data);
    }
    close(probes[index].fd);
  }
  return DISCOVERY_ERROR_NO_ERROR;
}

discovery_error_t discovery_enumerate_devices(const discovery_custom_log_t* log,
                                              kavri_device_url_receiver_t receiver, void* user_data,
                                              unsigned flags) {
  discovery_error_t result = enumerate_KAVRIprefixed_pipe_urls(log, receiver, user_data, flags);
  if (result == DISCOVERY_ERROR_NO_ERROR) result = enumerate_local_tcp_urls(log, receiver, user_data, flags);
  if (result != DISCOVERY_ERROR_NO_ERROR) DISCOVERY_LOG_FAILURE(log, result, "discovery_enumerate_devices");
  return result;
}
