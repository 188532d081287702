/*
 * Serves the asset tree over HTTP. operator() roots the request path, redirects ".../index.html"
 * and paths whose trailing slash disagrees with the entry kind, then opens the cleaned name and
 * hands files to serveContent and directories to serveDirectory, closing the file afterwards. A
 * directory answers its index.html when that is a file, else a sorted HTML listing with
 * If-Modified-Since and Last-Modified handling. An open failure is 404 when the tree has no such
 * entry and a logged 500 otherwise.
 */
#include "assets/server.h"

#include <fmt/format.h>

#include <algorithm>

#include "assets/conditions.h"
#include "assets/content.h"
#include "assets/http_date.h"
#include "core/log.h"
#include "http/router.h"

namespace murvel::assets {
namespace {

constexpr std::string_view kIndexPage = "/index.html";

// The last piece of a slash-separated path, ignoring final slashes.
std::string_view lastPiece(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop keeps at least one character, and without this check "/" would give an empty piece.
  if (path == "/") return path;
  return path.substr(path.rfind('/') + 1);
}

std::string escapeHTML(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A relative reference to a directory entry; "./" keeps a name with ":" from reading as a scheme.
std::string entryLink(std::string_view name) {
  std::string link = http::escapePath(name);
  const size_t colon = link.find(':');
  // A colon before the first slash, or with no slash, could read as a scheme: "x:y" becomes
  // "./x:y".
  if (colon != std::string::npos && colon < link.find('/')) link.insert(0, "./");
  return link;
}

http::Response localRedirect(const http::Request& request, std::string location) {
  // The query survives the redirect, so "/va/index.html?termID=1" goes to "./?termID=1".
  if (!request.query.empty()) location += "?" + request.query;
  return http::redirect(std::move(location));
}

http::Response openFailure(const AssetTree& tree, const std::string& name, const Error& error) {
  // A name the tree does not hold is 404; one it holds but cannot open is a logged server error.
  if (tree.lookup(name) == nullptr) return http::notFound();
  log::printf("serving {}: {}", name, error.text());
  return plainError(500, "500 Internal Server Error");
}

http::Response listing(File& dir) {
  ReaddirResult list = dir.Readdir(-1);
  if (list.error) {
    log::printf("reading directory {}: {}", dir.Stat().name, list.error->text());
    return plainError(500, "Error reading directory");
  }
  // Entries are sorted by name in byte order.
  std::sort(list.entries.begin(), list.entries.end(),
            [](const FileInfo* a, const FileInfo* b) { return a->name < b->name; });
  http::Response res;
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.body = "<pre>\n";
  for (const FileInfo* entry : list.entries) {
    const std::string name = entry->isDir() ? entry->name + "/" : entry->name;
    // The href is percent-escaped and then HTML-escaped for the attribute; the visible text is
    // only HTML-escaped.
    res.body += fmt::format("<a href=\"{}\">{}</a>\n", escapeHTML(entryLink(name)), escapeHTML(name));
  }
  res.body += "</pre>\n";
  return res;
}

}  // namespace

http::Response FileServer::operator()(const http::Request& request) const {
  std::string url = request.path;
  // A path without a leading slash is treated as rooted, so "va/static" redirects like
  // "/va/static".
  if (url.empty() || url.front() != '/') url.insert(0, "/");
  // Checked before opening, so even the index.html of a missing directory redirects to "./".
  if (url.ends_with(kIndexPage)) return localRedirect(request, "./");
  const std::string name = cleanKey(url);
  auto opened = tree_->Open(name);
  if (!opened) return openFailure(*tree_, name, opened.error());
  std::unique_ptr<File> file = std::move(*opened);
  const bool isDir = file->Stat().isDir();
  // A directory without its slash goes to "name/", relative to the parent, so relative links in
  // its listing resolve inside it.
  if (isDir && url.back() != '/') return localRedirect(request, http::escapePath(lastPiece(url)) + "/");
  // A file with a trailing slash goes to "../name", leaving the extra directory level.
  if (!isDir && url.back() == '/') return localRedirect(request, "../" + http::escapePath(lastPiece(url)));
  http::Response res = isDir ? serveDirectory(request, name, *file) : serveContent(request, *file);
  file->Close();
  return res;
}

// The directory's index page where it has one as a file, else its listing.
http::Response FileServer::serveDirectory(const http::Request& request, const std::string& name, File& dir) const {
  // If the index cannot be opened or is a directory, the listing is served instead and the open
  // error is dropped.
  auto index = tree_->Open(name + std::string(kIndexPage));
  if (index && !(*index)->Stat().isDir()) {
    http::Response res = serveContent(request, **index);
    (*index)->Close();
    return res;
  }
  const Time modTime = dir.Stat().modTime;
  http::Response res;
  if (notModifiedSince(request, modTime)) {
    res.status = 304;
  } else {
    res = listing(dir);
    // A failed listing returns its error response without Last-Modified.
    if (res.status != 200) return res;
  }
  // A zero modTime adds no header; a 304 gets Last-Modified as well.
  if (modTime != Time{}) res.setHeader("Last-Modified", formatHTTPDate(modTime));
  return res;
}

}  // namespace murvel::assets
