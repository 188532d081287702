#include "run/runner.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "prompt/prompt.h"
#include "run/builtins.h"
#include "run/exec_writer.h"
#include "run/paths.h"
#include "session/messages.h"

namespace murvel::run {
namespace {

constexpr size_t kReadChunk = 32768;
constexpr unsigned short kRows = 20, kCols = 80;

using Env = std::map<std::string, std::string>;

// The session's environment (lists joined with ":") with the line's assignments over it.
Env buildEnv(const session::TerminalMetadata& metadata, const session::ParsedCommand& parsed) {
  Env env;
  for (const auto& [name, value] : metadata.env) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      env[name] = *text;
    } else {
      env[name] = fmt::format("{}", fmt::join(std::get<std::vector<std::string>>(value), ":"));
    }
  }
  for (const auto& [name, value] : parsed.env) env[name] = value;
  return env;
}

// "$NAME" (the whole rest is the name), then "~".
void expandArguments(std::vector<std::string>& argv, const Env& env) {
  auto home = env.find("HOME");
  const std::string homeDir = home == env.end() ? "" : home->second;
  for (auto& arg : argv) {
    if (!arg.empty() && arg[0] == '$') {
      auto it = env.find(arg.substr(1));
      arg = it == env.end() ? "" : it->second;
    }
    arg = expandTilde(arg, homeDir);
  }
}

std::vector<std::string> envStrings(const Env& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// A program that has written nothing more for this long has paused. The reader outpaces a
// program that writes in small pieces, so finding nothing to read at once does not tell.
constexpr int kPauseMillis = 1;

bool outputWithin(int ptmx, int millis) {
  struct pollfd p{ptmx, POLLIN, 0};
  return ::poll(&p, 1, millis) != 0;
}

// Copies the program's output into the writer until the terminal is closed on the far side.
void copyOutput(int ptmx, ExecWriter& writer) {
  std::string buf(kReadChunk, '\0');
  for (;;) {
    ssize_t n = ::read(ptmx, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    writer.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (!outputWithin(ptmx, kPauseMillis)) writer.programPaused();
  }
}

void closeTerminal(session::TerminalSession& session, session::Execution& execution, int ptmx) {
  std::lock_guard lock(session.stateMutex);
  execution.ptmx = -1;
  ::close(ptmx);
}

// Waits for the program and records how it ended; false when waiting failed.
bool waitForProgram(session::TerminalSession& session, session::Execution& execution, pid_t pid) {
  auto status = platform::waitFor(pid);
  if (!status) {
    log::printf("{}Error waiting for command: {}", kLogTag, status.error().text());
    return false;
  }
  std::lock_guard lock(session.stateMutex);
  execution.waited = true;
  if (*status != 0) {
    log::printf("{}Command failed with exit code {}", kLogTag, platform::exitCodeOf(*status));
    execution.exitCode = static_cast<std::uint32_t>(*status);
  }
  execution.finished = true;
  return true;
}

}  // namespace

MaybeError broadcastStart(session::TerminalSession& session, const session::Execution& execution) {
  std::string message;
  {
    std::lock_guard lock(session.stateMutex);
    message = session::cmdStart(execution);
  }
  if (auto err = session.broadcast(message)) return err;
  log::printf("Broadcasted cmdStart for '{}'", execution.invocation);
  return std::nullopt;
}

MaybeError broadcastFinishEscaped(const RunContext& ctx, session::TerminalSession& session,
                                  const session::Execution& execution, std::string_view escapedHead,
                                  std::string_view escapedTail) {
  session::Prompt prompt = prompt::updatePrompt(session, ctx.homeDir);
  session::MessageFrame frame;
  {
    std::lock_guard lock(session.stateMutex);
    frame = session::cmdFinishFrame(execution.execID, execution.invocation, prompt, session.metadata.nextExecID);
  }
  std::string_view parts[] = {frame.head, escapedHead, escapedTail, frame.rest};
  return session.broadcastParts(parts);
}

MaybeError broadcastFinish(const RunContext& ctx, session::TerminalSession& session,
                           const session::Execution& execution, const std::string& output) {
  std::string escaped;
  json::appendEscaped(escaped, output);
  return broadcastFinishEscaped(ctx, session, execution, escaped, "");
}

MaybeError finishPrint(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
                       const std::string& text) {
  (void)session->broadcast(session::cmdUpdate(execution->execID, text, text, false));
  return broadcastFinish(ctx, *session, *execution, text);
}

void runPrint(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
              const std::string& text) {
  if (auto err = broadcastStart(*session, *execution)) {
    log::printf("{}Error broadcasting cmdStart {}", kLogTag, err->text());
    return;
  }
  if (auto err = finishPrint(ctx, session, execution, text)) {
    log::printf("{}Error broadcasting cmdFinish {}", kLogTag, err->text());
  }
}

void runProgram(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution) {
  session::TerminalMetadata metadata;
  std::vector<std::string> argv;
  Env env;
  {
    std::lock_guard lock(session->stateMutex);
    metadata = session->metadata;
    argv = execution->parsedCmd.argv;
  }
  env = buildEnv(metadata, execution->parsedCmd);
  Resolved program = resolveExecutable(metadata, argv[0]);
  if (!program.found) return runPrint(ctx, session, execution, "command not found: " + argv[0]);

  auto pty = platform::openPty();
  if (!pty) {
    log::printf("{}error: unable to open a pty! this is really weird! {}", kLogTag, pty.error().text());
    return runPrint(ctx, session, execution, "error: unable to open a pty! this is really weird! " + pty.error().text());
  }
  auto closeBoth = [&] {
    ::close(pty->controller);
    if (pty->child >= 0) ::close(pty->child);
  };
  if (auto err = platform::setPtySize(pty->controller, kRows, kCols)) {
    closeBoth();
    log::printf("{}error: unable to set pty: {}", kLogTag, err->text());
    return runPrint(ctx, session, execution, "error: unable to set pty size: " + err->text());
  }

  platform::SpawnOptions options;
  options.path = program.path;
  options.argv = argv;
  options.argv[0] = program.path;
  options.env = envStrings(env);
  options.dir = metadata.dir;
  options.stdinFd = options.stdoutFd = options.stderrFd = pty->child;
  options.controllingTerminal = true;
  auto pid = platform::spawn(options);
  ::close(pty->child);
  pty->child = -1;
  if (!pid) {
    ::close(pty->controller);
    log::printf("{}Error running '{}': {}", kLogTag, execution->invocation, pid.error().text());
    return runPrint(ctx, session, execution, pid.error().text());
  }
  {
    std::lock_guard lock(session->stateMutex);
    execution->pid = *pid;
    execution->ptmx = pty->controller;
  }
  if (auto err = broadcastStart(*session, *execution)) {
    log::printf("{}Error broadcasting cmdStart {}", kLogTag, err->text());
  }
  ExecWriter writer(session, execution);
  copyOutput(pty->controller, writer);
  writer.finish();
  closeTerminal(*session, *execution, pty->controller);
  if (!waitForProgram(*session, *execution, *pid)) return;
  log::printf("{}sending cmdFinish response", kLogTag);
  const EscapedOutput& output = writer.escapedOutput();
  if (auto err = broadcastFinishEscaped(ctx, *session, *execution, output.stable(), output.tail())) {
    log::printf("{}Error writing finishData: {}", kLogTag, err->text());
  }
}

void runCommand(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution) {
  std::string first;
  {
    std::lock_guard lock(session->stateMutex);
    if (execution->invocation.empty() || execution->parsedCmd.argv.empty()) {
      first.clear();
    } else {
      Env env = buildEnv(session->metadata, execution->parsedCmd);
      expandArguments(execution->parsedCmd.argv, env);
      first = execution->parsedCmd.argv[0];
    }
  }
  if (execution->invocation.empty() || execution->parsedCmd.argv.empty()) {
    return runPrint(ctx, session, execution, "");
  }
  if (first == "cd" || first == "ch") return runBuiltinCd(ctx, session, execution);
  if (first == "exit") return runBuiltinExit(ctx, session, execution);
  runProgram(ctx, session, execution);
}

}  // namespace murvel::run
