// What the request handlers work with: the daemon's process-wide state, made at start-up.
#pragma once

#include "config/configuration.h"
#include "http/message.h"
#include "run/runner.h"
#include "session/session.h"
#include "store/history.h"
#include "store/labels.h"

namespace murvel::assets {
class AssetTree;
}
namespace murvel::cloud {
class Account;
class Sharing;
struct Reply;
}

namespace murvel::routes {

struct Daemon {
  config::Configuration& config;
  session::Registry& terminals;
  store::CommandHistory& commandHistory;
  store::CommandLabels& commandLabels;
  const assets::AssetTree& appAssets;
  cloud::Account& account;
  cloud::Sharing& sharing;

  run::RunContext runContext() const;
};

// A session that a sender may watch: any session for this machine, a session shared by local
// link for others. Null when unknown or not open to the sender.
std::shared_ptr<session::TerminalSession> watchableSession(const Daemon& d, const http::Request& req,
                                                           const std::string& termID);

// The 403 reply of control routes to senders on other machines.
http::Response refuseRemote(const http::Request& req, std::string_view action);

}  // namespace murvel::routes
