// The diagnostics package: collection on the tracker's task thread, placing
// into the caller's buffer, and the packages kept for a second call.
#include "research/diagnostics.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kavri/kavri_internal.h"
#include "kavri/kavri_orv_threads.h"
#include "research/diag_archive.h"
#include "research/eyetracker.h"
#include "research/kavri_orv_internal.h"
#include "research/prng_crypt.h"
#include "research/stream_modules.h"

namespace {

// ---- Kept packages: one per address at most. Taking one out and storing
// one are each a single step under the module's mutex.

struct KeptPackage {
  std::string address;
  std::vector<unsigned char> bytes;
};

struct KeptPackages {
  std::mutex mutex;
  kavri_linked_list_t* list = nullptr;
};

KeptPackages& kept_packages() {
  static KeptPackages kept;
  return kept;
}

void free_kept(void* data) { delete static_cast<KeptPackage*>(data); }

int same_address(void* data, void* address) {
  return static_cast<KeptPackage*>(data)->address == static_cast<const char*>(address);
}

// The kept package of the address, unlinked; the caller owns it.
KeptPackage* take_kept(const char* address) {
  KeptPackages& kept = kept_packages();
  std::lock_guard lock(kept.mutex);
  auto* package = static_cast<KeptPackage*>(
      kavri_linked_list_get(kept.list, same_address, const_cast<char*>(address)));
  if (package) kavri_linked_list_remove_dont_free(kept.list, package);
  return package;
}

// Replaces what was kept for the address: a later fetch gets the newest
// package, and the list holds no stale ones. False when the list has no room
// for it (the package is freed, and nothing stale stays either).
bool store_kept(KeptPackage* package) {
  KeptPackages& kept = kept_packages();
  std::lock_guard lock(kept.mutex);
  if (!kept.list) {
    delete package;
    return true;
  }
  if (void* old = kavri_linked_list_get(kept.list, same_address, const_cast<char*>(package->address.c_str())))
    kavri_linked_list_remove(kept.list, old);
  if (kavri_linked_list_add(kept.list, package, free_kept) == 0) return true;
  delete package;
  return false;
}

// ---- Collection on the task thread.

struct Collection {
  KavriOrvDiagnosticsPackage* record = nullptr;
  bool size_declared = false;         // the record's size was non-zero on input
  std::vector<unsigned char> kept;    // a package that did not fit, for the list
  bool too_small = false;
  bool allocation_failed = false;
  std::vector<diagar_log_file_t> logs;
  std::vector<diagar_image_t> images;
};

// Places a package of `length` bytes: into the buffer when it fits, else
// marked too small (size declared) or copied for the list.
void place(Collection& c, const unsigned char* bytes, uint64_t length) {
  KavriOrvDiagnosticsPackage& record = *c.record;
  c.kept.clear();
  c.too_small = false;
  if (record.capacity >= length) {
    if (length) std::memcpy(record.buffer, bytes, length);
  } else if (c.size_declared) {
    c.too_small = true;
  } else {
    try {
      c.kept.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
      c.allocation_failed = true;
    }
  }
  record.size = length;
}

void receive_log(const kavri_log_file_t* file, void* user_data) {
  auto& c = *static_cast<Collection*>(user_data);
  try {
    const auto* data = static_cast<const unsigned char*>(file->data);
    c.logs.push_back({file->name ? file->name : "", {data, data + (data ? file->size : 0)}});
  } catch (const std::bad_alloc&) {
    c.allocation_failed = true;
  }
}

void receive_images(int count, const kavri_diagnostic_image_t* images, void* user_data) {
  auto& c = *static_cast<Collection*>(user_data);
  try {
    for (int i = 0; i < count; ++i) {
      const auto* data = static_cast<const unsigned char*>(images[i].data);
      c.images.push_back({std::string(images[i].type, strnlen(images[i].type, sizeof images[i].type)),
                          {data, data + (data ? images[i].size : 0)}});
    }
  } catch (const std::bad_alloc&) {
    c.allocation_failed = true;
  }
}

void receive_data(const void* data, size_t size, void* user_data) {
  auto& c = *static_cast<Collection*>(user_data);
  place(c, static_cast<const unsigned char*>(data), data ? size : 0);
}

int build_archive(Collection& c, kavri_device_t* device, bool logs, bool images) {
  if (logs)
    if (const kavri_error_t error = kavri_logs_retrieve(device, receive_log, &c)) return convert_ve_error_code(error);
  if (images)
    if (const kavri_error_t error = kavri_diagnostic_images_retrieve(device, receive_images, &c))
      return convert_ve_error_code(error);
  if (c.allocation_failed) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  const uint64_t length = diagar_archive_length(c.logs, c.images);
  if (length > SIZE_MAX) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  std::vector<unsigned char> archive(static_cast<size_t>(length));
  if (diagar_write_archive(c.logs, c.images, archive.data(), archive.size(), prng_crypt_draw_seed()) != 0)
    return KAVRI_ORV_STATUS_FATAL_ERROR;
  c.logs.clear();
  c.images.clear();
  place(c, archive.data(), archive.size());
  return KAVRI_ORV_STATUS_OK;
}

int collect(KavriOrvEyeTracker*, kavri_device_t** device, void* user_data) {
  auto& c = *static_cast<Collection*>(user_data);
  kavri_supported_t images = KAVRI_NOT_SUPPORTED;
  kavri_supported_t logs = KAVRI_NOT_SUPPORTED;
  if (const kavri_error_t error =
          kavri_internal_capability_supported(*device, KAVRI_INTERNAL_CAPABILITY_DIAGNOSTIC_IMAGES, &images))
    return convert_ve_error_code(error);
  if (const kavri_error_t error = kavri_internal_capability_supported(*device, KAVRI_INTERNAL_CAPABILITY_DEVICE_LOGS, &logs))
    return convert_ve_error_code(error);
  int status = KAVRI_ORV_STATUS_OK;
  try {
    if (images == KAVRI_SUPPORTED || logs == KAVRI_SUPPORTED) {
      status = build_archive(c, *device, logs == KAVRI_SUPPORTED, images == KAVRI_SUPPORTED);
    } else {
      kavri_error_t error = KAVRI_ERROR_NO_ERROR;
      if (c.record->selector != 0) error = kavri_diagnostics_dump_images(*device, c.record->first, c.record->second);
      if (error == KAVRI_ERROR_NO_ERROR)
        error = kavri_diagnostics_get_data(*device, c.record->selector, receive_data, &c);
      status = convert_ve_error_code(error);
      if (status == KAVRI_ORV_STATUS_OK && c.allocation_failed) status = KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
    }
  } catch (const std::bad_alloc&) {
    status = KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  }
  if (status == KAVRI_ORV_STATUS_OK && c.too_small) status = KAVRI_ORV_STATUS_BUFFER_TOO_SMALL;
  return status;
}

// Subscribed for the time of a collection on trackers that need a running
// gaze stream to answer.
void ignore_gaze(KavriOrvGazeData*, void*) {}

bool needs_gaze_during_collection(const char* serial_number) { return std::strncmp(serial_number, "QV501", 5) == 0; }

}  // namespace

void diagnostics_initialize() {
  KeptPackages& kept = kept_packages();
  std::lock_guard lock(kept.mutex);
  if (!kept.list) kept.list = kavri_linked_list_create();
}

void diagnostics_terminate() {
  KeptPackages& kept = kept_packages();
  std::lock_guard lock(kept.mutex);
  kavri_linked_list_destroy(kept.list);
  kept.list = nullptr;
}

int get_diagnostics_package(KavriOrvEyeTracker* tracker, KavriOrvDiagnosticsPackage* record) {
  // A buffer that is not there holds nothing, whatever the capacity says.
  if (!record->buffer && record->capacity != 0) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  char address[EYETRACKER_PROPERTY_SIZE];
  char serial_number[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(tracker, EYETRACKER_ADDRESS, address);
  eyetracker_get_property(tracker, EYETRACKER_SERIAL_NUMBER, serial_number);

  if (record->capacity != 0) {
    if (KeptPackage* package = take_kept(address)) {
      const uint64_t length = package->bytes.size();
      const bool fits = length <= record->capacity;
      if (fits && length) std::memcpy(record->buffer, package->bytes.data(), length);
      record->size = length;
      delete package;
      return fits ? KAVRI_ORV_STATUS_OK : KAVRI_ORV_STATUS_BUFFER_TOO_SMALL;
    }
  }

  const bool with_gaze = needs_gaze_during_collection(serial_number);
  if (with_gaze)
    if (const int status = gaze_data_stream_subscribe(tracker, ignore_gaze, nullptr, nullptr)) return status;
  Collection collection;
  collection.record = record;
  collection.size_declared = record->size != 0;
  int status = eyetracker_call(tracker, collect, &collection, 1);
  if (with_gaze) gaze_data_stream_unsubscribe(tracker, ignore_gaze);

  if (status == KAVRI_ORV_STATUS_OK && !collection.kept.empty()) {
    auto* package = new (std::nothrow) KeptPackage;
    if (!package) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
    try {
      package->address = address;
    } catch (const std::bad_alloc&) {
      delete package;
      return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
    }
    package->bytes = std::move(collection.kept);
    if (!store_kept(package)) return KAVRI_ORV_STATUS_VE_ALLOCATION_FAILED;
  } else if (status == KAVRI_ORV_STATUS_OK && record->capacity == 0) {
    // A size query whose package needed no keeping (an empty one) still
    // supersedes an older kept package: a later fetch must not get that.
    delete take_kept(address);
  }
  return status;
}
