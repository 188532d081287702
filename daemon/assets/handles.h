// Open handles on the tree's records. A file's content exists only compressed, so a handle
// decompresses on the fly and moves by discarding (forward) or restarting (backward).
#pragma once

#include <cstdint>
#include <span>

#include "assets/gzip.h"
#include "assets/tree.h"

namespace murvel::assets {

class CompressedFile final : public File {
 public:
  // Fails when the content does not start a gzip stream (a fault of the build).
  static Result<std::unique_ptr<File>> open(const CompressedFileInfo& info);

  ReadResult Read(std::span<char> buffer) override;
  // Only records the position; a position past the end reads as end of data.
  Result<int64_t> Seek(int64_t offset, int whence) override;
  MaybeError Close() override;
  const FileInfo& Stat() const override { return info_; }
  ReaddirResult Readdir(int count) override;

 private:
  explicit CompressedFile(const CompressedFileInfo& info) : info_(info), gr(info.compressedContent) {}

  const CompressedFileInfo& info_;
  GzipReader gr;
  int64_t grPos = 0;    // decompressed bytes gr has produced
  int64_t seekPos = 0;  // where the next Read starts
  bool closed_ = false;
};

class Dir final : public File {
 public:
  explicit Dir(const DirInfo& info) : info_(info) {}

  ReadResult Read(std::span<char> buffer) override;
  // Only a rewind to the first entry.
  Result<int64_t> Seek(int64_t offset, int whence) override;
  MaybeError Close() override { return std::nullopt; }
  const FileInfo& Stat() const override { return info_; }
  ReaddirResult Readdir(int count) override;

 private:
  const DirInfo& info_;
  size_t pos = 0;  // the next entry to list
};

}  // namespace murvel::assets
