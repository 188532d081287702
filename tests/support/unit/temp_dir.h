// A directory under /tmp that is removed with everything in it when the object dies.
#pragma once

#include <string>
#include <string_view>

namespace murvel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string operator/(std::string_view name) const;
  // Writes a file (creating parent directories) and returns its path.
  std::string write(std::string_view name, std::string_view content) const;
  std::string mkdir(std::string_view name) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);

}  // namespace murvel::testing
