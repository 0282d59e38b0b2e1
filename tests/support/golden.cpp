/*
 * Turns hand-written hex text into bytes to compare with. A missing or malformed file becomes a
 * failure of the running test, not an exception that leaves it.
 */
#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavri_test {

std::vector<uint8_t> parse_golden(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream tokens(line);
    std::string token;
    while (tokens >> token) {
      // Checked before stoul, which alone would accept "+5" and read "1g" as 1. A token such as
      // "0a" passes and becomes 10.
      if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
          !std::isxdigit(static_cast<unsigned char>(token[1])))
        throw std::invalid_argument("not a hex byte: '" + token + "'");
      bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    }
  }
  return bytes;
}

std::vector<uint8_t> golden(const std::string& relative_path) {
  const std::string path = std::string(KAVRI_SOURCE_DIR) + "/tests/golden/" + relative_path;
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "missing golden file " << path;
    return {};
  }
  std::stringstream text;
  text << file.rdbuf();
  try {
    return parse_golden(text.str());
  } catch (const std::invalid_argument& e) {
    ADD_FAILURE() << path << ": " << e.what();
    return {};
  }
}

}  // namespace kavri_test
