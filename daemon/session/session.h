// A terminal session and the registry of sessions.
//
// Locks: the registry lock is held for one lookup, insertion or removal. A session's state
// lock guards its fields and its executions' buffers, for one change or reading at a time,
// and is released before anything is sent. Its send lock guards the watcher list and is held
// for a whole broadcast, so every watcher receives whole messages in one order. No lock is
// held while waiting for a program or a peer, and the state lock is never taken under the
// send lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/sink.h"
#include "session/model.h"

namespace murvel::session {

class TerminalSession {
 public:
  explicit TerminalSession(TerminalMetadata metadata);

  // State, guarded by stateMutex.
  mutable std::mutex stateMutex;
  TerminalMetadata metadata;
  std::vector<std::shared_ptr<Execution>> execHist;
  Prompt currentPrompt;
  std::optional<TerminalMetadata> remoteMeta;
  std::string currentInput;  // the latest line typed on the host page

  const std::string& id() const { return id_; }

  // Sends the text to every watcher, then to the cloud relay. A watcher whose send fails is
  // dropped and the others still receive the message; the first failure is returned.
  MaybeError broadcast(std::string_view text);
  // The same for a message handed over in parts.
  MaybeError broadcastParts(std::span<const std::string_view> parts);
  void addWatcher(std::shared_ptr<MessageSink> watcher);
  void setCloudConnection(std::shared_ptr<MessageSink> cloud);

  // serializedTerminalSession as JSON text.
  std::string serialize() const;

 private:
  const std::string id_;
  mutable std::mutex sendMutex_;
  std::vector<std::shared_ptr<MessageSink>> connections_;
  std::shared_ptr<MessageSink> cloudConn_;
};

// `terminals`: termID to session.
class Registry {
 public:
  void insert(std::shared_ptr<TerminalSession> session);
  std::shared_ptr<TerminalSession> find(const std::string& termID) const;
  // False when it was not there.
  bool remove(const std::string& termID);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TerminalSession>> sessions_;
};

}  // namespace murvel::session
