/*
 * Wires a lean client to recorders, so that a test can drive it and then read back what it
 * received, logged and allocated. The constructor fills the configuration, create() hands it over
 * together with the storage, log, allocator and runtime, and the receivers then write into the
 * client's own members through their user pointers. Tests therefore change the configuration or
 * the runtime before create().
 */
#include "tests/clients/velmo/prp_client/lean/lean_client_harness.h"

#include <cstdio>
#include <cstring>

#include "flavor/flavor.h"

namespace kavri_test {

namespace {

void on_stream(prp_stream_enum_t stream, const prp_stream_union_t* payload, void* user) {
  auto* packages = static_cast<LeanPackages*>(user);
  std::lock_guard<std::mutex> lock(packages->mutex);
  // Only a gaze package is read through the gaze member of the union; other kinds are stored with
  // stamp 0.
  packages->stream.emplace_back(stream, stream == PRP_STREAM_ENUM_GAZE_POINT ? payload->gaze_point.timestamp : 0);
}

void on_notification(const prp_property_notification_t*, void* user) {
  auto* packages = static_cast<LeanPackages*>(user);
  std::lock_guard<std::mutex> lock(packages->mutex);
  ++packages->notifications;
}

void on_connected(prp_client_t*, const prp_command_device_connect_response_t*, void* user) {
  ++*static_cast<int*>(user);
}

}  // namespace

// Rounds up to 8-byte words and adds a spare one: 100 bytes give 13 + 1 words. storage_size keeps
// the exact figure, so a test can offer a size one byte short.
LeanClient::LeanClient(const std::string& url, size_t size)
    : storage((size + 7) / 8 + 1), storage_size(size) {
  std::snprintf(config.url, sizeof config.url, "%s", url.c_str());
  const auto version = kavri::flavor::version;
  config.client_version = {version.major, version.minor, version.revision, version.build};
  config.stream_receiver = on_stream;
  config.stream_user_data = &packages;
  config.notification_receiver = on_notification;
  config.notification_user_data = &packages;
  config.field_of_use = 1;
}

LeanClient::~LeanClient() {
  // Runs before the members are destroyed, so storage, log and allocator are still there for the
  // facade.
  if (facade_) prp_client_destroy(facade_);
}

prp_error_enum_t LeanClient::create() {
  return prp_client_create(&facade_, storage.data(), storage_size, &config, log.setup("lean-test"),
                           prp_accumulator_alloc_t{&allocator, CountingAllocator::allocate, CountingAllocator::release},
                           on_connected, runtime, &connected);
}

std::vector<std::string> LeanClient::lines() const {
  std::vector<std::string> out;
  for (const auto& entry : log.entries())
    if (entry.tags == std::vector<std::string>{"PRP"}) out.push_back(entry.message);
  return out;
}

std::string lean_line(prp_error_enum_t result) {
  char line[128];
  std::snprintf(line, sizeof line, "%s (%08x)", string_from_prp_error_enum(result), static_cast<unsigned>(result));
  return line;
}

}  // namespace kavri_test
