/*
 * Builds a read-only tree of asset records from either the compiled-in table or plain contents.
 * Every given path is cleaned into a rooted key. Directory records are added before file records,
 * so a file whose cleaned path matches a directory replaces it, and for duplicate keys the last
 * record wins. linkEntries then runs once, after all records exist: it creates any missing
 * ancestor directories and fills each directory's entries. lookup and Open clean the requested
 * name the same way, so "va/../va/index.html" and "/va/index.html" reach the same record.
 */
#include "assets/tree.h"

#include <algorithm>

#include "assets/gzip.h"
#include "assets/handles.h"

namespace murvel::assets {
namespace {

// The root stays "/". Otherwise this returns the text after the last slash, e.g. "/va/index.html"
// gives "index.html". A path with no slash gets npos + 1, which wraps to 0, so the whole path is
// returned.
std::string_view baseName(std::string_view path) {
  if (path == "/") return path;
  return path.substr(path.rfind('/') + 1);
}

// A slash at position 0 means the parent is the root: "/va" gives "/", while "/va/index.html"
// gives "/va".
std::string parentPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

Time fromNanos(int64_t nanos) { return Time(std::chrono::nanoseconds(nanos)); }

}  // namespace

// Trace for "a/./b/../c/": the pieces "a" and "b" are kept, ".." pops "b", then "c" is kept and
// the empty pieces are dropped, giving "/a/c". An empty name, or one that is only dots and
// slashes, yields "/".
std::string cleanKey(std::string_view name) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // The loop uses <= so that the last piece after the final slash, or a name with no slash at all,
  // is still visited.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view piece = name.substr(start, slash - start);
    if (piece == "..") {
      // Above the root is the root.
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    // After the last piece, start becomes size + 1, which ends the loop.
    start = slash + 1;
  }
  if (pieces.empty()) return "/";
  std::string key;
  for (std::string_view piece : pieces) {
    key += '/';
    key += piece;
  }
  return key;
}

AssetTree AssetTree::fromGenerated(std::span<const GeneratedFile> files, std::span<const GeneratedDir> dirs) {
  AssetTree tree;
  for (const GeneratedDir& dir : dirs) tree.addDir(cleanKey(dir.path), fromNanos(dir.modTimeNanos));
  for (const GeneratedFile& file : files) {
    tree.addFile(cleanKey(file.path), {file.gz, file.gzSize}, file.size, fromNanos(file.modTimeNanos));
  }
  // Linking needs every record present, so it runs only after both loops.
  tree.linkEntries();
  return tree;
}

AssetTree AssetTree::fromContents(const std::vector<PlainFile>& files, const std::vector<PlainDir>& dirs) {
  AssetTree tree;
  for (const PlainDir& dir : dirs) tree.addDir(cleanKey(dir.path), dir.modTime);
  for (const PlainFile& file : files) {
    // The compressed string is kept in its own heap block, and the record's span points into it,
    // so the span stays valid as long as the tree.
    auto& gz = tree.ownedContents_.emplace_back(std::make_unique<std::string>(gzipCompress(file.content)));
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(gz->data()), gz->size());
    // The size recorded is the uncompressed content length, not the gzip length.
    tree.addFile(cleanKey(file.path), bytes, static_cast<int64_t>(file.content.size()), file.modTime);
  }
  tree.linkEntries();
  return tree;
}

void AssetTree::addDir(std::string_view path, Time modTime) {
  auto dir = std::make_unique<DirInfo>();
  dir->name = baseName(path);
  dir->modTime = modTime;
  // operator[] with assignment replaces any record already held under this path.
  records_[std::string(path)] = std::move(dir);
}

void AssetTree::addFile(std::string_view path, std::span<const unsigned char> gz, int64_t size, Time modTime) {
  auto file = std::make_unique<CompressedFileInfo>();
  file->name = baseName(path);
  file->modTime = modTime;
  file->compressedContent = gz;
  file->uncompressedSize = size;
  records_[std::string(path)] = std::move(file);
}

// Creates the directory (and its parents) where no record holds the path yet.
void AssetTree::ensureDir(const std::string& path) {
  // Any existing record stops the walk, even a file record. In that case no directory is made
  // here, and that file gets no children linked under it.
  if (records_.count(path) != 0) return;
  // Parents are created before the child, and the recursion ends at the root.
  if (path != "/") ensureDir(parentPath(path));
  // Time{} is the Unix epoch, so created directories have that time.
  addDir(path, Time{});
}

void AssetTree::linkEntries() {
  std::vector<std::string> paths;
  // The keys are copied before ensureDir starts adding records, so only the given paths drive this
  // pass.
  for (const auto& [path, record] : records_) paths.push_back(path);
  // The root exists even for an empty input, so lookup("") finds a directory.
  ensureDir("/");
  for (const std::string& path : paths) {
    if (path != "/") ensureDir(parentPath(path));
  }
  for (auto& [path, record] : records_) {
    if (path == "/") continue;
    // After the ensureDir pass, every parent key exists, so at() finds it. When the parent record
    // is a file, the cast fails and the entry is simply left out.
    if (auto* parent = dynamic_cast<DirInfo*>(records_.at(parentPath(path)).get())) {
      parent->entries.push_back(record.get());
    }
  }
  for (auto& [path, record] : records_) {
    if (auto* dir = dynamic_cast<DirInfo*>(record.get())) {
      // Sorting on name bytes gives each directory the ascending entry order that Readdir callers
      // see.
      std::sort(dir->entries.begin(), dir->entries.end(),
                [](const FileInfo* a, const FileInfo* b) { return a->name < b->name; });
    }
  }
}

const FileInfo* AssetTree::lookup(std::string_view name) const {
  // The leading "/" roots relative names, so "va" and "/va" map to the same key.
  const std::string key = cleanKey("/" + std::string(name));
  auto it = records_.find(key);
  return it == records_.end() ? nullptr : it->second.get();
}

Result<std::unique_ptr<File>> AssetTree::Open(std::string_view name) const {
  const FileInfo* record = lookup(name);
  if (record == nullptr) {
    return Error("open " + cleanKey("/" + std::string(name)) + ": file does not exist");
  }
  // The Dir is built over the record held by the tree, so the tree must outlive the open entry.
  if (const auto* dir = dynamic_cast<const DirInfo*>(record)) return std::unique_ptr<File>(std::make_unique<Dir>(*dir));
  // addDir and addFile are the only ways records are created, so any record that is not a DirInfo
  // is a CompressedFileInfo.
  return CompressedFile::open(static_cast<const CompressedFileInfo&>(*record));
}

}  // namespace murvel::assets
