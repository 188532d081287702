#include "session/session.h"

#include <algorithm>

#include "session/messages.h"

namespace murvel::session {

TerminalSession::TerminalSession(TerminalMetadata md) : metadata(std::move(md)), id_(metadata.id) {}

MaybeError TerminalSession::broadcast(std::string_view text) {
  std::lock_guard lock(sendMutex_);
  MaybeError firstError;
  auto failed = [&](const std::shared_ptr<MessageSink>& sink) {
    if (!sink->isOpen()) return true;
    MaybeError err = sink->send(text);
    if (err && !firstError) firstError = err;
    return err.has_value();
  };
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(), failed), connections_.end());
  if (cloudConn_) {
    if (auto err = cloudConn_->send(text); err && !firstError) firstError = err;
  }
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

size_t TerminalSession::watcherCount() const {
  std::lock_guard lock(sendMutex_);
  return connections_.size();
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
