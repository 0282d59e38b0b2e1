// Writing the seeds that the build makes for the fuzz targets.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kavri_fuzz {

inline bool write_seed(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream output(path, std::ios::binary);
  output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(output);
}

// A block whose bytes are not all alike, so that mutations have something to find.
inline std::vector<uint8_t> seed_pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return bytes;
}

}  // namespace kavri_fuzz
