#include "session/session.h"

#include <future>

#include <algorithm>

#include "session/messages.h"

namespace murvel::session {

TerminalSession::TerminalSession(TerminalMetadata md) : metadata(std::move(md)), id_(metadata.id) {}

MaybeError TerminalSession::broadcast(std::string_view text) {
  std::string_view parts[] = {text};
  return broadcastParts(parts);
}

// Every recipient's send starts before the first is waited for, so a slow watcher does not
// hold up the others' copy. A watcher whose send fails is dropped.
MaybeError TerminalSession::broadcastParts(std::span<const std::string_view> parts) {
  std::lock_guard lock(sendMutex_);
  // Watchers known to have gone are dropped without an error.
  std::erase_if(connections_, [](const auto& sink) { return !sink->isOpen(); });
  std::vector<std::future<MaybeError>> sends;
  sends.reserve(connections_.size() + 1);
  for (const auto& sink : connections_) sends.push_back(sink->startSend(parts));
  if (cloudConn_) sends.push_back(cloudConn_->startSend(parts));
  MaybeError firstError;
  std::vector<std::shared_ptr<MessageSink>> kept;
  for (size_t i = 0; i < sends.size(); ++i) {
    MaybeError err = sends[i].get();
    if (err && !firstError) firstError = err;
    if (i < connections_.size() && !err && connections_[i]->isOpen()) kept.push_back(connections_[i]);
  }
  connections_ = std::move(kept);
  return firstError;
}

void TerminalSession::addWatcher(std::shared_ptr<MessageSink> watcher) {
  std::lock_guard lock(sendMutex_);
  connections_.push_back(std::move(watcher));
}

void TerminalSession::setCloudConnection(std::shared_ptr<MessageSink> cloud) {
  std::lock_guard lock(sendMutex_);
  cloudConn_ = std::move(cloud);
}

std::string TerminalSession::serialize() const {
  std::lock_guard lock(stateMutex);
  return serializedTerminalSession(*this);
}

void Registry::insert(std::shared_ptr<TerminalSession> session) {
  std::lock_guard lock(mutex_);
  sessions_[session->id()] = std::move(session);
}

std::shared_ptr<TerminalSession> Registry::find(const std::string& termID) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(termID);
  return it == sessions_.end() ? nullptr : it->second;
}

bool Registry::remove(const std::string& termID) {
  std::lock_guard lock(mutex_);
  return sessions_.erase(termID) > 0;
}

size_t Registry::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace murvel::session
