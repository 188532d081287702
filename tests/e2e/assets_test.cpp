// The embedded web client under /va/ and the watcher page under /view/<termID>. The files are
// found from the index page and the listings, so the tests hold for any build of the client.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "e2e/daemon.h"
#include "e2e/terminal.h"

namespace murvel::e2e {
namespace {

using nlohmann::json;

// Checks how the daemon serves the embedded web client under /va/, the root redirect, the
// /view/<termID> page, and odd or hostile paths and headers. allMatches collects the first capture
// group of every match, which lets the helpers pull script paths out of the index page and file
// names out of directory listings. largestScript uses them to pick the biggest .js file by its
// HEAD content-length, and the LargestScript fixture fetches that file whole in SetUp. The range,
// multipart and conditional tests then compare each answer against substrings of that whole body.
// The hostile path and header tables are walked case by case, and after each case /ping must still
// answer pong.
std::vector<std::string> allMatches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// The scripts that the index page loads, by their paths under /va/.
std::vector<std::string> scriptSources(const std::string& page) {
  // The match needs whitespace before src, but any attributes may come before it, so `<script
  // type="module" src="/va/static/js/main.js">` yields "/va/static/js/main.js". Scripts outside
  // /va/ or not ending in .js are not matched.
  return allMatches(page, std::regex(R"re(<script[^>]*\ssrc="(/va/[^"]+\.js)")re"));
}

// The names a directory listing links to.
std::vector<std::string> listedNames(const std::string& listing) {
  // Captures the link text rather than the href, so each name is what the listing shows, such as
  // "main.js".
  return allMatches(listing, std::regex(R"re(<a href="[^"]*">([^<]+)</a>)re"));
}

// For "/va/static/js/main.js", folderOf gives "/va/static/js" and nameOf gives "main.js". A path
// with no slash comes back whole from both, since rfind yields npos and npos + 1 wraps to 0.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The largest .js file in the folders of the index page's scripts; empty when it loads none.
std::string largestScript() {
  std::string largest;
  // Starting below zero lets even an empty file be chosen when it is the only one.
  long largestSize = -1;
  // The index page and each listing are fetched afresh. When two scripts share a folder, that
  // folder is listed twice, but the strict comparison keeps the first file found at each size.
  for (const auto& script : scriptSources(request("GET", "/va/").body)) {
    const std::string folder = folderOf(script);
    for (const auto& name : listedNames(request("GET", folder + "/").body)) {
      if (!name.ends_with(".js")) continue;
      auto head = request("HEAD", folder + "/" + name);
      // std::stol throws if the header is missing or not a number, which fails the test.
      const long size = std::stol(head.headers["content-length"]);
      if (size > largestSize) largest = folder + "/" + name, largestSize = size;
    }
  }
  return largest;
}

// GTEST_SKIP returns from the enclosing function. Inside the fixture's SetUp, that return also
// keeps the test body from running. The macro works with both the vector of scripts and a single
// path, since it only calls empty().
#define SKIP_WITHOUT_SCRIPTS(path)                                                         \
  if ((path).empty()) {                                                                     \
    GTEST_SKIP() << "this build embeds the placeholder page, which loads no script"; \
  }

// One part of a multipart/byteranges answer: its Content-Range header value and the bytes that
// follow that part's headers.
struct Part {
  std::string contentRange;
  std::string data;
};

// The parts of a multipart/byteranges body.
std::vector<Part> multipartParts(const std::string& body, const std::string& contentType) {
  // The "boundary=" prefix is 9 characters long. With a content type ending in "boundary=XYZ",
  // each part begins at the line "--XYZ". The boundary is taken to run to the end of the header,
  // unquoted.
  const std::string boundary = "--" + contentType.substr(contentType.find("boundary=") + 9);
  std::vector<Part> parts;
  size_t at = body.find(boundary);
  // The closing delimiter is the boundary followed by "--", and it ends the walk.
  while (at != std::string::npos && body.compare(at + boundary.size(), 2, "--") != 0) {
    // The 2 skips the CRLF after the delimiter line.
    const size_t headers = at + boundary.size() + 2;
    const size_t data = body.find("\r\n\r\n", headers) + 4;
    // A part's data stops before the CRLF that precedes the next delimiter, so that CRLF is not
    // counted as data.
    const size_t next = body.find("\r\n" + boundary, data);
    std::smatch m;
    const std::string head = body.substr(headers, data - headers);
    std::regex_search(head, m, std::regex(R"(Content-Range: ([^\r]+))"));
    parts.push_back({m[1], body.substr(data, next - data)});
    // Moving 2 past the CRLF lands on the next delimiter itself, which the loop condition
    // examines.
    at = next == std::string::npos ? next : next + 2;
  }
  return parts;
}

// Called after each hostile input to show the daemon is still serving.
bool pings() { return request("GET", "/ping").body == "pong"; }

TEST(Assets, IndexPageRedirectsAndMissingPaths) {
  Daemon daemon;
  auto index = request("GET", "/va/");
  ASSERT_EQ(index.status, 200);
  EXPECT_TRUE(index.headers["content-type"].starts_with("text/html")) << index.headers["content-type"];
  // The placeholder page of a build without the client has neither.
  if (!scriptSources(index.body).empty()) {
    EXPECT_NE(index.body.find(R"(id="root")"), std::string::npos) << index.body;
    EXPECT_NE(index.body.find("<title>murvel α12</title>"), std::string::npos) << index.body;
  }
  auto head = request("HEAD", "/va/");
  EXPECT_EQ(head.status, 200);
  // HEAD must report the same length that GET sends, while sending no body.
  EXPECT_EQ(head.headers["content-length"], std::to_string(index.body.size()));
  EXPECT_EQ(head.body, "");

  struct Redirect {
    std::string target, location;
  };
  // Redirects from index.html are relative and keep the query string.
  for (const auto& r : std::vector<Redirect>{{"/va", "/va/"}, {"/va/index.html", "./"}, {"/va/index.html?x=1", "./?x=1"}}) {
    auto res = request("GET", r.target);
    EXPECT_EQ(res.status, 301) << r.target;
    EXPECT_EQ(res.headers["location"], r.location) << r.target;
  }
  // Variants of existing names, such as a shorter or longer spelling of index.html, are not
  // served.
  for (const char* missing : {"/va/nope.js", "/va/static/nope/", "/va/index.htm", "/va/index.html.gz"}) {
    auto res = request("GET", missing);
    EXPECT_EQ(res.status, 404) << missing;
    EXPECT_EQ(res.body, "404 page not found") << missing;
  }
}

// Someone who types only the address lands in the app.
TEST(Assets, RootLeadsToTheApp) {
  Daemon daemon;
  // Every method, POST included, gets the same 302, and the query string is dropped from the
  // location.
  for (const char* method : {"GET", "HEAD", "POST"}) {
    for (const char* target : {"/", "/?from=bookmark"}) {
      auto res = request(method, target);
      EXPECT_EQ(res.status, 302) << method << " " << target;
      EXPECT_EQ(res.headers["location"], "/va/") << method << " " << target;
    }
  }
  EXPECT_EQ(request("GET", "/nope").status, 404);
}

TEST(Assets, DirectoryListingAndCanonicalPaths) {
  Daemon daemon;
  auto scripts = scriptSources(request("GET", "/va/").body);
  SKIP_WITHOUT_SCRIPTS(scripts);
  const std::string script = scripts.front();
  const std::string folder = folderOf(script);
  auto listing = request("GET", folder + "/");
  ASSERT_EQ(listing.status, 200);
  EXPECT_EQ(listing.headers["content-type"], "text/html; charset=utf-8");
  auto names = listedNames(listing.body);
  EXPECT_NE(std::find(names.begin(), names.end(), nameOf(script)), names.end()) << listing.body;
  // The listing must come in sorted name order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << listing.body;

  auto dirWithoutSlash = request("GET", folder);
  EXPECT_EQ(dirWithoutSlash.status, 301);
  // Directory redirects are relative: "/va/static/js" points to "js/", and
  // "/va/static/js/main.js/" points to "../main.js".
  EXPECT_EQ(dirWithoutSlash.headers["location"], nameOf(folder) + "/");
  auto fileWithSlash = request("GET", script + "/");
  EXPECT_EQ(fileWithSlash.status, 301);
  EXPECT_EQ(fileWithSlash.headers["location"], "../" + nameOf(script));
}

// A daemon and the largest script of its client, fetched whole.
class LargestScript : public ::testing::Test {
 protected:
  void SetUp() override {
    js = largestScript();
    SKIP_WITHOUT_SCRIPTS(js);
    whole = request("GET", js);
    ASSERT_EQ(whole.status, 200);
    // The range tests read up to byte 199 (bytes=100-199, and 150-159 in the multipart test), so
    // the file must hold more bytes than that.
    ASSERT_GT(whole.body.size(), 200u);
    // Kept as a string because it appears verbatim in Content-Range values.
    size = std::to_string(whole.body.size());
  }

  const std::string& content() const { return whole.body; }

  Daemon daemon;
  std::string js;
  HttpResult whole;
  std::string size;
};

TEST_F(LargestScript, ServedWholeAndDecompressed) {
  EXPECT_EQ(whole.headers["content-length"], size);
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_NE(whole.headers["content-type"].find("javascript"), std::string::npos) << whole.headers["content-type"];
  // The body's first two bytes must differ from the compressed-stream marker, so the file is
  // expected to be decompressed before it is sent.
  EXPECT_NE(content().substr(0, 2), "\x1f\x8b") << "served compressed";
  EXPECT_FALSE(whole.headers["last-modified"].empty());
}

TEST_F(LargestScript, SingleRanges) {
  // Ranges include both ends: 100-199 is 100 bytes starting at offset 100. The suffix form -10
  // asks for the last 10 bytes.
  auto part = request("GET", js, "", {{"Range", "bytes=100-199"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content().substr(100, 100));
  EXPECT_EQ(part.headers["content-range"], "bytes 100-199/" + size);
  EXPECT_EQ(part.headers["content-length"], "100");
  auto suffix = request("GET", js, "", {{"Range", "bytes=-10"}});
  EXPECT_EQ(suffix.status, 206);
  EXPECT_EQ(suffix.body, content().substr(content().size() - 10));
}

TEST_F(LargestScript, SeveralRangesAnswerMultipart) {
  struct Multi {
    std::string range;
    std::vector<std::pair<size_t, size_t>> parts;  // start, length
  };
  // In the second, a range lies before the one asked first: decompression starts over.
  for (const auto& m : std::vector<Multi>{{"bytes=0-0,10-19", {{0, 1}, {10, 10}}},
                                          {"bytes=150-159,0-9", {{150, 10}, {0, 10}}}}) {
    auto multi = request("GET", js, "", {{"Range", m.range}});
    EXPECT_EQ(multi.status, 206) << m.range;
    const std::string type = multi.headers["content-type"];
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    auto parts = multipartParts(multi.body, type);
    ASSERT_EQ(parts.size(), m.parts.size()) << multi.body;
    for (size_t i = 0; i < parts.size(); ++i) {
      const auto [start, length] = m.parts[i];
      // A part of length 10 starting at 150 must be labelled "bytes 150-159/<size>".
      EXPECT_EQ(parts[i].contentRange, fmt::format("bytes {}-{}/{}", start, start + length - 1, size)) << m.range;
      EXPECT_EQ(parts[i].data, content().substr(start, length)) << m.range;
    }
  }
}

TEST_F(LargestScript, ConditionalRequestsAndHead) {
  const std::string lastModified = whole.headers["last-modified"];
  auto notModified = request("GET", js, "", {{"If-Modified-Since", lastModified}});
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(notModified.body, "");
  // A date older than the file's last change must get the full body.
  auto modified = request("GET", js, "", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}});
  EXPECT_EQ(modified.status, 200);
  EXPECT_EQ(modified.body, content());
  auto head = request("HEAD", js);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], size);
  EXPECT_EQ(head.headers["last-modified"], lastModified);
  EXPECT_EQ(head.body, "");
}

TEST(AppView, ServesTheIndexPageOnlyForTerminalsSharedByLocalLink) {
  Daemon daemon;
  Terminal term;
  ASSERT_FALSE(term.termID.empty());
  const std::string index = request("GET", "/va/").body;

  // A view path with three segments after /view is refused before any termID check, with a
  // plain-text body.
  auto tooDeep = request("GET", "/view/abc/def/ghi");
  EXPECT_EQ(tooDeep.status, 404);
  EXPECT_EQ(tooDeep.body, "404!");
  struct Refusal {
    std::string target;
    int status;
  };
  // A path that is malformed or names no known terminal gets 400. A real terminal that has not
  // been shared gets 404. The JSON error is the same either way.
  for (const auto& r : std::vector<Refusal>{{"/view/", 400},
                                            {"/view/6f1c0a3e-8a5b-4e43-9a43-0c8f5d8a2b11", 400},
                                            {"/view/" + term.termID, 404},
                                            {"/view/" + term.termID + "/", 404}}) {
    auto res = request("GET", r.target);
    EXPECT_EQ(res.status, r.status) << r.target;
    EXPECT_EQ(res.json(), json({{"error", "invalid termID"}})) << r.target;
  }

  auto shared = postJSON("/1/shareLocal", {{"termID", term.termID}});
  ASSERT_EQ(shared.status, 200) << shared.body;
  EXPECT_TRUE(shared.json()["shareURL"].get<std::string>().ends_with("/view/" + term.termID)) << shared.body;
  // Once shared, the bare path, the path with a trailing slash, and a deeper path with a query all
  // return the index page byte for byte.
  for (const std::string& target : {"/view/" + term.termID, "/view/" + term.termID + "/",
                                    "/view/" + term.termID + "/anything?x=1"}) {
    auto res = request("GET", target);
    EXPECT_EQ(res.status, 200) << target;
    EXPECT_EQ(res.body, index) << target;
  }
  // The same page is served when the last argument is another loopback address.
  auto fromElsewhere = request("GET", "/view/" + term.termID, "", {}, "127.0.0.1", "127.0.0.2");
  EXPECT_EQ(fromElsewhere.status, 200);
  EXPECT_EQ(fromElsewhere.body, index);
}

struct PathCase {
  std::string target;
  int status;
  // An empty location means the test does not check the header.
  std::string location;  // for redirects
};

std::vector<PathCase> hostilePaths() {
  std::string deep = "/va/";
  // 500 copies of "a/../" cancel out, so the cleaned path is "/va/index.html".
  for (int i = 0; i < 500; ++i) deep += "a/../";
  // Dot segments and encoded slashes are decoded and cleaned, then answered with a redirect to the
  // cleaned path, not with a file. Encoded backslashes are not separators, so they end in 404.
  return {
      {"/va/../../etc/passwd", 301, "/etc/passwd"},
      {"/va/%2e%2e/%2e%2e/etc/passwd", 301, "/etc/passwd"},
      {"/va/..%2f..%2fetc%2fpasswd", 301, "/etc/passwd"},
      {"//etc/passwd", 301, "/etc/passwd"},
      {"/view/..%2f..%2fetc", 301, "/etc"},
      {"/va//index.html", 301, "/va/index.html"},
      {"/va/./manifest.json", 301, "/va/manifest.json"},
      // Decoded characters are escaped again in the location.
      {"/va//%0d%0aX-Injected:%20yes", 301, "/va/%0D%0AX-Injected:%20yes"},
      {"/va//a%3Fb%23c", 301, "/va/a%3Fb%23c"},
      {"/va%2Findex.html", 301, "./"},
      {deep + "index.html", 301, "/va/index.html"},
      {"/va/nope%00.js", 404, ""},
      {"/va/%", 404, ""},
      {"/va/%zz", 404, ""},
      {"/va/%5c..%5c..%5cetc%5cpasswd", 404, ""},
      {"/va/" + std::string(4000, 'a'), 404, ""},
  };
}

TEST(Assets, HostilePathsStayInTheTree) {
  Daemon daemon;
  for (const auto& c : hostilePaths()) {
    // Messages are shortened because the deep and 4000-character targets would flood the output.
    const std::string what = c.target.substr(0, 80);
    auto res = request("GET", c.target);
    EXPECT_EQ(res.status, c.status) << what;
    if (!c.location.empty()) {
      EXPECT_EQ(res.headers["location"], c.location) << what;
    }
    // Comes from the case whose decoded path holds CR LF. The location must escape them so that no
    // header is added.
    EXPECT_EQ(res.headers.count("x-injected"), 0u) << what;
    // "root:" would appear only if the passwd file were sent.
    EXPECT_EQ(res.body.find("root:"), std::string::npos) << what;
    // ASSERT stops at the first case after which the daemon no longer answers, so the failure
    // names that case.
    ASSERT_TRUE(pings()) << what;
  }
}

TEST(Assets, OversizedRequestIsRefused) {
  Daemon daemon;
  auto res = request("GET", "/va/" + std::string(100000, 'a'));
  EXPECT_EQ(res.status, 431);
  EXPECT_EQ(res.body, "431 Request Header Fields Too Large");
  EXPECT_TRUE(pings());
}

enum class Answer { kWhole, kWholeAsRange, kUnsatisfiable, kNotModified };

struct HeaderCase {
  std::string header, value;
  Answer answer;
};

std::vector<HeaderCase> badHeaders(const std::string& size) {
  std::string hundreds = "bytes=";
  // Builds 300 one-byte ranges, "0-0,1-1,...,299-299". Like the three overlapping "0-" ranges
  // below it, so many ranges is expected to be ignored in favour of the whole file.
  for (int i = 0; i < 300; ++i) hundreds += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i);
  // An end past the file is clamped to the whole file. A start at or past the size, including
  // "bytes=<size>-", is unsatisfiable. Invalid dates are ignored, and only a date after the file's
  // change gets 304.
  return {
      {"Range", "bytes=199-100", Answer::kWhole},
      {"Range", "bytes=5-4", Answer::kWhole},
      {"Range", "bytes=abc", Answer::kWhole},
      {"Range", "bytes=1-2-3", Answer::kWhole},
      {"Range", "items=0-9", Answer::kWhole},
      {"Range", "bytes=", Answer::kWhole},
      {"Range", hundreds, Answer::kWhole},
      {"Range", "bytes=0-,0-,0-", Answer::kWhole},
      {"Range", "bytes=0-99999999999999999999999", Answer::kWholeAsRange},
      {"Range", "bytes=-99999999999999999999999", Answer::kWholeAsRange},
      {"Range", "bytes=99999999999999999999-", Answer::kUnsatisfiable},
      {"Range", "bytes=" + size + "-", Answer::kUnsatisfiable},
      {"Range", "bytes=-0", Answer::kUnsatisfiable},
      {"If-Modified-Since", "garbage", Answer::kWhole},
      {"If-Modified-Since", "Mon, 32 Jan 2020 00:00:00 GMT", Answer::kWhole},
      {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT", Answer::kWhole},
      {"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT", Answer::kWhole},
      {"If-Modified-Since", std::string(5000, '9'), Answer::kWhole},
      {"If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT", Answer::kNotModified},
  };
}

TEST_F(LargestScript, BadRangeAndDateHeadersGetCarefulAnswers) {
  // For a 5000-byte file this is "bytes 0-4999/5000".
  const std::string wholeRange = "bytes 0-" + std::to_string(content().size() - 1) + "/" + size;
  for (const auto& c : badHeaders(size)) {
    auto res = request("GET", js, "", {{c.header, c.value}});
    const std::string what = c.header + ": " + c.value.substr(0, 60);
    switch (c.answer) {
      case Answer::kWhole:
        EXPECT_EQ(res.status, 200) << what;
        EXPECT_EQ(res.body, content()) << what;
        break;
      case Answer::kWholeAsRange:
        EXPECT_EQ(res.status, 206) << what;
        EXPECT_EQ(res.headers["content-range"], wholeRange) << what;
        EXPECT_EQ(res.body, content()) << what;
        break;
      case Answer::kUnsatisfiable:
        EXPECT_EQ(res.status, 416) << what;
        EXPECT_EQ(res.headers["content-range"], "bytes */" + size) << what;
        break;
      case Answer::kNotModified:
        EXPECT_EQ(res.status, 304) << what;
        EXPECT_EQ(res.body, "") << what;
        break;
    }
    ASSERT_TRUE(pings()) << what;
  }
}

}  // namespace
}  // namespace murvel::e2e
