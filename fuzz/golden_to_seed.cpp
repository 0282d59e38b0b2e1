// Turns golden vectors (hex bytes, '#' comments) into a binary fuzz seed,
// one after the other: golden_to_seed <input.frame>... <output>.
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

// The output is opened only after every input has parsed, so a bad token returns 1 and leaves an
// existing seed untouched.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: golden_to_seed <input>... <output>\n";
    return 2;
  }
  std::string bytes, line;
  for (int file = 1; file < argc - 1; ++file) {
    std::ifstream input(argv[file]);
    if (!input) {
      std::cerr << "cannot read " << argv[file] << "\n";
      return 1;
    }
    while (std::getline(input, line)) {
      // Without a '#', find gives npos and substr keeps the whole line.
      std::istringstream tokens(line.substr(0, line.find('#')));
      std::string token;
      while (tokens >> token) {
        // Exactly two hex digits pass, so stoul below cannot throw and its result fits a byte:
        // "1f" becomes 31. The casts matter because isxdigit is undefined for negative values.
        if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
            !std::isxdigit(static_cast<unsigned char>(token[1]))) {
          std::cerr << argv[file] << ": not a hex byte: '" << token << "'\n";
          return 1;
        }
        bytes.push_back(static_cast<char>(std::stoul(token, nullptr, 16)));
      }
    }
  }
  std::ofstream output(argv[argc - 1], std::ios::binary);
  output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return output ? 0 : 1;
}
