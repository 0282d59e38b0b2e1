/*
 * Reads two files under /proc to learn about the machine and the own process. Enumeration walks
 * the socket table line by line, takes the id behind a known name prefix, turns it into a URL in a
 * stack buffer and hands that to the receiver if the socket listens. The process name comes from
 * the start of the command line, cut to its base name and widened to 32-bit characters. Nothing is
 * kept between calls.
 */
#include "clients/velmo/prp_client/src/platform_hooks.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "flavor/flavor.h"

namespace {

constexpr size_t kCommandLineSize = 4096;

// POSIX basename, in place: trailing slashes go, then everything up to the
// last slash; an empty path is "." and a path of slashes "/".
const char* base_name(char* path) {
  // Works on the first string in the buffer and overwrites its trailing slashes: "/usr/bin/app//"
  // becomes "/usr/bin/app" and gives "app". The result can point into the path, so it lives no
  // longer than that buffer.
  size_t length = std::strlen(path);
  if (length == 0) return ".";
  while (length > 1 && path[length - 1] == '/') path[--length] = 0;
  if (length == 1 && path[0] == '/') return "/";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// UTF-8 to 32-bit characters without validation; a sequence cut short by the
// terminator ends the text. Returns the characters written.
size_t decode_utf8(const unsigned char* text, uint32_t* out, size_t room) {
  size_t written = 0;
  while (written < room && *text) {
    const unsigned lead = *text++;
    uint32_t character = lead;
    if (lead >= 0x80) {
      // Bit 0x20 of the lead byte separates the lengths: bytes C3 A9 take this branch and give (3
      // << 6) | 0x29 = 0xE9, while E2 82 AC takes the other and gives 0x20AC.
      if (!(lead & 0x20)) {
        if (!text[0]) break;
        character = ((lead & 0x1F) << 6) | (text[0] & 0x3F);
        text += 1;
      } else {
        // The order matters: the second byte is looked at only when the first is not the
        // terminator, so the read never passes the end of the text.
        if (!text[0] || !text[1]) break;
        character = ((lead & 0x0F) << 12) | ((text[0] & 0x3F) << 6) | (text[1] & 0x3F);
        text += 2;
      }
    }
    out[written++] = character;
  }
  return written;
}

constexpr std::string_view kServicePrefix = "KAVRIPRP-";
constexpr std::string_view kExtendedServicePrefix = "KAVRIPRPX-";
constexpr std::string_view kServiceScheme = "kavri-prp://";
constexpr size_t kUrlMax = 255;
constexpr std::string_view kListening = "00010000";

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
// getline's buffer, grown as needed.
struct LineBuffer {
  char* text = nullptr;
  size_t capacity = 0;
  // getline allocates with malloc and may move the buffer as it grows, so the final pointer is
  // freed here, on every way out of the enumeration.
  ~LineBuffer() { std::free(text); }
};

// The service id a line names: what follows the prefix up to the line's end.
bool service_id(std::string_view line, std::string_view* id) {
  size_t at = line.find(kServicePrefix);
  size_t prefix = kServicePrefix.size();
  // The second search is needed because the X stands before the dash: a "KAVRIPRPX-" name does not
  // contain "KAVRIPRP-".
  if (at == std::string_view::npos && kavri::flavor::lean) {
    at = line.find(kExtendedServicePrefix);
    prefix = kExtendedServicePrefix.size();
  }
  if (at == std::string_view::npos) return false;
  *id = line.substr(at + prefix);
  return true;
}

// The fourth blank-separated field: the socket's flags.
bool is_listening(std::string_view line) {
  size_t start = 0;
  for (int field = 0;; ++field) {
    start = line.find_first_not_of(' ', start);
    if (start == std::string_view::npos) return false;
    // The last field has no blank after it; find then gives npos, and the minimum turns that into
    // the line's end.
    const size_t end = std::min(line.find(' ', start), line.size());
    if (field == 3) return line.substr(start, end - start) == kListening;
    start = end;
  }
}

}  // namespace

prp_error_t platform_enumerate_devices(logging_setup logging, platform_url_receiver_t receiver,
                                       void* user_data) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen("/proc/net/unix", "rt"));
  if (!file) return PRP_ERROR_NO_ERROR;
  // Whole lines: a name longer than a fixed buffer must not be reported cut.
  LineBuffer buffer;
  ssize_t length;
  while ((length = getline(&buffer.text, &buffer.capacity, file.get())) >= 0) {
    std::string_view line(buffer.text, static_cast<size_t>(length));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string_view id;
    if (!service_id(line, &id)) continue;
    // The scheme takes 12 characters, which leaves 243 for the id; with the terminator that
    // exactly fills the 256 bytes of url. The check comes before the listening test, so a socket
    // that does not listen can also end the enumeration.
    if (kServiceScheme.size() + id.size() > kUrlMax) {
      LOG_BUILD_IN(logging, LOGGING_LEVEL_ERROR, create_tags(1, "prp", static_cast<const char*>(nullptr)),
                   "operator()", "%s (%08x)", string_from_prp_error(PRP_ERROR_INTERNAL),
                   static_cast<unsigned>(PRP_ERROR_INTERNAL));
      return PRP_ERROR_INTERNAL;
    }
    char url[kUrlMax + 1];
    std::memcpy(url, kServiceScheme.data(), kServiceScheme.size());
    std::memcpy(url + kServiceScheme.size(), id.data(), id.size());
    url[kServiceScheme.size() + id.size()] = 0;
    if (is_listening(line) && receiver) receiver(url, user_data);
  }
  return PRP_ERROR_NO_ERROR;
}

#if !KAVRI_LEAN
prp_error_t platform_enumerate_zel_devices(logging_setup, platform_url_receiver_t, void*) {
  return PRP_ERROR_NO_ERROR;
}
#endif

prp_error_t platform_enumerate_binders_devices(logging_setup, platform_url_receiver_t, void*) {
  return PRP_ERROR_NO_ERROR;
}

uint32_t platform_get_pid(void) { return static_cast<uint32_t>(getpid()); }

bool platform_get_process_name(void* name, size_t name_capacity, size_t* name_size, void*, size_t,
                               size_t* path_size) {
  if (!name || !name_size || !path_size || name_capacity < 2 * sizeof(uint32_t)) return false;
  char command_line[kCommandLineSize] = {};
  FILE* file = std::fopen("/proc/self/cmdline", "r");
  if (!file) return false;
  // The arguments in this file are separated by 0 bytes, so string functions on the buffer see the
  // program's path alone.
  const size_t read = std::fread(command_line, 1, sizeof command_line, file);
  std::fclose(file);
  if (read == 0) return false;
  // A command line of 4096 bytes or more fills the whole buffer and leaves no terminator from the
  // initialisation.
  command_line[sizeof command_line - 1] = 0;

  const char* program = base_name(command_line);
  auto* characters = static_cast<uint32_t*>(name);
  // One character is held back for the terminator: a buffer of 512 bytes takes 127 characters and
  // the 0.
  const size_t count =
      decode_utf8(reinterpret_cast<const unsigned char*>(program), characters, name_capacity / 4 - 1);
  characters[count] = 0;
  *name_size = (count + 1) * 4;
  *path_size = 0;
  return true;
}
