// SPDX-License-Identifier: MIT
#pragma once
// The reference service's HTTPS server: httplib's routes and request
// handling behind an accept loop of our own, which bounds what one client
// can hold.
//
// - Each connection is served on a thread of its own, at most
//   `connections` at once and at most `connectionsPerClient` from one
//   address; a connection over either bound is closed at once.
// - The TLS handshake, the request line and the headers must arrive within
//   `headerTime` of the connection (or of the previous reply on it), however
//   slowly the bytes trickle in; past it the connection is closed.
// - A request's body must keep `bodyPace` (body_pace.h): a body that falls
//   behind is cut off with its connection, and the memory share its request
//   holds comes free.
// - No single read or write waits longer than `ioTimeout`, and a connection
//   waits at most `idleTime` for its next request.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/scoped_fd.h"
#include "tools/reference-service/body_pace.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace ost::reference {

struct ServerLimits {
  int connections = 128;
  int connectionsPerClient = 32;
  std::chrono::milliseconds headerTime{10000};
  std::chrono::milliseconds idleTime{1000};
  std::chrono::milliseconds ioTimeout{5000};
  BodyPace bodyPace;
  int requestsPerConnection = 100;
};

class ReferenceServer : public httplib::Server {
 public:
  explicit ReferenceServer(ServerLimits limits = {});
  ~ReferenceServer() override;

  // Loads the server's certificate chain and key (PEM files); false when
  // they do not load or do not match.
  bool loadCertificate(const std::string& certificateFile, const std::string& keyFile);
  // Listens on `host` ("127.0.0.1" or "::1") and `port`; false when it
  // cannot.
  bool bind(const std::string& host, int port);
  // Accepts and serves connections until stopServing(); returns once every
  // connection has ended.
  void serve();
  // Ends serve(): no new connections, and the open ones are shut down. Any
  // thread.
  void stopServing();

  // Reads one request from `stream` and answers it through the routes, as
  // every connection does. `headersRead` runs once the request line and
  // headers are in. False when the connection must close afterwards.
  bool answer(httplib::Stream& stream, bool lastOnConnection, const std::function<void()>& headersRead);

 private:
  void serveConnection(int fd);
  // Counts a new connection from `client`; false when a bound is reached.
  bool admit(int fd, const std::string& client);
  void release(int fd, const std::string& client);

  ServerLimits limits_;
  SSL_CTX* tls_ = nullptr;
  ScopedFd listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  std::set<int> open_;
  std::map<std::string, int> perClient_;
};

}  // namespace ost::reference
