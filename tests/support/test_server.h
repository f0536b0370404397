// SPDX-License-Identifier: MIT
#pragma once
// A loopback HTTPS server inside the test process, with a certificate
// authority and server certificate made at test time. Every request, on any
// path and with any method, goes to the reply function the test sets.

#include <httplib.h>

#include "tests/support/temp_dir.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ost::test {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  int remotePort = 0;  // the same for requests on one connection
};

class TestHttpsServer {
 public:
  using Reply = std::function<void(const httplib::Request&, httplib::Response&)>;

  // On a free loopback port, with certificates made for this server.
  TestHttpsServer();
  // On this build's feedback address (the reference service's loopback
  // port), presenting the reference service's development certificate, which
  // the built companion trusts; the certificates are made when missing. Only
  // for tests that hold the reference service's port.
  static std::unique_ptr<TestHttpsServer> AtFeedbackAddress();
  ~TestHttpsServer();

  // https://127.0.0.1:<port>/feedback
  std::string baseUrl() const;
  // The PEM file of the authority that signed the server's certificate.
  const std::string& caFile() const { return caFile_; }
  // The PEM file of another authority, which the server's certificate does
  // not chain to.
  const std::string& otherCaFile() const { return otherCaFile_; }

  void setReply(Reply reply);
  std::vector<SeenRequest> requests() const;
  size_t requestCount() const;
  // Waits until `count` requests have arrived; false after `timeout`.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;

  // A reply that blocks its request until release() (or the server's end):
  // the client sees no data move.
  Reply holdUntilReleased();
  void release();

  // A reply that never ends: status 200 and the start of a JSON object,
  // then one more byte every `interval`, until the client goes away or the
  // server ends. Data keeps moving, so no idle timeout fires.
  Reply trickle(std::chrono::milliseconds interval);

 private:
  struct Certificates {
    std::string certificate, key;  // PEM files
  };
  TestHttpsServer(const Certificates& certificates, int port);
  void listen(const Certificates& certificates, int port);

  TempDir dir_;
  std::string caFile_, otherCaFile_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Reply reply_;
  std::vector<SeenRequest> requests_;
  bool released_ = false;
  bool stopping_ = false;
};

// {"id": "<id>"} padded with spaces inside the object to exactly `size`
// bytes.
std::string ObjectReplyOfSize(size_t size, const std::string& id = "stored");

}  // namespace ost::test
