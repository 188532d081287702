/*
 * Wraps zlib for gzip-framed content held in memory. A GzipReader keeps one z_stream over a fixed
 * compressed span. reset must succeed before read or discard; read inflates into the caller's
 * buffer in chunks that fit zlib's uInt counts, and discard reads into scratch space to move
 * forward. close frees zlib's state so that the next reset initialises it afresh. gzipCompress
 * builds one stream with a fixed header in a single deflate call.
 */
#include "assets/gzip.h"

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace murvel::assets {
namespace {

// 16 + the largest window: a gzip wrapper only, no zlib or raw streams.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

// Prefers the message zlib left on the stream, which names the specific fault, over the generic
// text for the return code.
Error zlibError(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return Error(stream.msg);
  return Error(zError(code));
}

}  // namespace

GzipReader::~GzipReader() { close(); }

MaybeError GzipReader::reset() {
  // avail_in is a uInt, so larger content could not be handed to zlib in one piece.
  if (compressed_.size() > UINT_MAX) return Error("compressed content too large");
  // After the first inflateInit2, restarts use inflateReset, which keeps the allocated state
  // instead of allocating again on each backward seek.
  const int code = initialized_ ? inflateReset(&stream_) : inflateInit2(&stream_, kGzipWindowBits);
  if (code != Z_OK) return zlibError(stream_, code);
  initialized_ = true;
  ended_ = false;
  stream_.next_in = const_cast<unsigned char*>(compressed_.data());
  stream_.avail_in = static_cast<uInt>(compressed_.size());
  // With no room for output, inflate consumes the header and stops before the first byte.
  unsigned char none = 0;
  stream_.next_out = &none;
  stream_.avail_out = 0;
  const int headerCode = inflate(&stream_, Z_NO_FLUSH);
  // Empty content has no bytes to write, so this header pass can already reach the stream's end;
  // the first read then reports eof with nothing read.
  if (headerCode == Z_STREAM_END) {
    ended_ = true;
    return std::nullopt;
  }
  // Z_BUF_ERROR is expected here, since there is no room for output.
  if (headerCode != Z_OK && headerCode != Z_BUF_ERROR) return zlibError(stream_, headerCode);
  // Input used up before the stream ended means the compressed bytes were cut short.
  if (stream_.avail_in == 0) return Error("unexpected EOF");
  return std::nullopt;
}

ReadResult GzipReader::inflateInto(unsigned char* out, uInt size) {
  ReadResult result;
  stream_.next_out = out;
  stream_.avail_out = size;
  while (stream_.avail_out > 0) {
    const int code = inflate(&stream_, Z_NO_FLUSH);
    if (code == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (code == Z_OK) continue;
    // Z_BUF_ERROR with no input left means a truncated stream; any other code takes zlib's own
    // message.
    result.error = code == Z_BUF_ERROR && stream_.avail_in == 0 ? Error("unexpected EOF") : zlibError(stream_, code);
    break;
  }
  // Counts the bytes written even when an error stopped the loop, so the caller keeps partial
  // output.
  result.n = size - stream_.avail_out;
  result.eof = ended_;
  return result;
}

ReadResult GzipReader::read(std::span<char> out) {
  // Covers both a closed reader and one that was never reset.
  if (!initialized_) return {0, false, Error("read from a closed decompressor")};
  ReadResult total;
  while (!ended_ && total.n < out.size()) {
    // Buffers larger than UINT_MAX are filled in several passes, since avail_out is a uInt.
    const size_t chunk = std::min<size_t>(out.size() - total.n, UINT_MAX);
    ReadResult part = inflateInto(reinterpret_cast<unsigned char*>(out.data() + total.n), static_cast<uInt>(chunk));
    total.n += part.n;
    if (part.error) {
      total.error = std::move(part.error);
      break;
    }
  }
  total.eof = ended_;
  return total;
}

ReadResult GzipReader::discard(int64_t count) {
  // Discarding copies through a 16 KiB buffer on the stack, one read at a time.
  char scratch[16384];
  ReadResult total;
  while (static_cast<int64_t>(total.n) < count) {
    const int64_t want = std::min<int64_t>(count - static_cast<int64_t>(total.n), sizeof scratch);
    ReadResult part = read(std::span<char>(scratch, static_cast<size_t>(want)));
    total.n += part.n;
    total.eof = part.eof;
    // Stops on an error, or when the stream ended before want bytes came; n then shows how far the
    // content really went.
    if (part.error || (part.eof && static_cast<int64_t>(part.n) < want)) {
      total.error = std::move(part.error);
      break;
    }
  }
  return total;
}

void GzipReader::close() {
  if (!initialized_) return;
  inflateEnd(&stream_);
  // Zeroing the stream and clearing initialized_ makes a later reset call inflateInit2 again, and
  // makes read fail until then.
  stream_ = z_stream{};
  initialized_ = false;
}

std::string gzipCompress(std::string_view data) {
  z_stream stream{};
  // Level 9 with memLevel 9; the gzip window bits make deflate write the gzip header and trailer.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  // A fixed header (time 0, no name, unknown system) gives the same bytes on every build host.
  gz_header header{};
  header.os = 255;
  deflateSetHeader(&stream, &header);
  // deflateBound is an upper bound on the output size, so one deflate call with Z_FINISH has room
  // to finish.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&stream, Z_FINISH);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  // Thrown only after deflateEnd, so zlib's state is freed either way.
  if (code != Z_STREAM_END) throw std::runtime_error("gzip compression did not finish");
  return out;
}

}  // namespace murvel::assets
