/*
 * Table tests for the two classifiers: usesShellSyntax must send to the shell exactly the lines
 * whose full meaning the tokenizer and runner cannot give, and speaksPosixSh must recognise a
 * POSIX shell by its file name alone.
 */
#include "run/shell_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murvel::run {
namespace {

// A line and whether usesShellSyntax must return true for it.
struct Case {
  std::string line;
  bool shell;
};

TEST(UsesShellSyntax, SendsWhatOnlyAShellUnderstandsToTheShell) {
  // Traced examples: "echo $HOME" stays plain because its single active '$' starts the word and
  // HOME is a name, while "echo $HOME/src" fails because "HOME/src" is not a name. An unclosed
  // single quote swallows the rest, so "| x" is never seen. The C++ "\r" is a carriage return and
  // plain, but "\t" and "\n" are operators. "FOO=bar" is all assignments and plain, and "exporter"
  // is not the keyword "export".
  const std::vector<Case> cases = {
      // Plain lines: the tokenizer and the runner give them their full meaning.
      {"", false},
      {"   ", false},
      {"ls -la /tmp", false},
      {"echo $HOME", false},
      {"echo \"$HOME\"", false},
      {"echo ~/src ~", false},
      {"git commit -m 'a | b && c; d > e'", false},
      {"echo \"x > y\" '*' \"a && b\"", false},
      {"echo a\\|b", false},
      {"echo a\\ b \\* \\$HOME", false},
      {"echo '$HOME' '`date`'", false},
      {"printf '$GREETING/x' 'x$HOME'", false},
      {"echo a#b", false},
      {"printf a\rb", false},
      {"make CFLAGS=-O2", false},
      {"FOO=bar", false},
      {"A=1 B=2", false},
      {"cd /tmp", false},
      {"exit", false},
      {"echo 'open quote | x", false},
      {"exporter --now", false},

      // Operators, redirections and separators outside quotes.
      {"ls | wc -l", true},
      {"mkdir -p x && cd y", true},
      {"false || echo no", true},
      {"cd x && ls", true},
      {"export A=1; echo $A", true},
      {"sleep 9 &", true},
      {"echo a > f", true},
      {"echo a >> f", true},
      {"make 2>&1", true},
      {"sort < f", true},
      {"(cd /tmp)", true},
      {"echo a\tb", true},
      {"echo a\necho b", true},
      {"echo a # comment", true},
      // Globs and brace expansion.
      {"ls *.txt", true},
      {"ls file?.c", true},
      {"ls [ab].c", true},
      {"echo {a,b}", true},
      // Substitutions and expansions the runner does not do.
      {"echo $(date)", true},
      {"echo `date`", true},
      {"echo \"today: `date`\"", true},
      {"echo \"$(date)\"", true},
      {"echo $HOME/src", true},
      {"echo \"$HOME/src\"", true},
      {"echo ${HOME}", true},
      {"echo $1 $? $$", true},
      {"echo a$B", true},
      {"echo $", true},
      // Assignments for a command.
      {"FOO=1 make", true},
      {"A=1 B=2 env", true},
      // Keywords and shell builtins as the first word.
      {"for f in a b; do echo $f; done", true},
      {"if true; then echo y; fi", true},
      {"while true", true},
      {"export A=1", true},
      {"source ~/.profile", true},
      {". ~/.profile", true},
      {"alias ll=ls", true},
      {"unset A", true},
      {"set -x", true},
      {"type ls", true},
      {"command -v ls", true},
  };
  // Streaming the line into the failure message names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(usesShellSyntax(c.line), c.shell) << "\"" << c.line << "\"";
}

TEST(SpeaksPosixSh, KnowsShellsByTheirFileName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/bin/bash", true},      {"/usr/bin/zsh", true}, {"/bin/sh", true},         {"dash", true},
      {"/usr/local/bin/mksh", true}, {"/usr/bin/fish", false}, {"/bin/tcsh", false}, {"/usr/bin/nu", false},
      {"/opt/bash/bin/xonsh", false}, {"", false},
  };
  // Only the part after the last '/' is compared: "/opt/bash/bin/xonsh" is false. "dash" has no
  // slash, so rfind gives npos and npos+1 wraps to 0, keeping the whole string; "" matches no
  // name.
  for (const auto& [path, posix] : cases) EXPECT_EQ(speaksPosixSh(path), posix) << path;
}

}  // namespace
}  // namespace murvel::run
