/*
 * Counts the entries of /proc/self/fd, including the iterator's own descriptor, so compare two
 * counts rather than trust one.
 */
#include "tests/support/descriptors.h"

#include <filesystem>

namespace kavri_test {

int open_descriptor_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace kavri_test
