// A fresh private directory under /tmp, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace vantle::test {

class TempDir {
 public:
  // The directory is named /tmp/<prefix>XXXXXX.
  explicit TempDir(const std::string& prefix = "vantle-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vantle::test
