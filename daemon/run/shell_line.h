// Which command lines go to the user's shell. The web client's tokenizer knows quotes, a few
// backslash escapes and leading NAME=value words; the runner expands a whole-word $NAME and a
// leading ~. A line that means more than that to a shell runs as `SHELL -c LINE`.
#pragma once

#include <string_view>

namespace murvel::run {

// True when the line uses shell syntax outside quotes (operators, redirections, globs,
// substitutions, expansions beyond a whole-word $NAME, a comment), assigns variables for a
// command, or starts with a shell keyword or a builtin that only a shell has.
bool usesShellSyntax(std::string_view line);

// True for shells that read POSIX sh syntax (by the name of the file), which can run
// kDirectoryReportingScript.
bool speaksPosixSh(std::string_view shellPath);

// Run with "-c", the shell's own path as $0 and the line as $1: the line runs in this shell with
// descriptor 3 closed, then the shell writes the directory it ended in to descriptor 3 and
// exits with the line's status. So a cd in the line can move the terminal.
inline constexpr std::string_view kDirectoryReportingScript =
    "__murvel_line=$1; shift; eval \"$__murvel_line\" 3>&-; __murvel_status=$?; "
    "printf '%s' \"$PWD\" >&3; exit $__murvel_status";

}  // namespace murvel::run
