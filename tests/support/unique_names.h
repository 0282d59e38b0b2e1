// Names that no other test or process on the machine uses: the abstract
// socket namespace and /proc/net/unix are shared by every process.
#pragma once

#include <string>

namespace kavri_test {

// prefix + process id + a counter + random digits.
std::string unique_name(const std::string& prefix);

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kavri-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kavri_test
