#include "browser/filebrowser.h"

#include <cstdlib>
#include <cstring>

#include "kavri/kavri_orv.h"

namespace {

// Lines longer than the buffer arrive in pieces of 999 characters.
constexpr int kLineBuffer = 1000;

int filebrowser_poll(void* record, int) {
  auto* browser = static_cast<filebrowser_t*>(record);
  if (!browser->file) return KAVRI_ORV_STATUS_OK;
  // The stream's end-of-file state is sticky: cleared, lines appended since
  // the last poll are read too.
  clearerr(browser->file);
  char line[kLineBuffer];
  while (fgets(line, sizeof line, browser->file)) {
    const size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    browser->found(line, kFileBrowserName);
  }
  return KAVRI_ORV_STATUS_OK;
}

}  // namespace

filebrowser_t* filebrowser_create(browser_found_callback found, const char* path) {
  auto* browser = static_cast<filebrowser_t*>(calloc(1, sizeof(filebrowser_t)));
  if (!browser) return nullptr;
  browser->poll = filebrowser_poll;
  browser->found = found;
  browser->file = fopen(path, "r");
  return browser;
}

void filebrowser_destroy(filebrowser_t* browser) {
  if (!browser) return;
  if (browser->file) fclose(browser->file);
  free(browser);
}
