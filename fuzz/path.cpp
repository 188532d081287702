// The path cleaner and the router's use of it: cleaning is idempotent and leaves no empty, "."
// or climbing-above-root element; a redirect location cannot break out of its header.
#include <cstdint>
#include <string>

#include "check.h"
#include "core/path.h"
#include "http/router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string a(nextPiece(rest));
  const std::string b(rest);

  const std::string clean = murvel::cleanPath(a);
  FUZZ_CHECK(!clean.empty());
  FUZZ_CHECK(murvel::cleanPath(clean) == clean);
  FUZZ_CHECK(clean.find("//") == std::string::npos);
  FUZZ_CHECK(clean == "/" || clean.back() != '/');
  FUZZ_CHECK((clean[0] == '/') == (!a.empty() && a[0] == '/'));
  if (clean[0] == '/') FUZZ_CHECK(clean.find("/../") == std::string::npos && clean != "/..");
  FUZZ_CHECK(("/" + clean + "/").find("/./") == std::string::npos || clean == ".");

  const std::string joined = murvel::joinPath(a, b);
  if (!a.empty() || !b.empty()) FUZZ_CHECK(murvel::cleanPath(joined) == joined);

  const std::string request = murvel::http::cleanRequestPath(a);
  FUZZ_CHECK(murvel::http::cleanRequestPath(request) == request);
  const std::string location = murvel::http::escapePath(request);
  FUZZ_CHECK(location.find_first_of("\r\n ?#") == std::string::npos);
  return 0;
}
