// The live shares: each holds its terminal's state, the daemon's connection that feeds it and
// the viewers' connections. Every message from the daemon is applied to the state and posted
// to each viewer's own bounded queue, so a slow viewer is dropped, never waited for.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/sink.h"
#include "reply.h"
#include "store.h"
#include "terminal_state.h"

namespace murvel::relay {

class Share;

class Shares {
 public:
  Shares(Store& store, std::string publicURL);
  ~Shares();

  // /api/share: registers the user's terminal from its serialized session.
  ApiReply registerShare(const User& user, std::string_view body);

  // The live share a daemon connection of `user` may feed, or the refusal.
  std::shared_ptr<Share> feedable(const User& user, const std::string& termID, ApiReply& refused);
  // The connection is now the one that feeds the share; its text messages go to fromDaemon.
  void attachFeed(const std::shared_ptr<Share>& share, const std::shared_ptr<MessageSink>& feed);
  void fromDaemon(const std::shared_ptr<Share>& share, const MessageSink* feed, const std::string& text);

  // The /1/view answer for a live share; none when unknown or ended.
  std::optional<std::string> snapshot(const std::string& shareID);
  // Adds a viewer's connection; false when the share is unknown or ended.
  bool addViewer(const std::string& shareID, const std::shared_ptr<MessageSink>& viewer);
  bool isLive(const std::string& shareID);

  // Closes every connection, for shutting down.
  void closeAll();

  size_t viewerCount(const std::string& shareID);

 private:
  std::shared_ptr<Share> live(const std::string& shareID);
  void stop(Share& share);

  Store& store_;
  const std::string publicURL_;
  std::mutex mutex_;  // the maps; never held while a share's own lock is taken
  std::map<std::string, std::shared_ptr<Share>> byID_;
};

}  // namespace murvel::relay
