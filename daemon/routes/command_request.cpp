#include "routes/command_request.h"

#include "core/json.h"

namespace murvel::routes {

Result<CommandRequest> parseCommandRequest(std::string_view body) {
  auto object = json::parseObject(body);
  if (!object) return object.error();
  CommandRequest req;
  if (auto err = json::readString(*object, "termID", req.termID)) return *err;
  if (auto err = json::readString(*object, "execID", req.execID)) return *err;
  if (auto err = json::readString(*object, "cmd", req.cmd)) return *err;
  auto parsed = object->find("parsedCmd");
  if (parsed != object->end() && !parsed->is_null()) {
    if (!parsed->is_object()) return Error("member \"parsedCmd\" is " + std::string(parsed->type_name()) + ", not an object");
    if (auto err = json::readStringMap(*parsed, "env", req.parsedCmd.env)) return *err;
    if (auto err = json::readStringList(*parsed, "argv", req.parsedCmd.argv)) return *err;
  }
  return req;
}

}  // namespace murvel::routes
