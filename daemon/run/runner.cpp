/*
 * Runs an accepted command line to its end on the calling thread. runCommand picks the path: an
 * empty line prints nothing, a line needing a shell goes to runShell, a builtin named by the first
 * word runs directly, and anything else is resolved and run by runProgram. runProgram and runShell
 * both build a Launch for runInTerminal, which opens a pseudo-terminal, spawns the program on it,
 * streams its output through an ExecWriter, reaps it and sends cmdFinish. Each path calls the
 * start hook once, and a failure to start ends in runPrint, so watchers still get a cmdStart and a
 * cmdFinish.
 */
#include "run/runner.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>

#include "config/configuration.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "prompt/prompt.h"
#include "run/builtins.h"
#include "run/exec_writer.h"
#include "run/paths.h"
#include "run/shell_line.h"
#include "run/shell_report.h"
#include "session/messages.h"

namespace murvel::run {
namespace {

// Upper bound for one read from the controller; a read may return less, and copyOutput forwards
// whatever arrived.
constexpr size_t kReadChunk = 32768;

using Env = std::map<std::string, std::string>;

// The session's environment (lists joined with ":") with the line's assignments over it.
Env buildEnv(const session::TerminalMetadata& metadata, const session::ParsedCommand& parsed) {
  Env env;
  for (const auto& [name, value] : metadata.env) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      env[name] = *text;
    } else {
      // A list value such as {"/bin", "/usr/bin"} becomes "/bin:/usr/bin".
      env[name] = fmt::format("{}", fmt::join(std::get<std::vector<std::string>>(value), ":"));
    }
  }
  // The line's assignments are applied last, so they override the session's value for the same
  // name.
  for (const auto& [name, value] : parsed.env) env[name] = value;
  return env;
}

// "$NAME" (the whole rest is the name), then "~".
void expandArguments(std::vector<std::string>& argv, const Env& env) {
  auto home = env.find("HOME");
  // With no HOME in the environment, tilde expansion gets an empty home directory.
  const std::string homeDir = home == env.end() ? "" : home->second;
  for (auto& arg : argv) {
    // Only a word that starts with '$' is replaced, and it is replaced whole: "$HOME" becomes its
    // value, an unknown "$NOPE" becomes an empty argument rather than vanishing, and "a$B" is left
    // as it is.
    if (!arg.empty() && arg[0] == '$') {
      auto it = env.find(arg.substr(1));
      arg = it == env.end() ? "" : it->second;
    }
    arg = expandTilde(arg, homeDir);
  }
}

// Produces the NAME=value strings spawn takes, in the map's sorted name order.
std::vector<std::string> envStrings(const Env& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// A program that has written nothing more for this long has paused. The reader outpaces a
// program that writes in small pieces, so finding nothing to read at once does not tell.
constexpr int kPauseMillis = 1;

// poll returns 0 only on timeout; ready data, a hangup or an error all count as more output, so
// none of them signals a pause.
bool outputWithin(int ptmx, int millis) {
  struct pollfd p{ptmx, POLLIN, 0};
  return ::poll(&p, 1, millis) != 0;
}

// Copies the program's output into the writer until the terminal is closed on the far side.
void copyOutput(int ptmx, ExecWriter& writer) {
  std::string buf(kReadChunk, '\0');
  for (;;) {
    ssize_t n = ::read(ptmx, buf.data(), buf.size());
    // EINTR retries; end of file or any other read error ends the copy, which is how the far side
    // closing shows up here.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    writer.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
    // After each chunk, a 1 ms quiet spell tells the writer the program has paused, for example
    // while waiting at a prompt.
    if (!outputWithin(ptmx, kPauseMillis)) writer.programPaused();
  }
}

// Waits for the program and records how it ended; false when waiting failed.
bool waitForProgram(session::TerminalSession& session, session::Execution& execution, pid_t pid) {
  auto status = platform::waitFor(pid);
  if (!status) {
    log::printf("{}Error waiting for command: {}", kLogTag, status.error().text());
    // The session still hears that the program ended, with no status; the caller then sends no
    // cmdFinish.
    session.programEnded(execution, std::nullopt);
    return false;
  }
  // A nonzero status is only logged, decoded to an exit code; the session records the raw status.
  if (*status != 0) log::printf("{}Command failed with exit code {}", kLogTag, platform::exitCodeOf(*status));
  session.programEnded(execution, *status);
  return true;
}

}  // namespace

void broadcastStart(session::TerminalSession& session, const session::Execution& execution) {
  session.broadcast(session.cmdStartOf(execution));
  log::printf("Broadcasted cmdStart for '{}'", log::clip(execution.invocation));
}

void broadcastFinishEscaped(const RunContext& ctx, session::TerminalSession& session,
                            const session::Execution& execution,
                            const std::function<std::vector<Part>()>& escapedOutput) {
  // The prompt is rendered after the line has run, so the finish carries the prompt for the state
  // the line left behind.
  session::Prompt prompt = prompt::updatePrompt(session, ctx.homeDir);
  const std::string nextExecID = session.metadata().nextExecID;
  // When every watcher is lean, the finish goes out without output and the escaped parts are never
  // built.
  if (session.broadcastIfAllLean(session::cmdFinish(execution, prompt, nextExecID, {}))) return;
  session.broadcast(session::cmdFinish(execution, prompt, nextExecID, escapedOutput()));
}

void broadcastFinish(const RunContext& ctx, session::TerminalSession& session, const session::Execution& execution,
                     const std::string& output) {
  std::string escaped;
  json::appendEscaped(escaped, output);
  // The output is escaped up front; the lambda moves it into a single part, so it must run at most
  // once.
  broadcastFinishEscaped(ctx, session, execution, [&] { return std::vector<Part>{makePart(std::move(escaped))}; });
}

void finishPrint(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
                 const std::string& text) {
  // Watchers get the text as a printed update first; the finish then carries it again as the
  // output.
  session->broadcast(session::printedUpdate(execution->execID, text));
  broadcastFinish(ctx, *session, *execution, text);
}

void runPrint(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
              const std::string& text) {
  broadcastStart(*session, *execution);
  finishPrint(ctx, session, execution, text);
}

namespace {

void announceStart(const StartHook& started) {
  if (started) started();
}

// What runs in the pseudo-terminal: the file, its arguments (argument zero included) and the
// whole environment.
struct Launch {
  std::string path;
  std::vector<std::string> argv;
  Env env;
  int extraFd = -1;                  // the program's descriptor 3
  std::function<void()> afterExit;  // runs between the program's end and the cmdFinish
};

void runInTerminal(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
                   const session::TerminalMetadata& metadata, Launch launch, const StartHook& started) {
  auto pty = platform::openPty();
  if (!pty) {
    announceStart(started);
    log::printf("{}error: unable to open a pty! this is really weird! {}", kLogTag, pty.error().text());
    // The start hook has already run, so runPrint's own cmdStart is the only one sent for this
    // line.
    return runPrint(ctx, session, execution, "error: unable to open a pty! this is really weird! " + pty.error().text());
  }
  // Used only before spawning, while both ends are still open.
  auto closeBoth = [&] {
    ::close(pty->controller);
    if (pty->child >= 0) ::close(pty->child);
  };
  const session::WindowSize size = session->windowSize();
  // The pty takes the session's current window size before the program starts, so the program's
  // first view of the terminal matches.
  if (auto err = platform::setPtySize(pty->controller, size.rows, size.cols)) {
    closeBoth();
    announceStart(started);
    log::printf("{}error: unable to set pty: {}", kLogTag, err->text());
    return runPrint(ctx, session, execution, "error: unable to set pty size: " + err->text());
  }

  platform::SpawnOptions options;
  options.path = std::move(launch.path);
  options.argv = std::move(launch.argv);
  options.env = envStrings(launch.env);
  options.dir = metadata.dir;
  // All three standard streams are the child side, which becomes the program's controlling
  // terminal.
  options.stdinFd = options.stdoutFd = options.stderrFd = pty->child;
  options.controllingTerminal = true;
  options.extraFd = launch.extraFd;
  auto pid = platform::spawn(options);
  ::close(pty->child);
  pty->child = -1;
  // The hook runs right after spawn returns, so work in it overlaps the program's start-up.
  announceStart(started);
  if (!pid) {
    ::close(pty->controller);
    log::printf("{}Error running '{}': {}", kLogTag, log::clip(execution->invocation), pid.error().text());
    return runPrint(ctx, session, execution, pid.error().text());
  }
  // The session learns the pid and controller before cmdStart goes out.
  session->programStarted(*execution, *pid, pty->controller);
  broadcastStart(*session, *execution);
  ExecWriter writer(session, execution);
  // Order matters: output is copied to the end, the writer finished, the session told the terminal
  // closed, and only then the program reaped.
  copyOutput(pty->controller, writer);
  writer.finish();
  session->terminalClosed(*execution);
  if (!waitForProgram(*session, *execution, *pid)) return;
  // afterExit, such as the shell's directory report, runs before cmdFinish so the prompt rendered
  // there sees its effect.
  if (launch.afterExit) launch.afterExit();
  log::printf("{}sending cmdFinish response", kLogTag);
  // writer is captured by reference; broadcastFinishEscaped calls the lambda, if at all, before
  // this function returns.
  broadcastFinishEscaped(ctx, *session, *execution, [&] { return writer.escapedOutput(); });
}

// The terminal's SHELL; a bare name is looked up like a program.
std::string shellOf(const session::TerminalMetadata& metadata) {
  std::string shell = metadata.envStr("SHELL");
  // An unset or empty SHELL falls back to the configured default.
  if (shell.empty()) return std::string(config::kDefaultShell);
  if (shell[0] == '/') return shell;
  Resolved found = resolveExecutable(metadata, shell);
  // A bare name that is not found is kept as written.
  return found.found ? found.path : shell;
}

// exit and connect end or move the whole terminal, so they stay builtins whatever follows them.
bool runsInShell(const session::Execution& execution) {
  // argv is non-empty here, since runCommand returns early on an empty argv.
  const std::string& first = execution.parsedCmd.argv.front();
  if (first == "exit" || first == "connect") return false;
  return usesShellSyntax(execution.invocation);
}

// The builtin a line's first word names, if any.
Builtin builtinNamed(const RunContext& ctx, const std::string& first) {
  // Any other word gives an empty Builtin; ctx.connect may itself be empty, in which case
  // runCommand runs "connect" as a program.
  if (first == "cd" || first == "ch") return runBuiltinCd;
  if (first == "exit") return runBuiltinExit;
  if (first == "connect") return ctx.connect;
  return {};
}

}  // namespace

void runProgram(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
                const StartHook& started) {
  session::TerminalMetadata metadata = session->metadata();
  // A copy is changed, so the execution's argv keeps the name as typed.
  std::vector<std::string> argv = execution->parsedCmd.argv;
  Resolved program = resolveExecutable(metadata, argv[0]);
  if (!program.found) {
    announceStart(started);
    return runPrint(ctx, session, execution, "command not found: " + argv[0]);
  }
  // argument zero becomes the resolved path, so the program sees the same file that is spawned.
  argv[0] = program.path;
  Env env = buildEnv(metadata, execution->parsedCmd);
  // -1 and an empty function mean no descriptor 3 and no after-exit step.
  runInTerminal(ctx, session, execution, metadata, {program.path, std::move(argv), std::move(env), -1, {}}, started);
}

void runShell(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
              const StartHook& started) {
  const session::TerminalMetadata metadata = session->metadata();
  const std::string shell = shellOf(metadata);
  // The shell reads the line's own assignments; the terminal's environment is its starting point.
  Env env = buildEnv(metadata, session::ParsedCommand{});
  // Tells the shell the terminal's own name for its directory, links included.
  env["PWD"] = metadata.dir;
  DirectoryReport report;
  // A shell outside the POSIX list, or a pipe that failed to open, gets the line with plain -c,
  // and then a cd in it cannot move the terminal.
  if (!speaksPosixSh(shell) || !report.open()) {
    return runInTerminal(ctx, session, execution, metadata,
                         {shell, {shell, "-c", execution->invocation}, std::move(env), -1, {}}, started);
  }
  // The script gets the shell path as $0 and the line as $1, and the pipe's write end becomes
  // descriptor 3. After the shell exits, followShell reads its report. report and metadata are
  // captured by reference, and both outlive runInTerminal, which returns before this frame ends.
  Launch launch{shell, {shell, "-c", std::string(kDirectoryReportingScript), shell, execution->invocation},
                std::move(env), report.writeEnd(), [&] { followShell(*session, metadata.dir, report.take()); }};
  runInTerminal(ctx, session, execution, metadata, std::move(launch), started);
}

void runCommand(const RunContext& ctx, const SessionPtr& session, const ExecutionPtr& execution,
                const StartHook& started) {
  // An empty line still gets a start and a finish, with empty output.
  if (execution->invocation.empty() || execution->parsedCmd.argv.empty()) {
    announceStart(started);
    return runPrint(ctx, session, execution, "");
  }
  // The shell check comes before expansion, so the shell receives the line exactly as typed.
  if (runsInShell(*execution)) return runShell(ctx, session, execution, started);
  // Only this thread touches the line's arguments once it runs.
  expandArguments(execution->parsedCmd.argv, buildEnv(session->metadata(), execution->parsedCmd));
  // Builtins are looked up after expansion, so "$X" whose value is "cd" runs the cd builtin.
  const Builtin builtin = builtinNamed(ctx, execution->parsedCmd.argv[0]);
  if (!builtin) return runProgram(ctx, session, execution, started);
  announceStart(started);
  builtin(ctx, session, execution);
}

}  // namespace murvel::run
