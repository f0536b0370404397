// SPDX-License-Identifier: MIT
#pragma once
// A fresh temporary folder for one test, removed with its content.

#include <string>

namespace ost::test {

class TempDir {
 public:
  TempDir();  // under $TMPDIR, else /tmp; throws when none can be made
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` to `name` (making its folders) and returns the path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace ost::test
