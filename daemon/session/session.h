// A terminal session and the registry of sessions.
//
// The session owns its state behind the operations below; nobody outside takes its locks.
// The state lock guards the metadata, the executions' fields, the prompt, the line being typed,
// the window size and the remote link, for one change or reading at a time. The post lock
// orders broadcasts, so every recipient queues whole messages in one order; the send lock
// guards the list of recipients and is never held while posting, so a recipient may end
// itself from inside post. Sending itself never waits (each recipient has its own queue and
// writer). No broadcast starts under the state lock, the state lock is never taken under the
// send lock, and no lock is held while waiting for a program or a peer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/outgoing.h"
#include "core/sink.h"
#include "session/model.h"

namespace murvel::session {

using ExecutionPtr = std::shared_ptr<Execution>;
using Clock = std::chrono::steady_clock;

// A line as /1/run hands it over.
struct LineRequest {
  std::string execID;
  std::string cmd;
  ParsedCommand parsedCmd;
};

// A refusal with the status and short text of its reply, and the detail for the log.
struct Refusal {
  int status;
  std::string text;
  std::string detail;
};

// What ties a session to a terminal of the daemon on another machine (made by the remote
// module): requests to that daemon, and the end of the tie.
class RemoteLink {
 public:
  virtual ~RemoteLink() = default;
  // Sends a request body to a route of the remote daemon, naming the remote terminal in it: the
  // reply body, or the refusal to answer with.
  virtual std::variant<std::string, Refusal> forward(std::string_view route, std::string body) = 0;
  // Stops what the link runs here (the connection to the remote terminal, the tunnel); once.
  virtual void close() = 0;
};

class TerminalSession : public std::enable_shared_from_this<TerminalSession> {
 public:
  TerminalSession(TerminalMetadata metadata, Prompt prompt, size_t scrollbackLimit = kDefaultScrollback);
  // A session that ends while remote stops its link.
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  const std::string& id() const { return id_; }

  // --- State
  TerminalMetadata metadata() const;
  std::optional<TerminalMetadata> remoteMetadata() const;
  Prompt currentPrompt() const;
  void setPrompt(Prompt prompt);
  void setDir(std::string dir);
  // The line being typed for the execution `execID`. An update for a line already run (one that
  // left the page before its /1/run but arrived after it) is not kept: it would come back to a
  // page that joins as the line being typed.
  void setInput(std::string_view execID, std::string line);
  WindowSize windowSize() const;

  // Compares the execID, records the execution and renews nextExecID as one step, so that of
  // two requests with the same execID exactly one is accepted.
  std::variant<ExecutionPtr, Refusal> acceptLine(const LineRequest& line);
  // The execution as /1/run answers it.
  std::string serializeExecution(const Execution& execution) const;
  std::string cmdStartOf(const Execution& execution) const;

  // --- Programs
  void programStarted(Execution& execution, pid_t pid, int ptmx);
  // Forgets the terminal (closing it) once the program's side is closed.
  void terminalClosed(Execution& execution);
  void programEnded(Execution& execution, std::optional<int> waitStatus);
  // Writes keys to the running program of the current execution.
  std::optional<Refusal> writeInput(const std::string& execID, std::string_view input);
  // Sizes new programs' terminals and the running program's.
  std::optional<Refusal> resize(WindowSize size);
  // Hangs up every running program (as when a terminal closes).
  void hangUp();

  // --- Remote: lines and keys go to the remote terminal while the session has a link.
  void goRemote(TerminalMetadata remote, std::shared_ptr<RemoteLink> link);
  // A remote session's answer from the remote daemon to the body sent on to its route (the
  // link puts in the remote termID); none for a local session.
  std::optional<std::variant<std::string, Refusal>> forwardIfRemote(std::string_view route, std::string body);
  // Makes the session local again when `link` is still its link; false when it was not.
  bool comeHome(const RemoteLink* link);

  // --- Sharing
  ShareAudience share() const;
  void setShare(ShareAudience audience);
  // Whether watchers on other machines may see it (shared by local link).
  bool openToOtherMachines() const;
  // Resets the audience, tells every recipient, closes the watchers on other machines and the
  // cloud relay connection (after the message).
  void stopSharing();
  // The connection to the cloud's share relay (`cloudConn`): it gets every message after the
  // watchers. Setting one closes the one it replaces.
  void setCloudConn(std::shared_ptr<MessageSink> conn);
  bool hasCloudConn() const;
  // Ends sharing through the cloud only (as at log-out): resets the cloud audience, tells the
  // relay and closes its connection. A share by local link stays.
  void stopCloudSharing();
  // Closes the relay connection after what it has queued, and forgets it.
  void endCloudConn();
  // A message of the cloud relay, passed on unchanged to the watchers (never back to the relay).
  void passOn(std::string_view text);

  // --- Snapshot for /1/view: serializedTerminalSession as JSON text.
  std::string serialize() const;

  // --- Recipients
  // A lean recipient gets the lean form of messages that have one (output as pieces only).
  void addRecipient(std::shared_ptr<MessageSink> recipient, bool fromOtherMachine, bool lean = false);
  void removeRecipient(const MessageSink* recipient);
  // Whether anybody (a watcher that is not lean, the cloud relay) gets the whole output again in
  // every update, so that frequent updates would cost the square of the output.
  bool repeatsOutput() const;
  void broadcast(OutgoingPtr message);
  // Broadcasts a message built without the whole output only if, as it goes out, nobody would
  // get the full form; false (nothing sent) otherwise.
  bool broadcastIfAllLean(OutgoingPtr message);
  void broadcast(std::string text) { broadcast(Outgoing::text(std::move(text))); }
  // Closes every recipient after what it has queued.
  void closeRecipients();

  // Since when the session has had no recipient and no running program; none while it has.
  std::optional<Clock::time_point> idleSince() const;

 private:
  struct Recipient {
    std::shared_ptr<MessageSink> sink;
    bool fromOtherMachine;
    bool lean;
  };
  ExecutionPtr runningExecution() const;  // state lock held
  // The watchers, and the cloud connection when asked for.
  std::vector<Recipient> recipientsNow(std::shared_ptr<MessageSink>* cloud = nullptr) const;
  // Whether the cloud relay or any of the recipients takes the full form of messages.
  static bool anyTakesFullForm(const std::vector<Recipient>& recipients, const std::shared_ptr<MessageSink>& cloud);
  // Under the ordering lock.
  void postInOrder(const std::vector<Recipient>& recipients, const std::shared_ptr<MessageSink>& cloud,
                   const OutgoingPtr& message);
  void noteActivity();

  const std::string id_;
  const size_t scrollbackLimit_;

  mutable std::mutex stateMutex_;
  TerminalMetadata metadata_;
  std::vector<ExecutionPtr> execHist_;
  Prompt currentPrompt_;
  std::optional<TerminalMetadata> remoteMeta_;
  std::shared_ptr<RemoteLink> remoteLink_;  // set exactly while remoteMeta_ is
  std::string currentInput_;  // the latest line typed on the host page
  WindowSize windowSize_;
  Clock::time_point lastActive_ = Clock::now();

  std::mutex postMutex_;
  mutable std::mutex sendMutex_;
  std::vector<Recipient> recipients_;
  std::shared_ptr<MessageSink> cloudConn_;  // guarded by sendMutex_
};

using SessionPtr = std::shared_ptr<TerminalSession>;

// `terminals`: termID to session.
class Registry {
 public:
  void insert(SessionPtr session);
  SessionPtr find(const std::string& termID) const;
  // False when it was not there. A removed session's cloud relay connection is closed.
  bool remove(const std::string& termID);
  size_t size() const;
  std::vector<SessionPtr> all() const;
  // Removes the sessions idle since before `now - maxIdle`; returns their ids.
  std::vector<std::string> removeIdle(Clock::time_point now, Clock::duration maxIdle);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SessionPtr> sessions_;
};

}  // namespace murvel::session
