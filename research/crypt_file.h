// The first four bytes of the library's scrambled files: three magic bytes
// naming the kind, and a version byte. crypt_file_read_header is exported
// (kavri/kavri_orv_diagnostics.h).
#pragma once

#include "kavri/kavri_orv_diagnostics.h"

enum { CRYPT_FILE_KIND_ARCHIVE = 2 };

// Writes the kind's magic and the version: 0, or -1 for a kind not in the table.
int crypt_file_write_header(unsigned char* destination, int kind, int version);
