/*
 * Builds a PRP client in storage the test owns and turns what it logs and reports into values a
 * test can compare. The constructor only fills in the configuration, which a test may still
 * change; create() then hands it over together with the log recorder, the counting allocator and
 * the connect callback. The destructor destroys whatever client is left.
 */
#include "tests/clients/velmo/prp_client/prp_client_test_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "flavor/flavor.h"

namespace kavri_test {

void Connected::callback(prp_client_t*, const prp_command_device_connect_response_t* response, void* user) {
  auto* self = static_cast<Connected*>(user);
  ++self->calls;
  // Copied, so a test can read the response after the callback has returned.
  self->response = *response;
}

// Dividing by 8 rounds down, so one more word covers any remainder; 64-bit elements also give the
// storage 8-byte alignment.
ClientHarness::ClientHarness(const std::string& url) : storage(PRP_CLIENT_STORAGE_SIZE / 8 + 1) {
  std::snprintf(config.url, sizeof config.url, "%s", url.c_str());
  config.client_version = {kavri::flavor::version.major, kavri::flavor::version.minor,
                           kavri::flavor::version.revision, kavri::flavor::version.build};
  config.field_of_use = PRP_FIELD_OF_USE_STORE_OR_TRANSFER_TRUE;
}

ClientHarness::~ClientHarness() { destroy(); }

prp_error_enum_t ClientHarness::create() {
  const prp_accumulator_alloc_t alloc{&allocator, CountingAllocator::allocate, CountingAllocator::release};
  return prp_client_create(&client_, storage.data(), PRP_CLIENT_STORAGE_SIZE, &config, log.setup("owner"), alloc,
                           Connected::callback, &connected);
}

void ClientHarness::destroy() {
  if (client_) prp_client_destroy(client_);
  // Reset so that a second call, or the destructor after an explicit destroy(), does nothing.
  client_ = nullptr;
}

std::vector<std::string> messages(const LogRecorder& log) {
  std::vector<std::string> out;
  for (const LogEntry& entry : log.entries()) out.push_back(entry.message);
  return out;
}

std::string line_of(prp_error_enum_t result) {
  char text[128];
  std::snprintf(text, sizeof text, "%s (%08x)", string_from_prp_error_enum(result), static_cast<unsigned>(result));
  return text;
}

std::u32string own_program_name() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string command_line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The arguments in this file are separated by zero bytes, so the first one ends at the first
  // zero.
  std::string program = command_line.substr(0, command_line.find('\0'));
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  program = program.substr(program.rfind('/') + 1);
  return std::u32string(program.begin(), program.end());  // test programs have ASCII names
}

}  // namespace kavri_test
