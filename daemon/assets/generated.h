// The table that tools/embed_assets generates from the web client's build output. Only murveld
// compiles the generated source; the assets library takes the table as arguments, so its tests
// build without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace murvel::assets {

struct GeneratedFile {
  const char* path;         // cleaned, absolute: "/va/index.html"
  const unsigned char* gz;  // gzip stream (no file name, time 0)
  size_t gzSize;
  int64_t size;  // uncompressed
  int64_t modTimeNanos;  // since the Unix epoch, UTC
};

struct GeneratedDir {
  const char* path;  // "/" for the root
  int64_t modTimeNanos;
};

extern const GeneratedFile kGeneratedFiles[];
extern const size_t kGeneratedFileCount;
extern const GeneratedDir kGeneratedDirs[];
extern const size_t kGeneratedDirCount;

class AssetTree;

// prodAppAssets: the built web client. Defined in the generated source and built while the
// program initialises.
const AssetTree& prodAppAssets();

}  // namespace murvel::assets
