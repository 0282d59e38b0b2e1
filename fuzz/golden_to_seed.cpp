// Turns a golden vector (hex bytes, '#' comments) into a binary fuzz seed:
// golden_to_seed <input.frame> <output>.
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: golden_to_seed <input> <output>\n";
    return 2;
  }
  std::ifstream input(argv[1]);
  if (!input) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string bytes, line;
  while (std::getline(input, line)) {
    std::istringstream tokens(line.substr(0, line.find('#')));
    std::string token;
    while (tokens >> token) {
      if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
          !std::isxdigit(static_cast<unsigned char>(token[1]))) {
        std::cerr << argv[1] << ": not a hex byte: '" << token << "'\n";
        return 1;
      }
      bytes.push_back(static_cast<char>(std::stoul(token, nullptr, 16)));
    }
  }
  std::ofstream output(argv[2], std::ios::binary);
  output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return output ? 0 : 1;
}
