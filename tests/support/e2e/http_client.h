// A small HTTP and websocket client for talking to the daemon on 127.0.0.1:6624.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murvel::e2e {

struct HttpResult {
  int status = 0;  // 0 when the request failed
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  nlohmann::json json() const;
};

// One request on a fresh connection to host:6624; the Host header is host:6624 unless given.
// A source address such as "127.0.0.2" makes the request come from another sender.
HttpResult request(const std::string& method, const std::string& target, const std::string& body = "",
                   const std::map<std::string, std::string>& headers = {}, const std::string& host = "127.0.0.1",
                   const std::string& sourceAddress = "");

// A connection that stays open between requests, as a browser keeps it.
class KeepAliveClient {
 public:
  KeepAliveClient();
  ~KeepAliveClient();
  HttpResult post(const std::string& target, const std::string& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

inline HttpResult post(const std::string& target, const std::string& body = "") {
  return request("POST", target, body);
}
inline HttpResult postJSON(const std::string& target, const nlohmann::json& body) {
  return request("POST", target, body.dump());
}

// A websocket watcher of one terminal; a thread collects every message it receives.
class Watcher {
 public:
  // Connects to /1/connect?termID=<termID> (which may carry more of the query, as in "ID&lean=1");
  // connected() tells whether the upgrade worked.
  explicit Watcher(const std::string& termID, const std::map<std::string, std::string>& headers = {},
                   const std::string& sourceAddress = "");

  // Keeps only "type", "execID" and "nextExecID" of each message (read from its ends) and drops
  // its text, so that a benchmark measures the daemon rather than this client.
  void keepOnlyHeaders() { headersOnly_ = true; }
  ~Watcher();

  bool connected() const { return connected_; }
  std::string error() const { return error_; }
  // Drops the connection, as a closed page does.
  void close();

  // Waits for the first message (from index `from` on) that satisfies pred.
  nlohmann::json waitFor(const std::function<bool(const nlohmann::json&)>& pred, int timeoutMs = 10000,
                         size_t from = 0);
  nlohmann::json waitForType(const std::string& type, const std::string& execID = "", int timeoutMs = 10000);
  std::vector<nlohmann::json> messages() const;
  // The messages as received, for checks on the text itself (member order, escaping).
  std::vector<std::string> texts() const;
  // When each message arrived.
  std::vector<std::chrono::steady_clock::time_point> arrivals() const;
  size_t count() const;
  // Total bytes of the text messages received.
  size_t bytesReceived() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool connected_ = false;
  bool headersOnly_ = false;
  std::string error_;
};

}  // namespace murvel::e2e
