// Descriptors this process has open, so a test can show that an object it
// destroyed left none behind.
#pragma once

namespace kavri_test {

int open_descriptor_count();

}  // namespace kavri_test
