// The relay of a remote terminal's messages to the local session's watchers. It runs on the
// websocket connection's own thread: every message is passed on unchanged (binary as text),
// text that is not JSON is dropped, a cmdStart is recorded in the local history with the remote
// directory and host, and exitSession (never passed on) brings the session home, as does the
// end of the connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/websocket.h"
#include "run/runner.h"
#include "session/session.h"

namespace murvel::remote {

class RemoteReadLoop : public std::enable_shared_from_this<RemoteReadLoop> {
 public:
  // `host` is the word given to connect; `remoteHost` the name the remote daemon reported.
  RemoteReadLoop(run::RunContext ctx, std::weak_ptr<session::TerminalSession> session, std::string host,
                 std::string remoteHost);

  // Handlers for the websocket to the remote terminal; they hold the loop, not the session.
  net::WebSocketHandlers handlers();

  // Starts relaying once the session is remote through `link`; what came before is relayed now.
  void attach(std::weak_ptr<session::RemoteLink> link);

  void onMessage(std::string_view message, bool binary);
  void onEnd(const net::WebSocketEnd& end);

 private:
  void relay(const std::string& message);  // relayMutex_ held
  // Makes the session local with a finished execution "cmd" that printed `output`.
  void returnHome(const std::string& execID, const std::string& cmd, const std::string& output);

  const run::RunContext ctx_;
  const std::weak_ptr<session::TerminalSession> session_;
  const std::string host_;
  const std::string remoteHost_;

  // Orders the relaying of messages, whichever thread hands them over.
  std::mutex relayMutex_;
  bool attached_ = false;
  bool endedEarly_ = false;
  bool home_ = false;  // this loop brought the session home
  std::vector<std::string> early_;  // arrived before attach; the window is a moment
  std::weak_ptr<session::RemoteLink> link_;
};

}  // namespace murvel::remote
