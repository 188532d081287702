/*
 * Exercises FileServer end to end over a fixed in-memory tree: index pages, canonical-path
 * redirects, listings and their escaping, content types, paths that must stay inside the tree,
 * single and multiple byte ranges, Range headers that fall back or fail, conditional requests,
 * If-Range, other methods, and faults in generated gzip content. ServerTest::get fills method,
 * path, query, target and headers of each request.
 */
#include "assets/server.h"

#include <gtest/gtest.h>

#include "assets/gzip.h"
#include "unit/log_capture.h"

namespace murvel::assets {
namespace {

using std::chrono::seconds;

// Sat, 14 Mar 2020 20:15:00 GMT
const Time kTime{seconds(1584216900) + std::chrono::nanoseconds(123456789)};
// What formatHTTPDate gives for kTime: its 123456789 nanoseconds are dropped.
const std::string kLastModified = "Sat, 14 Mar 2020 20:15:00 GMT";

// Grows until at least 200000 bytes of distinct numbered lines; every call builds the same text,
// so a fresh copy can be compared with served bodies.
std::string scriptContent() {
  std::string js;
  for (int i = 0; js.size() < 200'000; ++i) js += "function f" + std::to_string(i) + "(a){return a*" + std::to_string(i) + "}\n";
  return js;
}

const std::string kIndex = "<!doctype html><html><head><title>murvel</title></head><body></body></html>";
// Typed by its ".ico" extension.
const std::string kIcon("\x00\x00\x01\x00\x04\x00", 6);
// The PNG signature; "/va/logo" has no extension, so its image/png type must come from these
// bytes.
const std::string kPNG("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);

// Built once and shared; the second list gives the directories and their times, which the listing
// tests expect as Last-Modified.
const AssetTree& sharedTree() {
  static const AssetTree tree = AssetTree::fromContents(
      {
          {"/va/index.html", kIndex, kTime},
          {"/va/index.html.bak", "<!doctype html><title>murvel DEV</title>", kTime},
          {"/va/favicon.ico", kIcon, kTime},
          {"/va/manifest.json", "{}", kTime},
          {"/va/logo", kPNG, kTime},
          {"/va/blob", std::string("\x01\x02\x03\x04", 4), kTime},
          {"/va/NOTES", "just words\n", kTime},
          {"/va/static/js/main.js", scriptContent(), kTime},
          {"/va/static/js/main.js.map", "{\"version\":3}", kTime},
          {"/va/static/css/main.css", "body{}", kTime},
      },
      {{"/", kTime}, {"/va", kTime}, {"/va/static", kTime}, {"/va/static/js", kTime}, {"/va/static/css", kTime}});
  return tree;
}

class ServerTest : public ::testing::Test {
 protected:
  // A separate copy to compare bodies with; scriptContent is deterministic.
  const std::string script = scriptContent();
  FileServer server{sharedTree()};

  // Builds the target from path and query as a client would send it; the defaults make a plain GET
  // with no headers.
  http::Response get(std::string path, http::Headers headers = {}, std::string method = "GET", std::string query = "") {
    http::Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.query = std::move(query);
    request.target = request.path + (request.query.empty() ? "" : "?" + request.query);
    request.headers = std::move(headers);
    return server(request);
  }
};

// A directory URL with its slash serves the index.html bytes with file headers, Accept-Ranges
// included.
TEST_F(ServerTest, DirectoryAnswersItsIndexPage) {
  const http::Response res = get("/va/");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, kIndex);
  EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.header("Content-Length"), std::to_string(kIndex.size()));
  EXPECT_EQ(res.header("Last-Modified"), kLastModified);
  EXPECT_EQ(res.header("Accept-Ranges"), "bytes");
}

// Locations are relative: a directory without its slash gets "name/", a file with one gets
// "../name", and any index.html gets "./"; the query follows in every case.
TEST_F(ServerTest, RedirectsToTheCanonicalPath) {
  struct Case {
    std::string path, query, location;
  };
  for (const Case& c : std::vector<Case>{
           {"/va/index.html", "", "./"},
           {"/va/index.html", "termID=1", "./?termID=1"},
           {"/va/missing/index.html", "", "./"},
           {"/va", "", "va/"},
           {"/va/static", "x=1", "static/?x=1"},
           {"/va/static/js/main.js/", "", "../main.js"},
           {"va/static", "", "static/"},
       }) {
    const http::Response res = get(c.path, {}, "GET", c.query);
    EXPECT_EQ(res.status, 301) << c.path;
    EXPECT_EQ(res.header("Location"), c.location) << c.path;
  }
}

// Entries are sorted, subdirectories end in "/", and Last-Modified comes from the directory's own
// time.
TEST_F(ServerTest, DirectoryWithoutIndexAnswersAListing) {
  const http::Response res = get("/va/static/");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.header("Last-Modified"), kLastModified);
  EXPECT_EQ(res.body, "<pre>\n<a href=\"css/\">css/</a>\n<a href=\"js/\">js/</a>\n</pre>\n");

  const http::Response files = get("/va/static/js/");
  EXPECT_EQ(files.body, "<pre>\n<a href=\"main.js\">main.js</a>\n<a href=\"main.js.map\">main.js.map</a>\n</pre>\n");
}

// Percent-escaping comes first and HTML escaping second, so "%" and quotes become %25 and %22 in
// the href while "&" becomes &amp;; the name with a colon gets "./".
TEST(ServerListing, EscapesNamesInLinksAndText) {
  const AssetTree tree = AssetTree::fromContents({
      {"/d/a&b <c>.txt", "x", kTime},
      {"/d/x:y", "x", kTime},
      {"/d/100%\"q\"", "x", kTime},
  });
  http::Request request;
  request.path = "/d/";
  const http::Response res = FileServer(tree)(request);
  // Byte order puts the name starting with a digit first.
  EXPECT_EQ(res.body,
            "<pre>\n"
            "<a href=\"100%25%22q%22\">100%&#34;q&#34;</a>\n"
            "<a href=\"a&amp;b%20%3Cc%3E.txt\">a&amp;b &lt;c&gt;.txt</a>\n"
            "<a href=\"./x:y\">x:y</a>\n"
            "</pre>\n");
}

// Rows with no extension or an unusual one ("logo", "blob", "NOTES", ".bak") expect the type from
// their first bytes.
TEST_F(ServerTest, ContentTypeComesFromTheExtensionOrTheFirstBytes) {
  struct Case {
    std::string path, type;
  };
  for (const Case& c : std::vector<Case>{
           {"/va/static/js/main.js", "text/javascript; charset=utf-8"},
           {"/va/static/js/main.js.map", "application/json"},
           {"/va/static/css/main.css", "text/css; charset=utf-8"},
           {"/va/favicon.ico", "image/x-icon"},
           {"/va/manifest.json", "application/json"},
           {"/va/index.html.bak", "text/html; charset=utf-8"},
           {"/va/logo", "image/png"},
           {"/va/blob", "application/octet-stream"},
           {"/va/NOTES", "text/plain; charset=utf-8"},
       }) {
    const http::Response res = get(c.path);
    EXPECT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.header("Content-Type"), c.type) << c.path;
    // Content-Length must match the body actually returned.
    EXPECT_EQ(res.header("Content-Length"), std::to_string(res.body.size())) << c.path;
  }
  // Sniffing rewinds: the whole content follows.
  EXPECT_EQ(get("/va/logo").body, kPNG);
  EXPECT_EQ(get("/va/static/js/main.js").body, script);
}

// Every row must answer the plain 404 body: missing files, ".." past the root landing on names
// that do not exist, percent-encoded dots and slashes, which are not decoded, an embedded NUL, and
// very long names, slash runs and ".." chains.
TEST_F(ServerTest, PathsOutsideTheTreeAnswerNotFound) {
  for (const std::string& path : {
           std::string("/va/missing.js"),
           std::string("/va/../../etc/passwd"),
           std::string("/va/%2e%2e/%2e%2e/etc/passwd"),
           std::string("//etc/passwd"),
           std::string("/va/static%2fjs/main.js"),
           [] {
             std::string p = "/va/static/js/main.js";
             // The NUL byte must not end the name early.
             p += '\0';
             return p + ".txt";
           }(),
           "/va/" + std::string(100'000, 'a'),
           "/va/" + std::string(50'000, '/') + "x",
           [] {
             std::string p = "/va";
             for (int i = 0; i < 20'000; ++i) p += "/..";
             return p + "/etc/passwd";
           }(),
       }) {
    const http::Response res = get(path);
    EXPECT_EQ(res.status, 404) << path.substr(0, 60);
    EXPECT_EQ(res.body, "404 page not found");
  }
}

// Repeated slashes and "." or ".." segments clean to the same file.
TEST_F(ServerTest, DotSegmentsAndDoubleSlashesStayInsideTheTree) {
  EXPECT_EQ(get("/va//static//js//main.js").body, script);
  EXPECT_EQ(get("/va/../va/static/./js/main.js").body, script);
  // The root of the tree is the farthest ".." reaches.
  const http::Response root = get("/../../../");
  EXPECT_EQ(root.status, 200);
  // The root holds only "va", so its listing has one entry.
  EXPECT_EQ(root.body, "<pre>\n<a href=\"va/\">va/</a>\n</pre>\n");
}

// Content-Range names the inclusive last byte, 199.
TEST_F(ServerTest, SingleRangeAnswersExactlyThoseBytes) {
  const http::Response res = get("/va/static/js/main.js", {{"Range", "bytes=100-199"}});
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.body, script.substr(100, 100));
  EXPECT_EQ(res.header("Content-Range"), "bytes 100-199/" + std::to_string(script.size()));
  EXPECT_EQ(res.header("Content-Length"), "100");
  EXPECT_EQ(res.header("Content-Type"), "text/javascript; charset=utf-8");
}

// Each part carries its own Content-Range and Content-Type after the boundary that the response's
// Content-Type announces, the body ends with the closing boundary, and Content-Length counts the
// whole multipart body.
TEST_F(ServerTest, SeveralRangesAnswerMultipartByteranges) {
  const http::Response res = get("/va/static/js/main.js", {{"Range", "bytes=0-0,10-19"}});
  EXPECT_EQ(res.status, 206);
  const std::string type = res.header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  const std::string size = std::to_string(script.size());
  const std::string expected = "--" + boundary + "\r\nContent-Range: bytes 0-0/" + size +
                               "\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\n" + script.substr(0, 1) +
                               "\r\n--" + boundary + "\r\nContent-Range: bytes 10-19/" + size +
                               "\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\n" + script.substr(10, 10) +
                               "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(res.body, expected);
  EXPECT_EQ(res.header("Content-Length"), std::to_string(expected.size()));
}

TEST_F(ServerTest, RangeHeadersThatCannotBeServedAsAsked) {
  const std::string size = std::to_string(script.size());
  std::string many = "bytes=";
  // 300 single-byte ranges, three times kMaxRanges, each followed by a comma.
  for (int i = 0; i < 300; ++i) many += std::to_string(i * 2) + "-" + std::to_string(i * 2) + ",";
  struct Case {
    std::string range;
    int status;
    std::string contentRange;
  };
  for (const Case& c : std::vector<Case>{
           {"bytes=" + size + "-", 416, "bytes */" + size},
           {"bytes=-0", 416, "bytes */" + size},
           {"bytes=99999999999999999999-", 416, "bytes */" + size},
           {"bytes=0-99999999999999999999", 206, "bytes 0-" + std::to_string(script.size() - 1) + "/" + size},
           {"bytes=-100", 206, "bytes " + std::to_string(script.size() - 100) + "-" + std::to_string(script.size() - 1) + "/" + size},
           {"bytes=200-100", 200, ""},
           {"bytes=abc", 200, ""},
           {"bytes=1-2-3", 200, ""},
           {"bytes=", 200, ""},
           {"items=0-5", 200, ""},
           {"bytes=0-,0-", 200, ""},
           {many, 200, ""},
       }) {
    const http::Response res = get("/va/static/js/main.js", {{"Range", c.range}});
    EXPECT_EQ(res.status, c.status) << c.range.substr(0, 40);
    EXPECT_EQ(res.header("Content-Range"), c.contentRange) << c.range.substr(0, 40);
    if (c.status == 200) {
      // EXPECT_TRUE on the comparison keeps a failure from printing both 200 KB bodies.
      EXPECT_TRUE(res.body == script) << c.range.substr(0, 40);
    }
  }
}

// If-Modified-Since gives 304 at or after the file's second, but not for POST; unreadable or
// impossible dates are ignored. If-None-Match "*" matches, while any other tag never matches and
// then outweighs the date. If-Unmodified-Since before the file's time, or any If-Match tag, gives
// 412.
TEST_F(ServerTest, ConditionalRequests) {
  const std::string earlier = "Sat, 14 Mar 2020 20:14:59 GMT";
  const std::string later = "Sun, 15 Mar 2020 00:00:00 GMT";
  struct Case {
    std::string name;
    http::Headers headers;
    int status;
    std::string method = "GET";
  };
  for (const Case& c : std::vector<Case>{
           {"same time", {{"If-Modified-Since", kLastModified}}, 304},
           {"later time", {{"If-Modified-Since", later}}, 304},
           {"obsolete date form", {{"If-Modified-Since", "Saturday, 14-Mar-20 20:15:00 GMT"}}, 304},
           {"earlier time", {{"If-Modified-Since", earlier}}, 200},
           {"unreadable date", {{"If-Modified-Since", "yesterday"}}, 200},
           {"impossible date", {{"If-Modified-Since", "Mon, 30 Feb 2099 20:15:00 GMT"}}, 200},
           {"not for POST", {{"If-Modified-Since", kLastModified}}, 200, "POST"},
           {"entity tag never matches", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kLastModified}}, 200},
           {"any entity tag", {{"If-None-Match", "*"}}, 304},
           {"unmodified since earlier", {{"If-Unmodified-Since", earlier}}, 412},
           {"unmodified since now", {{"If-Unmodified-Since", kLastModified}}, 200},
           {"if-match tag", {{"If-Match", "\"abc\""}}, 412},
       }) {
    const http::Response res = get("/va/static/js/main.js", c.headers, c.method);
    EXPECT_EQ(res.status, c.status) << c.name;
    // A 304 keeps Last-Modified but carries no body and no Content-Type.
    if (c.status == 304) {
      EXPECT_TRUE(res.body.empty()) << c.name;
      EXPECT_EQ(res.header("Last-Modified"), kLastModified) << c.name;
      EXPECT_EQ(res.header("Content-Type"), "") << c.name;
    }
  }
  // Directories honour the date too, whether answered by index page or listing.
  EXPECT_EQ(get("/va/", {{"If-Modified-Since", kLastModified}}).status, 304);
  EXPECT_EQ(get("/va/static/", {{"If-Modified-Since", kLastModified}}).status, 304);
}

// If-Range with the file's own date keeps the range; an older date or any entity tag serves the
// whole file with 200.
TEST_F(ServerTest, IfRangeDecidesBetweenRangeAndWholeFile) {
  const http::Headers current = {{"Range", "bytes=0-9"}, {"If-Range", kLastModified}};
  EXPECT_EQ(get("/va/static/js/main.js", current).status, 206);
  for (const std::string& validator : {std::string("Sat, 14 Mar 2020 20:00:00 GMT"), std::string("\"tag\"")}) {
    const http::Response res = get("/va/static/js/main.js", {{"Range", "bytes=0-9"}, {"If-Range", validator}});
    EXPECT_EQ(res.status, 200) << validator;
    EXPECT_TRUE(res.body == script);
  }
}

// HEAD reports the same length and type as GET; POST to a directory still returns its index page.
TEST_F(ServerTest, HeadAndOtherMethodsAnswerLikeGet) {
  const http::Response head = get("/va/static/js/main.js", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(script.size()));
  EXPECT_EQ(head.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/va/", {}, "POST").body, kIndex);
}

// Content that is not gzip fails when read: the answer is 500 and the decompression error is
// logged.
TEST(ServerFaults, UnreadableContentAnswersServerErrorAndIsLogged) {
  static const unsigned char kNotGzip[] = "not gzip at all";
  const GeneratedFile files[] = {{"/va/bad.js", kNotGzip, sizeof kNotGzip, 15, 0}};
  const AssetTree tree = AssetTree::fromGenerated(files, {});
  testing::LogCapture log;
  http::Request request;
  request.path = "/va/bad.js";
  const http::Response res = FileServer(tree)(request);
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(log.contains("unexpected error reading own gzip compressed bytes: "));
}

TEST(ServerFaults, ContentShorterThanItsSizeAnswersServerError) {
  // Valid gzip of only "short" listed with a larger size: reading stops at an unexpected EOF,
  // which is logged, and the answer is 500.
  const std::string gz = gzipCompress("short");
  const GeneratedFile files[] = {
      {"/va/short.txt", reinterpret_cast<const unsigned char*>(gz.data()), gz.size(), 1000, 0}};
  const AssetTree tree = AssetTree::fromGenerated(files, {});
  testing::LogCapture log;
  http::Request request;
  request.path = "/va/short.txt";
  EXPECT_EQ(FileServer(tree)(request).status, 500);
  EXPECT_TRUE(log.contains("unexpected EOF"));
}

}  // namespace
}  // namespace murvel::assets
