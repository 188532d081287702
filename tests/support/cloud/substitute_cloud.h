// A substitute for the cloud service: an HTTPS and WSS server on 127.0.0.1 with a certificate of
// a test CA. It records every request and answers as the test scripts it, per path: a status and
// body, after a delay, or by dropping the connection. Websocket upgrades to any path are accepted
// unless the test says otherwise (refused, closed at once, never read); the test reads what they
// receive and sends them text, binary or a close message. It also stands in for the share
// endpoints ("/api/audiences", "/api/share" and the relay websocket "/api/share-conn").
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/test_ca.h"

namespace murvel::testing {

struct CloudRequest {
  std::string method, path, query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& lowerName) const;
};

struct CloudAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection instead of answering
};

// How websocket upgrades are met from now on.
struct RelayBehaviour {
  int refuseStatus = 0;      // non-zero: answer the upgrade with this status instead
  bool closeAtOnce = false;  // accept, then close normally straight away
  bool reading = true;       // false: never read (a relay that has stopped reading)
};

// One accepted websocket as the test sees it.
struct RelayConnection {
  std::chrono::steady_clock::time_point acceptedAt;
  bool closedByClient = false;  // the client's close message arrived
  int closeCode = 0;            // its code
  bool open = true;
};

class SubstituteCloud {
 public:
  explicit SubstituteCloud(const ServerCertificate& certificate);
  ~SubstituteCloud();
  SubstituteCloud(const SubstituteCloud&) = delete;
  SubstituteCloud& operator=(const SubstituteCloud&) = delete;

  unsigned short port() const;
  // "localhost:<port>", as murvelHost.
  std::string hostPort() const;

  // How requests to `path` (without the query) are answered from now on; others get 404.
  void answer(const std::string& path, CloudAnswer answer);
  // New connections are accepted and then left without a word (no TLS handshake).
  void setSilent(bool silent);

  std::vector<CloudRequest> requests() const;
  std::vector<CloudRequest> requestsTo(const std::string& path) const;

  // Websockets: text messages received (in order), connections accepted, and sending to all.
  std::vector<std::string> wsMessages() const;
  bool waitForWsMessages(size_t count, std::chrono::milliseconds limit) const;
  size_t wsConnections() const;
  bool waitForWsConnections(size_t count, std::chrono::milliseconds limit) const;
  void wsSendText(const std::string& text);
  void wsSendBinary(const std::string& data);
  void wsClose();

  void setRelay(RelayBehaviour behaviour);
  // Sensible answers to "/api/audiences" and "/api/share" (the share URL given).
  void answerSharing(const std::string& shareURL);
  std::vector<RelayConnection> relayConnections() const;
  // Waits until every accepted connection has been closed by the client.
  bool waitForClientClose(std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murvel::testing
