// A shared terminal as its viewers see it: the serialized session the daemon registered, kept
// current by applying each session message the daemon sends. Pure: no I/O, no locks.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace murvel::relay {

struct ExecutionState {
  std::string execID, cmd;
  bool finished = false;
  std::int64_t exitCode = 0;
  std::string output;  // the daemon's whole text ("all")
  std::string raw;     // the program's bytes, for replaying; dropped when too long
  std::int64_t rawEnd = 0;
  bool rawKept = true;
  nlohmann::json prompt = nlohmann::json::array();
};

struct TerminalState {
  nlohmann::json metadata = nlohmann::json::object();
  std::vector<ExecutionState> executions;
  nlohmann::json currentPrompt = nlohmann::json::array();
  std::string currentInput;
  bool stopped = false;  // the daemon stopped sharing
  bool exited = false;   // the terminal ended
};

// Limits that keep one share's state bounded.
inline constexpr size_t kMaxRawBytes = 8u << 20;
inline constexpr size_t kMaxExecutions = 5000;
// All executions' texts together; beyond it the oldest give up their raw bytes, then their place.
inline constexpr size_t kMaxStateBytes = 64u << 20;

// The state from a "termSession" (the daemon's serialized session).
Result<TerminalState> stateFromSession(const nlohmann::json& termSession);

// What a message means for the state; an error for one that is not a session message.
// Messages of unknown types change nothing.
MaybeError applyMessage(TerminalState& state, const nlohmann::json& message);

// The /1/view answer for viewers: `viewID` in place of the terminal's own id, and nothing of
// the daemon's environment.
std::string viewerSnapshot(const TerminalState& state, const std::string& viewID);

// The message as viewers get it: an input update without the owner's completions (history,
// labels, files); others unchanged. Empty: do not pass it on.
std::string forViewers(const nlohmann::json& message, const std::string& text);

}  // namespace murvel::relay
