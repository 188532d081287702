/*
 * Implements the connect builtin, which turns a local session into a view of a terminal on a
 * daemon started on another host over ssh. runBuiltinConnect checks the host word and calls
 * connectTo, whose steps run in a fixed order, each needing the one before. First come the local
 * executable's directory and the remote system from uname, which picks the build, then placing
 * that build on the host under its content name. Next a Link takes ownership of the ssh tunnel and
 * the ssh running the remote daemon, and last come the remote /1/init reply and a websocket on its
 * terminal. Each step returns a value or a Failure, and the first Failure ends the run with its
 * output printed and its log line logged.
 */
#include "remote/connect.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "prompt/prompt.h"
#include "remote/builds.h"
#include "remote/children.h"
#include "remote/install.h"
#include "remote/link.h"
#include "remote/relay.h"
#include "remote/retry.h"
#include "run/builtins.h"
#include "session/messages.h"

namespace murvel::remote {
namespace {

using namespace std::chrono_literals;

// A remote daemon's terminal can repeat a long output whole in one message.
constexpr size_t kMaxRelayedMessage = 64u << 20;
constexpr const char* kTag = run::kLogTag;

// A failed step: what the watchers see, and what the log says.
struct Failure {
  std::string output;
  std::string logLine;
};

struct Connected {
  session::TerminalMetadata remote;
};

std::string trim(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  size_t start = s.find_first_not_of(ws);
  if (start == std::string::npos) return {};
  // start found a non-space, so find_last_not_of does too; "  Linux\n" gives start 2 and last 6,
  // so substr(2, 5) is "Linux".
  return s.substr(start, s.find_last_not_of(ws) - start + 1);
}

bool isTermID(const std::string& id) {
  // The id is put into the websocket URL's query, so only 1 to 64 hex digits and dashes pass, and
  // "abc&x=/../1" is refused.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// The build for the remote system's name, or the failure to report.
std::variant<std::string, Failure> chooseLocalBuild(const std::string& dir, const std::string& host) {
  auto uname = runLimited(sshArgv(host, {"-C"}, {"uname"}), 60s);
  // A non-zero exit is turned into an error so that both ways of failing share the one Failure
  // below.
  if (uname && uname->exitCode != 0) uname = Error(fmt::format("ssh exited with code {}", uname->exitCode));
  if (!uname) {
    return Failure{"failed to determine remote host OS", "failed to determine remote host OS: " + uname.error().text()};
  }
  const std::string system = trim(uname->output);
  auto prefix = buildPrefix(system);
  if (!prefix) {
    // The remote word goes to the log clipped, since it is whatever the host printed.
    return Failure{"unsupported remote host OS: '" + system + "'", "unsupported remote host OS: " + log::clip(system)};
  }
  auto names = namesIn(dir);
  if (!names) {
    return Failure{"failed to get tarnwick daemon for remote host",
                   "failed to get tarnwickd for remote host: " + names.error().text()};
  }
  auto build = chooseBuild(*names, *prefix);
  if (!build) {
    return Failure{"failed to get tarnwick daemon for remote host",
                   "failed to get tarnwickd for remote host: no file with prefix " + *prefix};
  }
  return *build;
}

// Copies the build unless the host has it; its path there, or the failure.
std::variant<std::string, Failure> placeBuild(const std::string& dir, const std::string& build, const std::string& host) {
  const std::string localPath = dir + "/" + build;
  auto name = contentName(localPath, build);
  // Without a content name the plain build name only labels the error message, and copied carries
  // the hashing error.
  const std::string remotePath = name ? remoteBuildPath(*name) : remoteBuildPath(build);
  auto copied = name ? installBuild(host, localPath, *name) : Result<bool>(name.error());
  if (!copied) {
    return Failure{"failed to copy tarnwick daemon to remote.",
                   fmt::format("failed to copy {} to {}:{} - {}", localPath, host, remotePath, copied.error().text())};
  }
  // true means the build was copied now; false, that a file with the same content name was already
  // there.
  if (*copied) {
    log::printf("{}successfully copied {}", kTag, build);
  } else {
    log::printf("{}{} is on {} already", kTag, remotePath, host);
  }
  return remotePath;
}

// Starts the tunnel and the remote daemon: the link that owns them, or the failure.
std::variant<std::shared_ptr<Link>, Failure> startLink(const std::string& host, const std::string& remotePath) {
  auto dir = TunnelDir::make();
  if (!dir) {
    return Failure{"error tunnelling to remote host: " + dir.error().text(),
                   "error tunnelling to remote host: " + dir.error().text()};
  }
  const std::string forward = (*dir)->socketPath() + ":127.0.0.1:6624";
  // -N runs no remote command, and ExitOnForwardFailure makes ssh exit when the forward cannot be
  // set up instead of staying up without it.
  auto tunnel = Child::start(sshArgv(host, {"-N", "-o", "ExitOnForwardFailure=yes", "-L", forward}, {}));
  if (!tunnel) {
    return Failure{"error tunnelling to remote host: " + tunnel.error().text(),
                   "error tunnelling to remote host: " + tunnel.error().text()};
  }
  log::printf("{}tunnel established to {}", kTag, host);
  // The daemon's ssh writes to this process's own standard output and error (fds 1 and 2); the
  // path is quoted so the remote shell sees it as one word.
  auto daemon = Child::start(sshArgv(host, {"-C"}, {shellQuote(remotePath)}), 1, 2);
  if (!daemon) {
    return Failure{"error connecting: " + daemon.error().text(), "error running remote tarnwickd: " + daemon.error().text()};
  }
  // The Link owns the directory and both children, so dropping the last pointer to it ends them.
  return std::make_shared<Link>(std::move(*dir), std::move(*tunnel), std::move(*daemon));
}

// Creates the remote terminal and subscribes to it; the session becomes remote.
std::optional<Failure> joinRemoteTerminal(const run::RunContext& ctx, const run::SessionPtr& session,
                                          const std::string& host, const std::shared_ptr<Link>& link,
                                          session::TerminalMetadata& remote) {
  RetryPlan plan;
  // Init requests are retried until the link reports its way gone, so a remote daemon still
  // starting gets more chances; link is a reference that outlives this call.
  plan.giveUp = [&link] { return link->wayGone(); };
  auto init = getRetry(throughTunnel(link->socketPath(), "/1/init"), plan);
  if (!init) {
    return Failure{"error connecting: " + init.error().text(),
                   "error initializing remote tarnwick session: " + init.error().text()};
  }
  auto parsed = parseInitReply(init->body);
  if (!parsed) return Failure{"error connecting: bad response from remote", "failed to unmarshal remote tmd: " + parsed.error().text()};
  remote = std::move(*parsed);
  // remote is filled before the read loop and the URL are made, because they use its hostname and
  // id.
  auto loop = std::make_shared<RemoteReadLoop>(ctx, session, host, remote.hostname);
  net::WebSocketRequest request;
  request.url = fmt::format("ws://127.0.0.1:6624/1/connect?termID={}", remote.id);
  request.unixSocket = link->socketPath();
  request.limits.maxBody = kMaxRelayedMessage;
  auto connection = net::connectWebSocket(request, loop->handlers());
  if (!connection) {
    return Failure{"error connecting: websocket failed", "error connecting to websocket: " + connection.error().text()};
  }
  // The connection goes to the link before the session turns remote, and the read loop is attached
  // to the link last.
  link->setConnection(remote.id, *connection);
  session->goRemote(remote, link);
  loop->attach(link);
  return std::nullopt;
}

void reportSuccess(const run::RunContext& ctx, const run::SessionPtr& session, const run::ExecutionPtr& execution,
                   const std::string& host, const std::string& nextExecID) {
  const std::string text = "connected to " + host;
  session->broadcast(session::printedUpdate(execution->execID, text));
  session::Prompt prompt = prompt::updatePrompt(*session, ctx.homeDir);
  std::string escaped;
  // The text is JSON-escaped because it becomes a raw part of the finish message.
  json::appendEscaped(escaped, text);
  // The next line goes to the remote terminal, which expects its own next execID.
  session->broadcast(session::cmdFinish(*execution, prompt, nextExecID, {makePart(std::move(escaped))}));
}

std::optional<Failure> connectTo(const run::RunContext& ctx, const run::SessionPtr& session, const std::string& host,
                                 session::TerminalMetadata& remote) {
  auto dir = executableDir();
  if (!dir) return Failure{"error initializing connection", "Unable to get executable location: " + dir.error().text()};
  auto build = chooseLocalBuild(*dir, host);
  // Each step hands its value to the next; the first Failure is returned unchanged.
  if (auto* failed = std::get_if<Failure>(&build)) return *failed;
  auto remotePath = placeBuild(*dir, std::get<std::string>(build), host);
  if (auto* failed = std::get_if<Failure>(&remotePath)) return *failed;
  auto link = startLink(host, std::get<std::string>(remotePath));
  if (auto* failed = std::get_if<Failure>(&link)) return *failed;
  // On a failure from here the link, dropped, stops the tunnel and the ssh it started.
  return joinRemoteTerminal(ctx, session, host, std::get<std::shared_ptr<Link>>(link), remote);
}

}  // namespace

Result<session::TerminalMetadata> parseInitReply(std::string_view body) {
  auto reply = json::parseObject(body);
  if (!reply) return reply.error();
  auto member = reply->find("metadata");
  if (member == reply->end() || !member->is_object()) return Error("no metadata object");
  session::TerminalMetadata md;
  // Each pair names a JSON key and the field it fills; the first missing or non-string value ends
  // the parse with its error.
  for (auto [name, field] : {std::pair{"termID", &md.id}, {"dir", &md.dir}, {"nextExecID", &md.nextExecID},
                             {"hostname", &md.hostname}}) {
    if (auto err = json::readString(*member, name, *field)) return *err;
  }
  // A termID of 5 already failed above as a non-string; "" and "abc&x=/../1" fail here.
  if (!isTermID(md.id)) return Error("metadata without a valid termID");
  auto env = member->find("env");
  if (env != member->end() && env->is_object()) {
    // env is optional: strings stay strings, arrays become lists of their string items, other
    // types are skipped; "PATH":["/bin","/usr/bin"] gives a list and "LANG":"C" a string.
    for (const auto& [name, value] : env->items()) {
      if (value.is_string()) md.env[name] = value.get<std::string>();
      if (value.is_array()) {
        std::vector<std::string> items;
        for (const auto& item : value) {
          if (item.is_string()) items.push_back(item.get<std::string>());
        }
        md.env[name] = std::move(items);
      }
    }
  }
  return md;
}

void runBuiltinConnect(const run::RunContext& ctx, const run::SessionPtr& session, const run::ExecutionPtr& execution) {
  run::broadcastStart(*session, *execution);
  // A wrong count is reported inside ensureArgs, e.g. "connect expects 1 argument(s), got 2".
  if (!run::ensureArgs(ctx, 1, session, execution)) return;
  const std::string host = execution->parsedCmd.argv[1];
  // The host is checked before any ssh starts, so a word like "-oProxyCommand=..." never reaches a
  // command line.
  if (auto invalid = checkHost(host)) {
    log::printf("{}connect: {}", kTag, log::clip(invalid->text()));
    return run::finishPrint(ctx, session, execution, invalid->text());
  }
  session::TerminalMetadata remote;
  if (auto failed = connectTo(ctx, session, host, remote)) {
    // The log line is clipped to 2000 characters; the watchers get only the short output.
    log::printf("{}{}", kTag, log::clip(failed->logLine, 2000));
    return run::finishPrint(ctx, session, execution, failed->output);
  }
  reportSuccess(ctx, session, execution, host, remote.nextExecID);
}

}  // namespace murvel::remote
