// A substitute for the cloud service: an HTTPS and WSS server on 127.0.0.1 with a certificate of
// a test CA. It records every request and answers as the test scripts it, per path: a status and
// body, after a delay, or by dropping the connection. Websocket upgrades to any path are accepted;
// the test reads what they receive and sends them text or a close message.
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murvel::testing
