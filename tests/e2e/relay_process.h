// The built murvel-relay for one test: its own data directory, a certificate of the test CA
// for localhost, serving TLS on 127.0.0.1:kRelayPort; stopped with SIGTERM when the object dies.
// Also small HTTPS and WSS helpers that trust only the test CA.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/test_ca.h"
#include "net/client.h"
#include "net/websocket.h"

namespace murvel::e2e {

inline constexpr unsigned short kRelayPort = 8443;

testing::TestCA& relayCA();

struct RelayOptions {
  std::string extraConfig;  // appended to the configuration file
};

class RelayProcess {
 public:
  explicit RelayProcess(RelayOptions options = {});
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // "localhost:8443", as a daemon's murvelHost.
  std::string hostPort() const;
  std::string url(const std::string& path) const { return "https://" + hostPort() + path; }
  pid_t pid() const { return pid_; }
  const std::string& dataDir() const { return dataDir_; }
  std::string logText() const;
  // Sends SIGTERM and waits; the exit status, or -1 when it did not end in time.
  int terminate();

 private:
  std::string root_, dataDir_;
  pid_t pid_ = -1;
};

// One HTTPS request to the relay (trusting the test CA); status 0 when it failed.
net::HttpResponse relayRequest(const std::string& method, const std::string& url, const std::string& body = "",
                               const std::string& token = "");

// A websocket client collecting the text messages it receives.
class WssClient {
 public:
  // Connects; connected() tells whether the handshake worked and error() why not.
  WssClient(const std::string& url, const std::string& token = "");
  ~WssClient();
  bool connected() const { return conn_ != nullptr; }
  const std::string& error() const { return error_; }
  bool send(const std::string& text);
  void close();
  std::vector<std::string> texts() const;
  // Waits for a message satisfying pred; its JSON, or null on timeout.
  nlohmann::json waitFor(const std::function<bool(const nlohmann::json&)>& pred, int timeoutMs = 10000) const;
  bool waitForEnd(int timeoutMs) const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::vector<std::string> texts;
    bool ended = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<net::WebSocketClient> conn_;
  std::string error_;
};

}  // namespace murvel::e2e
