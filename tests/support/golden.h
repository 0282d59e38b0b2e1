// Golden byte vectors, written by hand in text files under tests/golden/:
// two-digit hex bytes separated by blanks; '#' starts a comment that runs to
// the end of the line. Comments name each word so a reader can check the
// bytes against the wire tables without running any of our code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavri_test {

// Bytes of tests/golden/<relative_path>; fails the calling test (and returns
// an empty vector) when the file is missing or holds a token that is not a byte.
std::vector<uint8_t> golden(const std::string& relative_path);

// Parses the text of a golden file; throws std::invalid_argument on a bad token.
std::vector<uint8_t> parse_golden(const std::string& text);

}  // namespace kavri_test
