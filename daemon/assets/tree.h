// The web client as a read-only in-memory file tree: a table from cleaned absolute paths ("/",
// "/va", "/va/index.html") to directory records and gzip-compressed file records. Built once
// before the server starts and shared by every request thread without a lock afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/generated.h"
#include "core/error.h"

namespace murvel::assets {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr uint32_t kModeDir = 1u << 31;

struct FileInfo {
  std::string name;  // the last piece of the path; "/" for the root
  Time modTime{};

  virtual ~FileInfo() = default;
  virtual int64_t size() const = 0;
  // Permission bits, with kModeDir for a directory.
  virtual uint32_t mode() const = 0;
  bool isDir() const { return (mode() & kModeDir) != 0; }
};

struct DirInfo final : FileInfo {
  std::vector<const FileInfo*> entries;  // ascending byte order of their names

  int64_t size() const override { return 0; }
  uint32_t mode() const override { return kModeDir | 0755; }
};

struct CompressedFileInfo final : FileInfo {
  std::span<const unsigned char> compressedContent;  // one complete gzip stream
  int64_t uncompressedSize = 0;

  int64_t size() const override { return uncompressedSize; }
  uint32_t mode() const override { return 0444; }
};

struct ReadResult {
  size_t n = 0;
  bool eof = false;  // the content has ended
  MaybeError error;
};

struct ReaddirResult {
  std::vector<const FileInfo*> entries;
  bool eof = false;  // everything was listed before this call
  MaybeError error;
};

inline constexpr int kSeekStart = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

// An open entry; belongs to the one request that opened it.
class File {
 public:
  virtual ~File() = default;
  virtual ReadResult Read(std::span<char> buffer) = 0;
  virtual Result<int64_t> Seek(int64_t offset, int whence) = 0;
  virtual MaybeError Close() = 0;
  virtual const FileInfo& Stat() const = 0;
  // count <= 0 lists everything that is left.
  virtual ReaddirResult Readdir(int count) = 0;
};

// A file given uncompressed, for trees built at run time (tests, tools).
struct PlainFile {
  std::string path;
  std::string content;
  Time modTime{};
};

struct PlainDir {
  std::string path;
  Time modTime{};
};

class AssetTree {
 public:
  // Over the compiled-in table; the compressed bytes are used in place.
  static AssetTree fromGenerated(std::span<const GeneratedFile> files, std::span<const GeneratedDir> dirs);
  // Compresses every content. Directories that are not given get the Unix epoch as time.
  static AssetTree fromContents(const std::vector<PlainFile>& files, const std::vector<PlainDir>& dirs = {});

  AssetTree(AssetTree&&) = default;
  AssetTree& operator=(AssetTree&&) = default;

  // The key is "/" + name, cleaned.
  Result<std::unique_ptr<File>> Open(std::string_view name) const;
  // The record under "/" + name, cleaned; nullptr when there is none.
  const FileInfo* lookup(std::string_view name) const;

 private:
  AssetTree() = default;
  void addDir(std::string_view path, Time modTime);
  void addFile(std::string_view path, std::span<const unsigned char> gz, int64_t size, Time modTime);
  void ensureDir(const std::string& path);
  void linkEntries();

  std::map<std::string, std::unique_ptr<FileInfo>, std::less<>> records_;
  // Compressed contents made by fromContents; heap blocks, so moving the tree keeps them valid.
  std::vector<std::unique_ptr<std::string>> ownedContents_;
};

// "/" + name as a rooted path without empty, "." or ".." pieces and without a final "/".
std::string cleanKey(std::string_view name);

}  // namespace murvel::assets
