/* A tracker's diagnostics package, and the archive format it comes in. */
#ifndef KAVRI_KAVRI_ORV_DIAGNOSTICS_H
#define KAVRI_KAVRI_ORV_DIAGNOSTICS_H

#include <stddef.h>
#include <stdint.h>

#include "kavri/kavri_export.h"
#include "kavri/kavri_orv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the caller asks for and where the package goes. `first` and `second`
 * are passed to the device's image dump, which runs first when `selector` is
 * not 0; `selector` chooses the device's diagnostics data. Trackers that
 * offer log files or diagnostic images give an archive instead.
 *
 * Two-call form: with `size` 0 on input, a package larger than `capacity`
 * is kept for the tracker's address and the call gives 0 with its length in
 * `size`; the next call with a non-zero capacity hands the kept package over
 * (15 when it still does not fit, and it is dropped either way). A non-zero
 * `size` on input declares the buffer sufficient: a package that does not
 * fit then gives 15 and nothing is kept. */
typedef struct KavriOrvDiagnosticsPackage {
  int first;
  int second;
  int selector;
  unsigned char* buffer;
  uint64_t capacity;
  uint64_t size;
} KavriOrvDiagnosticsPackage;

/* Builds the tracker's diagnostics package into package->buffer (the
 * caller's memory) as described above; the package's bytes are the caller's
 * once written. */
KAVRI_EXPORT int kavri_orv_get_diagnostics_package(KavriOrvEyeTracker* tracker,
                                                   KavriOrvDiagnosticsPackage* package) KAVRI_NOEXCEPT;

/* The archive: the three magic bytes of its kind, a version byte, a 32-bit
 * seed (big-endian), then entries of a 263-byte header (name NUL-padded in
 * 255 bytes, data size and status as big-endian 32-bit words) and the data,
 * everything after the seed scrambled. */
#define DIAGAR_HEADER_SIZE 8
#define DIAGAR_ENTRY_HEADER_SIZE 263
#define DIAGAR_NAME_SIZE 255

/* The memory an archive is written into. */
typedef struct diagar_buffer_t {
  unsigned char* start;
  unsigned char* position;
  size_t remaining;
} diagar_buffer_t;

/* One entry being written. */
typedef struct diagar_file_t {
  unsigned char* entry_start;
  unsigned char* data_start;
  size_t bytes_written;
  diagar_buffer_t* buffer;
} diagar_file_t;

/* Appends formatted text to the entry's data, never more than the buffer has
 * left (the text is cut); 0, or -1 when fewer than 2 bytes remain. */
KAVRI_EXPORT int diagar_file_append_fmt(diagar_file_t* file, const char* format, ...) KAVRI_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
/* The number of data bytes written to the entry so far. */
KAVRI_EXPORT size_t diagar_file_get_bytes_written(const diagar_file_t* file) KAVRI_NOEXCEPT;
/* Takes the entry out again: the write position goes back to its start and
 * its header and data bytes are free again. */
KAVRI_EXPORT void diagar_remove_last_file(diagar_file_t* file) KAVRI_NOEXCEPT;

/* Kinds of file the first three bytes name: 0, 1, and 2 for the archive. */
#define CRYPT_FILE_HEADER_SIZE 4
/* Reads the kind and version of a file's first four bytes: 0, or -1 (kind
 * -1) when the magic is none of the kinds. */
KAVRI_EXPORT int crypt_file_read_header(const unsigned char* source, int* kind, int* version) KAVRI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
