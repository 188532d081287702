// Gzip streams over bytes in memory: the decompressor that file handles read through, and the
// compressor for trees built at run time.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "assets/tree.h"
#include "core/error.h"

namespace murvel::assets {

class GzipReader {
 public:
  explicit GzipReader(std::span<const unsigned char> compressed) : compressed_(compressed) {}
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Starts over at the first byte of the content and checks the gzip header.
  MaybeError reset();
  // Fills as much of out as the content allows; eof once the stream has ended.
  ReadResult read(std::span<char> out);
  // Reads and throws away up to count bytes; n tells how many went.
  ReadResult discard(int64_t count);
  void close();

 private:
  ReadResult inflateInto(unsigned char* out, uInt size);

  std::span<const unsigned char> compressed_;
  z_stream stream_{};
  bool initialized_ = false;
  bool ended_ = false;
};

// One gzip stream (no file name, time 0) of data, at the best compression.
std::string gzipCompress(std::string_view data);

}  // namespace murvel::assets
