/*
 * Builds the JSON the session sends: prompts, metadata and executions written through
 * json::Writer, and the messages cmdStart, cmdUpdate, cmdFinish, inputUpdate and exitSession.
 * cmdUpdate and cmdFinish are assembled from Parts, so escaped output is shared between messages
 * rather than copied, and each also carries a lean form without the whole output. A cmdUpdate
 * still waiting for a slow recipient merges with the next one of its execution through its
 * Coalescing, keyed by the stream "cmdUpdate <execID>", while a waiting inputUpdate is simply
 * replaced by the newer one.
 */
#include "session/messages.h"

#include <fmt/format.h>

#include <numeric>

namespace murvel::session {

void writePrompt(json::Writer& w, const Prompt& prompt) {
  w.beginArray();
  for (const auto& e : prompt) {
    w.beginObject().member("value", e.value).member("bg", e.bg).member("fg", e.fg).endObject();
  }
  w.endArray();
}

void writeMetadata(json::Writer& w, const TerminalMetadata& m) {
  w.beginObject()
      .member("termID", m.id)
      .member("dir", m.dir)
      .member("nextExecID", m.nextExecID)
      .member("hostname", m.hostname);
  w.key("env").beginObject();
  // Each env value holds either a text or a list of texts; a text is written as a JSON string and
  // any other value as an array of strings.
  for (const auto& [name, value] : m.env) {
    w.key(name);
    if (const auto* text = std::get_if<std::string>(&value)) {
      w.string(*text);
    } else {
      w.strings(std::get<std::vector<std::string>>(value));
    }
  }
  w.endObject();
  w.key("share")
      .beginObject()
      .member("publicLink", m.share.publicLink)
      .member("githubRepoID", m.share.githubRepoID);
  // Only while set: the host page after a reload shows a running local-link share from it, and
  // readers of a terminal that is not open on the network see the share as before.
  if (m.share.localLink) w.member("localLink", true);
  w.endObject();
  w.endObject();
}

void writeParsedCommand(json::Writer& w, const ParsedCommand& parsed) {
  w.beginObject().key("env").stringMap(parsed.env).key("argv").strings(parsed.argv).endObject();
}

// "raw" and "rawEnd" follow the members every client knows, for renderers that replay the
// program's own bytes.
void writeSerializedExecution(json::Writer& w, const Execution& e, bool withRunning) {
  // The unsigned 32-bit exit code is widened to a signed 64-bit value, which holds every value it
  // can take.
  w.beginObject()
      .member("execID", e.execID)
      .member("cmd", e.invocation)
      .member("finished", e.finished)
      .member("exitCode", static_cast<std::int64_t>(e.exitCode))
      .member("output", e.output.text());
  w.key("prompt");
  writePrompt(w, e.prompt);
  w.member("raw", e.output.raw()).member("rawEnd", static_cast<std::int64_t>(e.output.rawEnd()));
  // "finished" stays false after a builtin: a page that joins again needs to know what still runs.
  if (withRunning) w.member("running", e.pid >= 0 && !e.waited);
  w.endObject();
}

std::string serializedExecution(const Execution& execution) {
  json::Writer w;
  writeSerializedExecution(w, execution);
  return w.take();
}

std::string serializedTerminalSession(const TerminalMetadata& metadata, const std::vector<std::shared_ptr<Execution>>& execHist,
                                      const Prompt& currentPrompt, std::string_view currentInput) {
  json::Writer w;
  w.beginObject().key("terminalMetadata");
  writeMetadata(w, metadata);
  w.key("executionHistory").beginArray();
  // The history passed to a joining page gets "running" on every execution, unlike
  // serializedExecution.
  for (const auto& e : execHist) writeSerializedExecution(w, *e, true);
  w.endArray().key("currentPrompt");
  writePrompt(w, currentPrompt);
  w.member("currentInput", currentInput);
  w.endObject();
  return w.take();
}

std::string initReply(const Prompt& firstPrompt, const TerminalMetadata& metadata) {
  json::Writer w;
  w.beginObject().key("firstPrompt");
  writePrompt(w, firstPrompt);
  w.key("metadata");
  writeMetadata(w, metadata);
  w.endObject();
  return w.take();
}

std::string cmdStart(const Execution& e) {
  json::Writer w;
  w.beginObject().member("type", "cmdStart").member("execID", e.execID).member("cmd", e.invocation).member("dir", e.dir);
  w.key("prompt");
  writePrompt(w, e.prompt);
  w.member("hostname", e.hostname).endObject();
  return w.take();
}

std::string exitSession(std::string_view execID) {
  return json::Writer().beginObject().member("execID", execID).member("type", "exitSession").endObject().take();
}

namespace {

// The merge starts from the later update, so execID, "all" and maxUpdateBytes come from it.
// "cleared" is set if either was cleared, the pieces are the earlier ones followed by the later
// ones, and rawStart is the earlier one's. Example: earlier pieces of 40 and 30 bytes at rawStart
// 100, a later piece of 50, maxUpdateBytes 80: the total of 120 is over 80, so the 40-byte piece
// goes and rawStart becomes 140; 80 is not over 80, so 30 and 50 stay.
UpdateContent mergedContent(const Outgoing& earlier, const Outgoing& later) {
  const auto& first = *std::static_pointer_cast<const UpdateContent>(earlier.coalescing->payload);
  const auto& second = *std::static_pointer_cast<const UpdateContent>(later.coalescing->payload);
  UpdateContent merged = second;
  merged.cleared = first.cleared || second.cleared;
  merged.update = first.update;
  merged.update.insert(merged.update.end(), second.update.begin(), second.update.end());
  merged.rawStart = first.rawStart;
  size_t bytes = std::accumulate(merged.update.begin(), merged.update.end(), size_t{0},
                                 [](size_t sum, const EscapedPiece& p) { return sum + p.bytes; });
  size_t dropped = 0;
  // A maxUpdateBytes of 0 means no limit, and at least one piece is always kept even when it alone
  // is over the limit.
  while (merged.maxUpdateBytes && bytes > merged.maxUpdateBytes && merged.update.size() - dropped > 1) {
    bytes -= merged.update[dropped].bytes;
    merged.rawStart += merged.update[dropped].bytes;
    ++dropped;
  }
  merged.update.erase(merged.update.begin(), merged.update.begin() + static_cast<long>(dropped));
  return merged;
}

OutgoingPtr mergeUpdates(const Outgoing& earlier, const Outgoing& later) {
  return cmdUpdate(mergedContent(earlier, later));
}

OutgoingPtr mergeLeanUpdates(const Outgoing& earlier, const Outgoing& later) {
  // The lean merge builds the full merged message and takes its lean form, so both forms come from
  // the same merged content.
  return cmdUpdate(mergedContent(earlier, later))->lean;
}

// Both forms of a message, the lean one sharing the full one's parts.
OutgoingPtr withLeanForm(std::vector<Part> parts, std::vector<Part> leanParts,
                         std::shared_ptr<const Coalescing> coalescing = nullptr,
                         std::shared_ptr<const Coalescing> leanCoalescing = nullptr) {
  // fromParts returns a const message; the cast lets the lean form be attached to it before it is
  // handed out.
  auto full = std::const_pointer_cast<Outgoing>(Outgoing::fromParts(std::move(parts), std::move(coalescing)));
  full->lean = Outgoing::fromParts(std::move(leanParts), std::move(leanCoalescing));
  return full;
}

}  // namespace

// The head's text is followed by an "update" string opened by hand, so the already escaped pieces
// go in unchanged. The lean form is start, pieces, end; the full form is start, pieces, the
// opening of "all", every part of "all", end. Both forms hold the same Part objects.
OutgoingPtr cmdUpdate(UpdateContent content) {
  json::Writer head;
  head.beginObject().member("type", "cmdUpdate").member("execID", content.execID);
  Part start = makePart(head.take() + ",\"update\":\"");
  // In the format string "}}" is a literal brace that closes the message object after "cleared"
  // and "rawStart".
  Part end = makePart(fmt::format("\",\"cleared\":{},\"rawStart\":{}}}", content.cleared, content.rawStart));
  std::vector<Part> lean{start};
  for (const auto& piece : content.update) lean.push_back(piece.text);
  // The full form copies the parts before `end` is added, so "all" can be inserted ahead of the
  // closing part.
  std::vector<Part> parts = lean;
  lean.push_back(end);
  parts.reserve(parts.size() + content.all.size() + 2);
  parts.push_back(makePart("\",\"all\":\""));
  parts.insert(parts.end(), content.all.begin(), content.all.end());
  parts.push_back(end);
  // The stream name carries the execID, so updates of different executions never merge with each
  // other.
  auto stream = "cmdUpdate " + content.execID;
  // One payload serves both coalescings, so either merge reads the UpdateContent back from
  // whichever message is waiting.
  auto payload = std::make_shared<const UpdateContent>(std::move(content));
  auto coalescing = std::make_shared<Coalescing>(Coalescing{stream, mergeUpdates, payload});
  auto leanCoalescing = std::make_shared<Coalescing>(Coalescing{std::move(stream), mergeLeanUpdates, payload});
  return withLeanForm(std::move(parts), std::move(lean), std::move(coalescing), std::move(leanCoalescing));
}

OutgoingPtr inputUpdate(std::string text) {
  auto coalescing = std::make_shared<Coalescing>();
  coalescing->stream = "inputUpdate";
  // The earlier inputUpdate is ignored: the merged message is a copy of the later one.
  coalescing->merge = [](const Outgoing&, const Outgoing& later) -> OutgoingPtr {
    return std::make_shared<const Outgoing>(later);
  };
  return Outgoing::fromParts({makePart(std::move(text))}, std::move(coalescing));
}

OutgoingPtr printedUpdate(std::string_view execID, std::string_view text) {
  std::string escaped;
  // The text is escaped once, and that one part is both the new piece and the whole output; its
  // byte count is the unescaped size, matching the raw bytes.
  json::appendEscaped(escaped, text);
  Part part = makePart(std::move(escaped));
  UpdateContent content;
  content.execID = std::string(execID);
  content.update.push_back({part, text.size()});
  content.all.push_back(part);
  return cmdUpdate(std::move(content));
}

// The "prev" object is opened in `start`, its "output" string sits between `start` and `end`, and
// `end` closes "prev" with "exitCode":0 before adding "prompt", "nextExecID" and the top-level
// "exitCode". The lean form joins `start` and `end` directly, leaving "output" out.
OutgoingPtr cmdFinish(const Execution& execution, const Prompt& prompt, std::string_view nextExecID,
                      std::vector<Part> escapedOutput) {
  json::Writer head;
  head.beginObject().member("type", "cmdFinish").member("execID", execution.execID);
  head.key("prev").beginObject().member("execID", execution.execID).member("cmd", execution.invocation).member("dir", "");
  json::Writer promptJSON;
  writePrompt(promptJSON, prompt);
  const std::string start = head.take();
  const std::string end = ",\"exitCode\":0},\"prompt\":" + promptJSON.take() + ",\"nextExecID\":" +
                          json::quote(nextExecID) + fmt::format(",\"exitCode\":{}}}", execution.exitCode);
  std::vector<Part> parts;
  parts.reserve(escapedOutput.size() + 2);
  parts.push_back(makePart(start + ",\"output\":\""));
  parts.insert(parts.end(), escapedOutput.begin(), escapedOutput.end());
  parts.push_back(makePart("\"" + end));
  return withLeanForm(std::move(parts), {makePart(start + end)});
}

}  // namespace murvel::session
