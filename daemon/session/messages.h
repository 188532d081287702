// The JSON forms of sessions and the session messages sent to watchers.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "session/model.h"
#include "session/session.h"

namespace murvel::session {

void writePrompt(json::Writer& w, const Prompt& prompt);
void writeMetadata(json::Writer& w, const TerminalMetadata& metadata);
void writeParsedCommand(json::Writer& w, const ParsedCommand& parsed);
void writeSerializedExecution(json::Writer& w, const Execution& execution);

std::string serializedExecution(const Execution& execution);
// The caller holds the session's state lock.
std::string serializedTerminalSession(const TerminalSession& session);

// Reply of /1/init.
std::string initReply(const Prompt& firstPrompt, const TerminalMetadata& metadata);

std::string cmdStart(const Execution& execution);
std::string cmdUpdate(std::string_view execID, std::string_view update, std::string_view all, bool cleared);

// A message split around one string member whose escaped content the caller supplies, so that
// large output is neither copied nor escaped again: head + escaped content + rest.
struct MessageFrame {
  std::string head;
  std::string rest;
};
MessageFrame cmdUpdateFrame(std::string_view execID, std::string_view update, bool cleared);
// `prev` carries the execution's line and output, with "dir" empty and "exitCode" 0.
MessageFrame cmdFinishFrame(std::string_view execID, std::string_view invocation, const Prompt& prompt,
                           std::string_view nextExecID);
std::string exitSession(std::string_view execID);

}  // namespace murvel::session
