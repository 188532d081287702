/*
 * Creates a unique directory under /tmp with mkdtemp and throws if that fails. The destructor
 * deletes it recursively and ignores any error. write and mkdir build their paths with operator/
 * and create missing directories first. readFile returns a file's bytes unchanged.
 */
#include "unit/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace murvel::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/murvel-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write(std::string_view name, std::string_view content) const {
  std::string full = *this / name;
  // For "a/b.txt" this creates "<dir>/a" before the file is opened, so nested names work.
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

std::string TempDir::mkdir(std::string_view name) const {
  std::string full = *this / name;
  std::filesystem::create_directories(full);
  return full;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened gives an empty string.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace murvel::testing
