// The static file server over an asset tree (apphostHandler): files with ranges and
// conditional requests, directories by their index page or a listing, redirects to the
// canonical form of a path. The request path is the tree path as it is.
#pragma once

#include "assets/tree.h"
#include "http/message.h"

namespace murvel::assets {

class FileServer {
 public:
  explicit FileServer(const AssetTree& tree) : tree_(&tree) {}
  http::Response operator()(const http::Request& request) const;

 private:
  http::Response serveDirectory(const http::Request& request, const std::string& name, File& dir) const;

  const AssetTree* tree_;
};

}  // namespace murvel::assets
