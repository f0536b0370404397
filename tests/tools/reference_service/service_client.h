// SPDX-License-Identifier: MIT
#pragma once
// The reference service as a real process on a free loopback port, with
// data and certificates in a fresh folder, and the clients the tests talk to
// it with: whole requests, and raw TLS connections that send at their own
// pace.

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/owned.h"
#include "tests/support/temp_dir.h"
#include "tests/support/real_processes.h"

namespace ost::test {

struct Reply {
  int status = 0;  // 0: no reply arrived
  std::string body;
  httplib::Headers headers;
  std::string header(const char* name) const;
};

// Where the service's standard output goes: a file beside its data, or a
// pipe the test reads when it likes (or never).
enum class ServiceOutput { kFile, kPipe };

class RunningService {
 public:
  explicit RunningService(ServiceOutput output = ServiceOutput::kFile);
  ~RunningService();
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;
  bool running() const { return pid() > 0; }
  pid_t pid() const { return service_ ? service_->pid() : pipedPid_; }
  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  std::string caFile() const { return dir_.file("pki/dev-ca.pem"); }
  // One request on a connection of its own; waits at most `timeout` for
  // the reply.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  // A client that trusts the service and keeps its connection between
  // requests.
  std::unique_ptr<httplib::SSLClient> client(std::chrono::seconds timeout) const;
  // With ServiceOutput::kPipe: the next line of its standard output after
  // "listening on…", or nothing when none came within `timeout`.
  std::optional<std::string> outputLine(std::chrono::milliseconds timeout);

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<ReferenceService> service_;
  pid_t pipedPid_ = -1;
  ScopedFd output_;
  std::string pending_;  // output read past the last line taken
};

// A TLS connection to 127.0.0.1:`port` that writes what it is told when it
// is told, and reads with a timeout.
class RawTlsConnection {
 public:
  explicit RawTlsConnection(int port);
  ~RawTlsConnection();
  RawTlsConnection(const RawTlsConnection&) = delete;
  RawTlsConnection& operator=(const RawTlsConnection&) = delete;
  // Whether the TLS handshake completed.
  bool connected() const { return ssl_ != nullptr; }
  // False once the service has closed the connection or a write failed.
  bool write(const std::string& bytes);
  // Reads until the service closes the connection; what arrived, or nothing
  // when it was still open after `timeout`.
  std::optional<std::string> readToClose(std::chrono::milliseconds timeout);

 private:
  // Freed in reverse: the connection, its context, then the socket.
  ScopedFd fd_;
  Owned<SSL_CTX, SSL_CTX_free> ctx_;
  Owned<SSL, SSL_free> ssl_;
};

// The most memory the process has held resident (VmHWM), in bytes.
std::optional<size_t> PeakResidentBytes(pid_t pid);

}  // namespace ost::test
