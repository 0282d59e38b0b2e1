#include "clients/velmo/prp_client/src/platform_specific.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kCommandLineSize = 4096;

// POSIX basename, in place: trailing slashes go, then everything up to the
// last slash; an empty path is "." and a path of slashes "/".
const char* base_name(char* path) {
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
      if (!(lead & 0x20)) {
        if (!text[0]) break;
        character = ((lead & 0x1F) << 6) | (text[0] & 0x3F);
        text += 1;
      } else {
        if (!text[0] || !text[1]) break;
        character = ((lead & 0x0F) << 12) | ((text[0] & 0x3F) << 6) | (text[1] & 0x3F);
        text += 2;
      }
    }
    out[written++] = character;
  }
  return written;
}

}  // namespace

extern "C" uint32_t platform_get_pid(void) { return static_cast<uint32_t>(getpid()); }

extern "C" bool platform_get_process_name(void* name, size_t name_capacity, size_t* name_size, void*, size_t,
                                          size_t* path_size) {
  if (!name || !name_size || !path_size || name_capacity < 2 * sizeof(uint32_t)) return false;
  char command_line[kCommandLineSize] = {};
  FILE* file = std::fopen("/proc/self/cmdline", "r");
  if (!file) return false;
  const size_t read = std::fread(command_line, 1, sizeof command_line, file);
  std::fclose(file);
  if (read == 0) return false;
  command_line[sizeof command_line - 1] = 0;

  const char* program = base_name(command_line);
  auto* characters = static_cast<uint32_t*>(name);
  const size_t count =
      decode_utf8(reinterpret_cast<const unsigned char*>(program), characters, name_capacity / 4 - 1);
  characters[count] = 0;
  *name_size = (count + 1) * 4;
  *path_size = 0;
  return true;
}
