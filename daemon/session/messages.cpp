#include "session/messages.h"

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
      .member("githubRepoID", m.share.githubRepoID)
      .endObject();
  w.endObject();
}

void writeParsedCommand(json::Writer& w, const ParsedCommand& parsed) {
  w.beginObject().key("env").stringMap(parsed.env).key("argv").strings(parsed.argv).endObject();
}

void writeSerializedExecution(json::Writer& w, const Execution& e) {
  w.beginObject()
      .member("execID", e.execID)
      .member("cmd", e.invocation)
      .member("finished", e.finished)
      .member("exitCode", static_cast<std::int64_t>(e.exitCode))
      .member("output", std::string_view(e.buffer.String()));
  w.key("prompt");
  writePrompt(w, e.prompt);
  w.endObject();
}

std::string serializedExecution(const Execution& execution) {
  json::Writer w;
  writeSerializedExecution(w, execution);
  return w.take();
}

std::string serializedTerminalSession(const TerminalSession& s) {
  json::Writer w;
  w.beginObject().key("terminalMetadata");
  writeMetadata(w, s.metadata);
  w.key("executionHistory").beginArray();
  for (const auto& e : s.execHist) writeSerializedExecution(w, *e);
  w.endArray().key("currentPrompt");
  writePrompt(w, s.currentPrompt);
  w.member("currentInput", s.currentInput);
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

namespace {

std::string joinFrame(const MessageFrame& frame, std::string_view content) {
  std::string text;
  text.reserve(frame.head.size() + frame.rest.size() + content.size() + 8);
  text += frame.head;
  json::appendEscaped(text, content);
  text += frame.rest;
  return text;
}

}  // namespace

MessageFrame cmdUpdateFrame(std::string_view execID, std::string_view update, bool cleared) {
  MessageFrame frame;
  json::Writer w;
  w.reserve(update.size() + 128);
  w.beginObject().member("type", "cmdUpdate").member("execID", execID).member("update", update);
  frame.head = w.take() + ",\"all\":\"";
  frame.rest = cleared ? "\",\"cleared\":true}" : "\",\"cleared\":false}";
  return frame;
}

std::string cmdUpdate(std::string_view execID, std::string_view update, std::string_view all, bool cleared) {
  return joinFrame(cmdUpdateFrame(execID, update, cleared), all);
}

MessageFrame cmdFinishFrame(std::string_view execID, std::string_view invocation, const Prompt& prompt,
                           std::string_view nextExecID) {
  MessageFrame frame;
  json::Writer head;
  head.beginObject().member("type", "cmdFinish").member("execID", execID);
  head.key("prev").beginObject().member("execID", execID).member("cmd", invocation).member("dir", "");
  frame.head = head.take() + ",\"output\":\"";
  json::Writer promptJSON;
  writePrompt(promptJSON, prompt);
  frame.rest = "\",\"exitCode\":0},\"prompt\":" + promptJSON.take() + ",\"nextExecID\":" +
               json::quote(nextExecID) + "}";
  return frame;
}

std::string exitSession(std::string_view execID) {
  return json::Writer().beginObject().member("execID", execID).member("type", "exitSession").endObject().take();
}

}  // namespace murvel::session
