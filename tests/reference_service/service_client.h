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

#include "tests/support/temp_dir.h"
#include "tests/upload/real_processes.h"

namespace ost::test {

struct Reply {
  int status = 0;  // 0: no reply arrived
  std::string body;
  httplib::Headers headers;
  std::string header(const char* name) const;
};

class RunningService {
 public:
  RunningService();
  bool running() const { return service_->running(); }
  pid_t pid() const { return service_->pid(); }
  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  std::string caFile() const { return dir_.file("pki/dev-ca.pem"); }
  // One request on a connection of its own; waits at most `timeout` for
  // the reply.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             std::chrono::seconds timeout = std::chrono::seconds(60)) const;

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<ReferenceService> service_;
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
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// The most memory the process has held resident (VmHWM), in bytes.
std::optional<size_t> PeakResidentBytes(pid_t pid);

}  // namespace ost::test
