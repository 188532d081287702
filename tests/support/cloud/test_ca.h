// A certificate authority made for one test run by the `openssl` command, and server
// certificates it signs, so that TLS clients can be tested against a trust store of our own.
#pragma once

#include <string>

namespace murvel::testing {

struct ServerCertificate {
  std::string certFile;  // PEM chain: the server's certificate
  std::string keyFile;
};

class TestCA {
 public:
  // Makes a new authority in a temp dir named after `name`.
  explicit TestCA(const std::string& name = "murvel test CA");
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& caFile() const { return caFile_; }
  // A certificate for "localhost" and 127.0.0.1 unless other names are given
  // (subjectAltName syntax, e.g. "DNS:other.test").
  ServerCertificate issue(const std::string& altNames = "DNS:localhost,IP:127.0.0.1");

 private:
  std::string dir_;
  std::string caFile_, caKey_;
  int issued_ = 0;
};

}  // namespace murvel::testing
