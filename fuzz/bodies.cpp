// Request bodies of the /1/ routes as their parsers read them, and JSON text as the daemon
// writes it: whatever a body holds, parsing answers with a value or an error, and any bytes
// escape to a JSON string that a standard parser reads back.
#include <cstdint>
#include <string>

#include "check.h"
#include "core/json.h"
#include "routes/command_request.h"
#include "session/output.h"

namespace json = murvel::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto request = murvel::routes::parseCommandRequest(body); !request) FUZZ_CHECK(!request.error().text().empty());
  if (auto object = json::parseObject(body)) FUZZ_CHECK(object->is_object());
  if (auto texts = json::parseStringObject(body)) {
    // Every member is a text: writing them back gives the same object.
    json::Writer w;
    w.stringMap(*texts);
    FUZZ_CHECK(json::parseStringObject(w.text()).value() == *texts);
  }

  const std::string quoted = json::quote(body);
  FUZZ_CHECK(quoted.find_first_of("<>&") == std::string::npos);
  const auto decoded = nlohmann::json::parse(quoted, nullptr, false);
  FUZZ_CHECK(decoded.is_string());
  FUZZ_CHECK(decoded.get<std::string>() == murvel::session::validUtf8(body));
  return 0;
}
