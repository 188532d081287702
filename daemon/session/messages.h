// Every message a session sends, and the JSON forms of sessions and executions. Large output
// travels as shared escaped parts (see core/outgoing.h), never copied per message or recipient.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/outgoing.h"
#include "session/model.h"

namespace murvel::session {

void writePrompt(json::Writer& w, const Prompt& prompt);
void writeMetadata(json::Writer& w, const TerminalMetadata& metadata);
void writeParsedCommand(json::Writer& w, const ParsedCommand& parsed);
// `withRunning` adds "running": whether the execution's program runs now.
void writeSerializedExecution(json::Writer& w, const Execution& execution, bool withRunning = false);

std::string serializedExecution(const Execution& execution);
std::string serializedTerminalSession(const TerminalMetadata& metadata, const std::vector<std::shared_ptr<Execution>>& execHist,
                                      const Prompt& currentPrompt, std::string_view currentInput);

// Reply of /1/init.
std::string initReply(const Prompt& firstPrompt, const TerminalMetadata& metadata);

std::string cmdStart(const Execution& execution);
std::string exitSession(std::string_view execID);
inline constexpr std::string_view kStopSharing = R"({"type":"stopSharing"})";

// A piece of escaped text and the number of output bytes it stands for.
struct EscapedPiece {
  Part text;
  size_t bytes = 0;
};

// One cmdUpdate: "update" the new pieces, "all" the whole escaped output in parts. Waiting for
// a slow recipient, it merges with the next update of its execution ("update" the pieces of
// both, kept to `maxUpdateBytes` by dropping the oldest; "all" the newer one), which a client
// notices from "rawStart". Its lean form has no "all".
struct UpdateContent {
  std::string execID;
  std::vector<EscapedPiece> update;
  std::vector<Part> all;
  bool cleared = false;
  size_t rawStart = 0;
  size_t maxUpdateBytes = 0;
};
OutgoingPtr cmdUpdate(UpdateContent content);
// An inputUpdate replaces one still waiting for a slow recipient: only the newest line matters.
OutgoingPtr inputUpdate(std::string text);

// A printed message as a whole update.
OutgoingPtr printedUpdate(std::string_view execID, std::string_view text);

// `prev` carries the execution's line and output, with "dir" empty and "exitCode" 0; the
// top-level "exitCode" is how the program ended. Its lean form has no "output" in `prev`.
OutgoingPtr cmdFinish(const Execution& execution, const Prompt& prompt, std::string_view nextExecID,
                      std::vector<Part> escapedOutput);

}  // namespace murvel::session
