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

}  // namespace murvel::run
