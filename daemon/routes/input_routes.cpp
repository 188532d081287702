/*
 * Answers /1/updateInput and /1/saveLabel. For /1/updateInput it gathers completions for the typed
 * line and broadcasts them to the session's recipients as an "inputUpdate" message. History and
 * label completions are looked up separately, and a failed lookup is logged and sent as null
 * rather than failing the request. Path completions are sought only for lines that parsed, using
 * the last argument as the token. /1/saveLabel stores a label for a command.
 */
#include "complete/path_completions.h"
#include "core/log.h"
#include "http/access.h"
#include "http/reply.h"
#include "routes/command_request.h"
#include "routes/routes.h"
#include "session/messages.h"

namespace murvel::routes {
namespace {

// A missing list is written as null and a present one as an array, which may be empty. So null
// marks a failed lookup and [] a lookup with no matches.
template <class T, class WriteItem>
void writeListOrNull(json::Writer& w, const std::optional<std::vector<T>>& items, WriteItem writeItem) {
  if (!items) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& item : *items) writeItem(w, item);
  w.endArray();
}

// On failure the error is logged under `what` and nullopt is returned, so the caller goes on
// without that list.
template <class T>
std::optional<std::vector<T>> valueOrLog(Result<std::vector<T>> result, const char* what) {
  if (result) return std::move(result).value();
  log::logAnyError(result.error(), what);
  return std::nullopt;
}

std::string inputUpdate(const CommandRequest& cmd, const std::optional<std::vector<store::Completion>>& history,
                        const std::optional<std::vector<store::LabelledCommand>>& labels,
                        const std::vector<complete::PathCompletion>& paths) {
  json::Writer w;
  w.beginObject()
      .member("type", "inputUpdate")
      .member("termID", cmd.termID)
      .member("execID", cmd.execID)
      .member("cmd", cmd.cmd);
  w.key("parsedCmd");
  // An unparsed line is echoed with the same empty "parsedCmd" array it came with.
  if (cmd.unparsed) {
    w.beginArray().endArray();
  } else {
    session::writeParsedCommand(w, cmd.parsedCmd);
  }
  w.key("historyCompletions");
  writeListOrNull(w, history, store::writeCompletion);
  w.key("labelCompletions");
  writeListOrNull(w, labels, store::writeLabelledCommand);
  w.key("pathCompletions");
  // Path completions are always wrapped, so "pathCompletions" is never null: a failed lookup and
  // an unparsed line both send [].
  writeListOrNull(w, std::optional(paths), complete::writePathCompletion);
  w.endObject();
  return w.take();
}

}  // namespace

http::Response handleUpdateInput(Daemon& d, const http::Request& req) {
  http::Response res = http::jsonResponse();
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "update input");
  // Typing inside an open quote is normal: such a line gets completions from its text only.
  auto cmd = parseCommandRequest(req.body, OpenQuote::accept);
  if (!cmd) return http::webErr(res, 400, "couldn't parse request body", cmd.error().text()), res;
  auto session = d.terminals.find(cmd->termID);
  if (!session) return http::webErr(res, 400, "invalid termID", cmd->termID), res;

  auto history = valueOrLog(d.commandHistory.getCompletions(cmd->cmd), "failed to get completions from history");
  auto labels = valueOrLog(d.commandLabels.getLabels(cmd->cmd), "failed to get completions from labels");
  const auto& argv = cmd->parsedCmd.argv;
  // The token is the last argv entry; a line with no arguments, such as an empty one, gives "".
  std::string token = argv.empty() ? "" : argv.back();
  // The input is set before the metadata copy used for path completion is taken.
  session->setInput(cmd->execID, cmd->cmd);
  const session::TerminalMetadata metadata = session->metadata();
  std::vector<complete::PathCompletion> paths;
  if (!cmd->unparsed) {
    paths = valueOrLog(complete::getPathCompletions(cmd->cmd, metadata, token), "failed to get path completions")
                .value_or(std::vector<complete::PathCompletion>{});
  }
  std::string message = inputUpdate(*cmd, history, labels, paths);
  // The reply itself only reports success; the completions reach the page through the session's
  // broadcast.
  session->broadcast(session::inputUpdate(std::move(message)));
  res.body = http::kSuccessJSON;
  return res;
}

http::Response handleSaveLabel(Daemon& d, const http::Request& req) {
  http::Response res = http::jsonResponse();
  if (!http::fromLocalMachine(req)) return refuseRemote(req, "save a label");
  // Both "command" and "label" must be present. A missing one is a 400 naming it, and a failed
  // save is a 500 carrying the store's error text.
  auto body = json::parseStringObject(req.body);
  if (!body) return http::webErr(res, 400, "couldn't parse request body", body.error().text()), res;
  auto command = body->find("command");
  if (command == body->end()) return http::webErr(res, 400, "bad request: no command"), res;
  auto label = body->find("label");
  if (label == body->end()) return http::webErr(res, 400, "bad request: no label"), res;
  if (auto err = d.commandLabels.saveLabel(command->second, label->second)) {
    return http::webErr(res, 500, "unable to save label", err->text()), res;
  }
  res.body = http::kSuccessJSON;
  return res;
}

}  // namespace murvel::routes
