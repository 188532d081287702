/*
 * Implements the two handle kinds the tree opens: CompressedFile reads a file through its own
 * GzipReader, and Dir pages through a directory's entry list. Each holds a reference to the tree's
 * record, so the tree must outlive every handle. Position is per handle, so handles opened on the
 * same record do not disturb one another.
 */
#include "assets/handles.h"

#include <fmt/format.h>

#include <algorithm>

namespace murvel::assets {

Result<std::unique_ptr<File>> CompressedFile::open(const CompressedFileInfo& info) {
  // Built with new because the constructor is private.
  std::unique_ptr<CompressedFile> file(new CompressedFile(info));
  if (auto err = file->gr.reset()) {
    return prependError(*err, "unexpected error reading own gzip compressed bytes");
  }
  return std::unique_ptr<File>(std::move(file));
}

ReadResult CompressedFile::Read(std::span<char> buffer) {
  if (closed_) return {0, false, Error("file already closed")};
  // A backward move restarts the stream. A negative position also lands here: after Seek(-5),
  // seekPos -5 is below grPos 0, so the stream resets and reading starts at byte 0.
  if (seekPos < grPos) {
    if (auto err = gr.reset()) return {0, false, std::move(err)};
    grPos = 0;
  }
  if (grPos < seekPos) {
    ReadResult skipped = gr.discard(seekPos - grPos);
    // grPos follows what gr really produced, so a later Seek back inside the content restarts
    // the decompressor instead of discarding from a stream that has already ended.
    grPos += static_cast<int64_t>(skipped.n);
    // The position lay past the end: nothing is read, and seekPos stays put, so every later Read
    // there reports end of data too.
    if (grPos < seekPos) return {0, skipped.eof, std::move(skipped.error)};
  }
  ReadResult result = gr.read(buffer);
  grPos += static_cast<int64_t>(result.n);
  // Keeps seekPos equal to grPos after a read, so the next Read neither resets nor discards.
  seekPos = grPos;
  return result;
}

Result<int64_t> CompressedFile::Seek(int64_t offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case kSeekStart: base = 0; break;
    case kSeekCurrent: base = seekPos; break;
    case kSeekEnd: base = info_.uncompressedSize; break;
    default: return Error(fmt::format("invalid whence value: {}", whence));
  }
  int64_t position = 0;
  // Overflow fails and leaves the position unchanged: Seek(INT64_MAX, start) then Seek(1, current)
  // is refused.
  if (__builtin_add_overflow(base, offset, &position)) return Error("seek position out of range");
  seekPos = position;
  return seekPos;
}

MaybeError CompressedFile::Close() {
  gr.close();
  closed_ = true;
  return std::nullopt;
}

ReaddirResult CompressedFile::Readdir(int) {
  return {{}, false, Error(fmt::format("cannot Readdir from file {}", info_.name))};
}

ReadResult Dir::Read(std::span<char>) {
  return {0, false, Error(fmt::format("cannot Read from directory {}", info_.name))};
}

Result<int64_t> Dir::Seek(int64_t offset, int whence) {
  if (offset != 0 || whence != kSeekStart) {
    return Error(fmt::format("unsupported Seek in directory {}", info_.name));
  }
  // Only the listing position is reset.
  pos = 0;
  return int64_t{0};
}

ReaddirResult Dir::Readdir(int count) {
  const size_t total = info_.entries.size();
  // A positive count at the end reports eof.
  if (pos >= total && count > 0) return {{}, true, std::nullopt};
  // A count of zero or less returns everything left and never eof; with 3 entries all listed,
  // Readdir(0) gives an empty page without eof.
  size_t n = total - pos;
  if (count > 0 && static_cast<size_t>(count) < n) n = static_cast<size_t>(count);
  ReaddirResult result;
  result.entries.assign(info_.entries.begin() + static_cast<ptrdiff_t>(pos),
                        info_.entries.begin() + static_cast<ptrdiff_t>(pos + n));
  pos += n;
  return result;
}

}  // namespace murvel::assets
