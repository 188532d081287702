// The prompt shown before the next command line: the directory and git branch of a local
// session, or the host and directory of a remote one.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "platform/process.h"
#include "session/model.h"
#include "session/session.h"

namespace murvel::prompt {

inline constexpr const char* kDirColor = "#667FF4";
inline constexpr const char* kGitColor = "#97D68A";
inline constexpr const char* kHostColor = "#FFC273";
inline constexpr const char* kTextColor = "#000";

// The session directory with a leading home directory shown as "~" (a plain text prefix).
std::string getDirPrompt(const session::TerminalMetadata& metadata, const std::string& homeDir);

// The branch or short commit of the session directory's repository, or empty.
std::string getGitPrompt(const session::TerminalMetadata& metadata);

session::Prompt makePrompt(const session::TerminalMetadata& metadata,
                           const std::optional<session::TerminalMetadata>& remoteMeta,
                           const std::string& homeDir);

// Renders the prompt outside the state lock and stores it as the session's current prompt.
session::Prompt updatePrompt(session::TerminalSession& session, const std::string& homeDir);

// Runs a prepared program to its end: (standard output, exit code; -1 for a signal).
Result<platform::CapturedRun> unixRun(const platform::SpawnOptions& command);

}  // namespace murvel::prompt
