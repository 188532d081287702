/*
 * Parses the JSON body of a command request into a CommandRequest and then checks argv and env for
 * bytes that exec could not carry. parseCommandRequest reads the three string members, then
 * "parsedCmd", and hands the filled request to checkCommandRequest. When that check fails, its
 * error is returned in place of the request.
 */
#include "routes/command_request.h"

#include "core/json.h"

namespace murvel::routes {
namespace {

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A NUL would cut an argument or variable short at exec, and "=" in a name would turn one
// variable into another: refuse them rather than run something else.
Result<CommandRequest> checkCommandRequest(CommandRequest req) {
  for (const auto& arg : req.parsedCmd.argv) {
    if (holdsNul(arg)) return Error("argument holds a NUL byte");
  }
  for (const auto& [name, value] : req.parsedCmd.env) {
    // An empty name is refused as well, besides names holding "=" or a NUL.
    if (name.empty() || name.find('=') != std::string::npos || holdsNul(name)) {
      return Error("invalid environment variable name");
    }
    if (holdsNul(value)) return Error("environment value holds a NUL byte");
  }
  return req;
}

}  // namespace

Result<CommandRequest> parseCommandRequest(std::string_view body, OpenQuote openQuote) {
  auto object = json::parseObject(body);
  if (!object) return object.error();
  CommandRequest req;
  if (auto err = json::readString(*object, "termID", req.termID)) return *err;
  if (auto err = json::readString(*object, "execID", req.execID)) return *err;
  if (auto err = json::readString(*object, "cmd", req.cmd)) return *err;
  auto parsed = object->find("parsedCmd");
  // When openQuote accepts, an empty array marks the line unparsed and leaves parsedCmd empty.
  // Under refuse, the same array fails the is_object test below and is an error. A missing or null
  // "parsedCmd" leaves parsedCmd empty with no error.
  if (openQuote == OpenQuote::accept && parsed != object->end() && parsed->is_array() && parsed->empty()) {
    req.unparsed = true;
  } else if (parsed != object->end() && !parsed->is_null()) {
    if (!parsed->is_object()) return Error("member \"parsedCmd\" is " + std::string(parsed->type_name()) + ", not an object");
    if (auto err = json::readStringMap(*parsed, "env", req.parsedCmd.env)) return *err;
    if (auto err = json::readStringList(*parsed, "argv", req.parsedCmd.argv)) return *err;
  }
  return checkCommandRequest(std::move(req));
}

}  // namespace murvel::routes
