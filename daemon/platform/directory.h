// File status and directory listing that tell "does not exist" apart from other failures.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace murvel::platform {

struct FileStatus {
  bool exists = false;
  bool isDir = false;
};

// Status with links followed. A missing path, or one that runs through a file, does not
// exist; every other failure is an error.
Result<FileStatus> statFollow(const std::string& path);

struct DirEntry {
  std::string name;
  bool isDir = false;  // the entry's own type: a link to a directory is not one
};

struct DirListing {
  bool exists = false;
  std::vector<DirEntry> entries;  // in the order the system returns them
};

// The entries whose names begin with namePrefix, "." and ".." left out. One pass over the
// directory; an entry's status is queried only when the listing does not carry its type.
Result<DirListing> listDir(const std::string& path, std::string_view namePrefix = {});

}  // namespace murvel::platform
