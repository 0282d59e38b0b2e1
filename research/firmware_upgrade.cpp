// Firmware upgrade and package compatibility: the library is loaded, its
// functions resolved, the operation run on the tracker's task thread while
// the caller waits, and the library freed again.
#include "research/firmware_upgrade.h"

#include <climits>
#include <cstring>
#include <string>

#include "kavri/kavri_device.h"
#include "research/eyetracker.h"
#include "research/firmware_upgrade_library.h"
#include "research/kavri_lib.h"
#include "research/kavri_orv_internal.h"
#include "research/kavri_threads_lock.h"
#include "research/kavri_time.h"
#include "research/replace_first.h"
#include "flavor/flavor.h"

static_assert(sizeof(KavriOrvFirmwareCompatibility) == 4 + 512 + 512 + 4);

namespace {

// Trackers of these series are not upgraded through the full library; the
// lean one upgrades only the series below.
constexpr const char* refused_prefixes[] = {"QV502", "QV503", "QV504", "QV508", "QV507",
                                            "QV506", "QV501", "QV510", "QV509", "QV513"};
constexpr const char* lean_supported_prefix = "QV511";
// The library is handed the address in a text of this size: longer ones
// would reach it cut, naming another device.
constexpr size_t address_size = 256;
constexpr int settle_ms = 2000;
constexpr int probe_count = 20;
constexpr int probe_interval_ms = 1000;

struct Operation {
  std::string address;          // the tracker's, probed after an upgrade
  std::string library_address;  // what the library is handed
  const void* package_first = nullptr;
  const void* package_second = nullptr;
  KavriOrvFirmwareCompatibility* result = nullptr;
  kavri_fwupgrade_context_create_t context_create = nullptr;
  kavri_fwupgrade_context_destroy_t context_destroy = nullptr;
  kavri_fwupgrade_upgrade_firmware_t upgrade_firmware = nullptr;
  kavri_fwupgrade_get_eye_tracker_metadata_t get_eye_tracker_metadata = nullptr;
  kavri_fwupgrade_get_package_metadata_t get_package_metadata = nullptr;
};

const kavri_fwupgrade_log_t library_log = {nullptr, fwupgrade_log_callback};

std::string tracker_text(KavriOrvEyeTracker* tracker, int index) {
  char text[EYETRACKER_PROPERTY_SIZE];
  eyetracker_get_property(tracker, index, text);
  return text;
}

bool supported(KavriOrvEyeTracker* tracker) {
  if (eyetracker_get_status(tracker) != KAVRI_ORV_STATUS_OK) return true;
  const std::string serial_number = tracker_text(tracker, EYETRACKER_SERIAL_NUMBER);
  if constexpr (kavri::flavor::lean) return serial_number.starts_with(lean_supported_prefix);
  for (const char* prefix : refused_prefixes)
    if (serial_number.starts_with(prefix)) return false;
  return true;
}

template <typename Function>
bool resolve(kavri_lib_t* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(kavri_lib_function(library, name));
  return *function != nullptr;
}

bool resolve_all(kavri_lib_t* library, Operation* op, bool upgrade) {
  bool found = resolve(library, "kavri_fwupgrade_context_create", &op->context_create);
  found = resolve(library, "kavri_fwupgrade_context_destroy", &op->context_destroy) && found;
  found = resolve(library, "kavri_fwupgrade_get_eye_tracker_metadata", &op->get_eye_tracker_metadata) && found;
  found = resolve(library, "kavri_fwupgrade_get_package_metadata", &op->get_package_metadata) && found;
  if (upgrade) found = resolve(library, "kavri_fwupgrade_upgrade_firmware", &op->upgrade_firmware) && found;
  return found;
}

// The metadata as the library left it, each text ending at its last byte at
// the latest.
int read_metadata(int result, kavri_fwupgrade_metadata_t* metadata) {
  metadata->first[KAVRI_FWUPGRADE_TEXT_SIZE - 1] = '\0';
  metadata->second[KAVRI_FWUPGRADE_TEXT_SIZE - 1] = '\0';
  metadata->firmware_version[KAVRI_FWUPGRADE_TEXT_SIZE - 1] = '\0';
  return result;
}

// Library result codes.
int check_with_context(Operation* op, kavri_fwupgrade_context_t* context) {
  kavri_fwupgrade_metadata_t tracker{};
  kavri_fwupgrade_metadata_t package{};
  int result = read_metadata(op->get_eye_tracker_metadata(context, &tracker), &tracker);
  if (result != 0) return result;
  result = read_metadata(op->get_package_metadata(op->package_first, op->package_second, &package), &package);
  if (result != 0) return result;
  KavriOrvFirmwareCompatibility* out = op->result;
  static_assert(sizeof out->eyetracker_firmware_version == KAVRI_FWUPGRADE_TEXT_SIZE);
  std::memcpy(out->eyetracker_firmware_version, tracker.firmware_version, KAVRI_FWUPGRADE_TEXT_SIZE);
  std::memcpy(out->package_firmware_version, package.firmware_version, KAVRI_FWUPGRADE_TEXT_SIZE);
  if (std::strcmp(tracker.first, package.first) != 0 || std::strcmp(tracker.second, package.second) != 0) {
    out->compatible = 0;
    out->relation = KAVRI_ORV_FIRMWARE_PACKAGE_NOT_COMPARABLE;
  } else {
    out->compatible = 1;
    out->relation = firmware_upgrade_compare_versions(tracker.firmware_version, package.firmware_version);
  }
  return 0;
}

// Library result code 6: the package does not match the device.
constexpr int library_package_device_mismatch = 6;

int upgrade_step(void* data) {
  auto* op = static_cast<Operation*>(data);
  kavri_fwupgrade_context_t* context = nullptr;
  int result = op->context_create(&context, op->library_address.c_str(), 0, &library_log);
  if (result != 0) return convert_fwupgrade_error_code(result);
  KavriOrvFirmwareCompatibility compatibility{};
  op->result = &compatibility;
  result = check_with_context(op, context);
  if (result != 0) {
    op->context_destroy(context);
    return convert_fwupgrade_error_code(result);
  }
  result = compatibility.compatible
               ? op->upgrade_firmware(context, op->package_first, op->package_second, 0)
               : library_package_device_mismatch;
  sleep_ms(settle_ms);
  op->context_destroy(context);
  return convert_fwupgrade_error_code(result);
}

// Waits for the tracker to come back; its answer does not change the result.
int upgrade_connected(KavriOrvEyeTracker*, kavri_device_t**, void* data) {
  auto* op = static_cast<Operation*>(data);
  sleep_ms(settle_ms);
  const int result = upgrade_step(op);
  if (result != KAVRI_ORV_STATUS_OK) return result;
  for (int i = 0; i < probe_count; ++i) {
    sleep_ms(probe_interval_ms);
    kavri_device_t* device = nullptr;
    if (kavri_device_create(kavri_orv_get_api(), op->address.c_str(), KAVRI_FIELD_OF_USE_ANALYTICAL, &device) ==
        KAVRI_ERROR_NO_ERROR) {
      kavri_device_destroy(device);
      break;
    }
  }
  sleep_ms(settle_ms);
  return KAVRI_ORV_STATUS_OK;
}

int check_compatibility(void* data) {
  auto* op = static_cast<Operation*>(data);
  kavri_fwupgrade_context_t* context = nullptr;
  int result = op->context_create(&context, op->library_address.c_str(), 0, &library_log);
  if (result == 0) {
    result = check_with_context(op, context);
    op->context_destroy(context);
  }
  return convert_fwupgrade_error_code(result);
}

// The common start and end: support, address, loading and resolving; the
// operation runs in between.
template <typename Run>
int with_library(KavriOrvEyeTracker* tracker, Operation* op, const char* directory, bool upgrade, Run run) {
  if (!supported(tracker)) return KAVRI_ORV_STATUS_FWUPGRADE_NOT_SUPPORTED;
  {
    // The whole address: the property copy would cut it at 255 characters.
    KavriMutexLock lock(tracker->field_mutex);
    op->address = tracker->address;
  }
  if (op->address.size() >= address_size) return KAVRI_ORV_STATUS_INVALID_PARAMETER;
  op->library_address = op->address;
  if constexpr (kavri::flavor::lean) {
    // The library knows the lean library's devices under its own scheme; the
    // probe after an upgrade still needs the address this library serves.
    char text[address_size];
    std::memcpy(text, op->address.c_str(), op->address.size() + 1);
    replace_first(text, "kavri-prp", "qev-tcp");
    op->library_address = text;
  }
  const std::string path = std::string(directory ? directory : "") + firmware_upgrade_library_name;
  if (path.size() >= PATH_MAX) return KAVRI_ORV_STATUS_INVALID_OPERATION;
  kavri_lib_t* library = kavri_lib_load(path.c_str());
  if (!library) return KAVRI_ORV_STATUS_INVALID_OPERATION;
  int result = KAVRI_ORV_STATUS_FATAL_ERROR;
  if (resolve_all(library, op, upgrade)) result = run();
  kavri_lib_free(library);
  return result;
}

// Reads "%d" as the C library does (leading blanks, a sign, digits), but
// refuses a number that does not fit an int.
bool read_number(const char** text, int* value) {
  const char* p = *text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  long long number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + (*p - '0');
    if (number > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) number = -number;
  if (number > INT_MAX || number < INT_MIN) return false;
  *value = static_cast<int>(number);
  *text = p;
  return true;
}

bool read_version(const char* text, int (&numbers)[3]) {
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && *text++ != '.') return false;
    if (!read_number(&text, &numbers[i])) return false;
  }
  return true;
}

}  // namespace

int firmware_upgrade_compare_versions(const char* tracker_version, const char* package_version) {
  if (std::strcmp(tracker_version, package_version) == 0) return KAVRI_ORV_FIRMWARE_PACKAGE_SAME;
  int tracker[3];
  int package[3];
  if (!read_version(tracker_version, tracker) || !read_version(package_version, package))
    return KAVRI_ORV_FIRMWARE_PACKAGE_NOT_COMPARABLE;
  for (int i = 0; i < 3; ++i) {
    if (tracker[i] > package[i]) return KAVRI_ORV_FIRMWARE_PACKAGE_OLDER;
    if (tracker[i] < package[i]) return KAVRI_ORV_FIRMWARE_PACKAGE_NEWER;
  }
  return KAVRI_ORV_FIRMWARE_PACKAGE_SAME;
}

int firmware_upgrade_do_upgrade(KavriOrvEyeTracker* tracker, const void* package_first, const void* package_second,
                                const char* directory) {
  Operation op;
  op.package_first = package_first;
  op.package_second = package_second;
  return with_library(tracker, &op, directory, true, [&] {
    // A tracker whose connection is still pending is upgraded without one.
    if (eyetracker_get_status(tracker) == KAVRI_ORV_STATUS_UNINITIALIZED)
      return eyetracker_call_no_context(tracker, upgrade_step, &op, 1);
    return eyetracker_call(tracker, upgrade_connected, &op, 1);
  });
}

int firmware_upgrade_check_package_compatibility(KavriOrvEyeTracker* tracker, const void* package_first,
                                                 const void* package_second, KavriOrvFirmwareCompatibility* result,
                                                 const char* directory) {
  Operation op;
  op.package_first = package_first;
  op.package_second = package_second;
  op.result = result;
  return with_library(tracker, &op, directory, false,
                      [&] { return eyetracker_call_no_context(tracker, check_compatibility, &op, 1); });
}
