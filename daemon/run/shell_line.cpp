#include "run/shell_line.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace murvel::run {
namespace {

// A word as a shell reads it: its text without quotes, and for each character whether a
// shell would expand a '$' there (unquoted or between double quotes).
struct Word {
  std::string text;
  std::vector<bool> active;

  void add(char c, bool isActive) {
    text.push_back(c);
    active.push_back(isActive);
  }
};

// Characters that mean something to a shell wherever they stand unquoted. Tab and newline
// split words or commands there, while the tokenizer splits at blanks only.
bool isOperator(char c) {
  static constexpr std::string_view kOperators = "|&;<>()`*?[{\t\n";
  return kOperators.find(c) != std::string_view::npos;
}

class Scanner {
 public:
  explicit Scanner(std::string_view line) : line_(line) {}

  // The words of the line, or none when shell syntax stands outside quotes.
  std::optional<std::vector<Word>> words() {
    while (i_ < line_.size()) {
      const char c = line_[i_++];
      if (c == ' ') {
        endWord();
      } else if (c == '\'') {
        singleQuoted();
      } else if (c == '"') {
        if (!doubleQuoted()) return std::nullopt;
      } else if (c == '\\') {
        if (i_ < line_.size()) word_.add(line_[i_++], false);
        started_ = true;
      } else if (isOperator(c) || (c == '#' && !started_)) {
        return std::nullopt;
      } else {
        word_.add(c, true);
        started_ = true;
      }
    }
    endWord();
    return std::move(words_);
  }

 private:
  void endWord() {
    if (started_) words_.push_back(std::move(word_));
    word_ = Word{};
    started_ = false;
  }

  void singleQuoted() {
    started_ = true;
    while (i_ < line_.size() && line_[i_] != '\'') word_.add(line_[i_++], false);
    ++i_;
  }

  // False when a command substitution stands between the quotes.
  bool doubleQuoted() {
    started_ = true;
    while (i_ < line_.size() && line_[i_] != '"') {
      const char c = line_[i_++];
      if (c == '`') return false;
      if (c == '\\' && i_ < line_.size()) {
        word_.add(line_[i_++], false);
      } else {
        word_.add(c, c == '$');
      }
    }
    ++i_;
    return true;
  }

  std::string_view line_;
  size_t i_ = 0;
  Word word_;
  bool started_ = false;  // the word has begun, perhaps with an empty quoted part
  std::vector<Word> words_;
};

bool isName(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The runner expands a word that is exactly $NAME; any other '$' a shell would expand.
bool expandsBeyondRunner(const Word& word) {
  size_t dollars = 0;
  for (size_t i = 0; i < word.text.size(); ++i) dollars += word.text[i] == '$' && word.active[i];
  if (dollars == 0) return false;
  return !(dollars == 1 && word.active[0] && word.text[0] == '$' && isName(std::string_view(word.text).substr(1)));
}

// Keywords, and builtins that act on the shell itself or exist nowhere else.
bool isShellWord(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "!",       "[[",      "{",        "}",        "case",    "coproc",  "do",        "done",    "elif",
      "else",    "esac",    "fi",       "for",      "function", "if",     "select",    "then",    "time",
      "until",   "while",   ".",        ":",        "alias",   "bg",      "bind",      "break",   "builtin",
      "caller",  "command", "compgen",  "complete", "continue", "declare", "dirs",     "disown",  "enable",
      "eval",    "exec",    "export",   "fc",       "fg",      "getopts", "hash",      "history", "jobs",
      "let",     "local",   "logout",   "mapfile",  "popd",    "pushd",   "read",      "readarray",
      "readonly", "return", "set",      "shift",    "shopt",   "source",  "times",     "trap",    "type",
      "typeset", "ulimit",  "umask",    "unalias",  "unset",   "wait",
  };
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

}  // namespace

bool usesShellSyntax(std::string_view line) {
  auto words = Scanner(line).words();
  if (!words) return true;
  if (words->empty()) return false;
  // Leading words holding "=" are assignments to the tokenizer; for a command they need a shell.
  auto command = std::find_if(words->begin(), words->end(),
                              [](const Word& w) { return w.text.find('=') == std::string::npos; });
  if (command == words->end()) return false;
  if (command != words->begin()) return true;
  if (isShellWord(command->text)) return true;
  return std::any_of(words->begin(), words->end(), expandsBeyondRunner);
}

bool speaksPosixSh(std::string_view shellPath) {
  static constexpr std::string_view kShells[] = {"sh",  "bash", "dash", "zsh",  "ksh",      "ksh93",
                                                 "mksh", "pdksh", "ash", "yash", "busybox"};
  const std::string_view name = shellPath.substr(shellPath.rfind('/') + 1);
  return std::find(std::begin(kShells), std::end(kShells), name) != std::end(kShells);
}

}  // namespace murvel::run
