/*
 * Forwards creation and destruction to the avahi browser, which allocates and frees the record.
 */
#include "browser/zeroconfbrowser.h"

#include "browser/zeroconfbrowser_linux.h"

zeroconfbrowser_linux_t* zeroconfbrowser_create(browser_found_callback found) {
  return zeroconfbrowser_linux_create(found);
}

void zeroconfbrowser_destroy(zeroconfbrowser_linux_t* browser) { zeroconfbrowser_linux_destroy(browser); }
