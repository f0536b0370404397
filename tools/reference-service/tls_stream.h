#pragma once
// One accepted TLS connection as the stream httplib reads requests from and
// writes replies to. The socket is non-blocking: every wait is a poll with a
// bound, so that no read or write waits longer than the I/O timeout, and no
// read waits past the deadline set for the request's headers.

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <string>

namespace ost::reference {

class TlsStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes `ssl`, which is set up on `fd`; `fd` stays the caller's.
  TlsStream(SSL* ssl, int fd, std::chrono::milliseconds ioTimeout);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Reads (and the handshake) fail once `deadline` has passed, until the
  // deadline is cleared.
  void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }
  void clearDeadline() { deadline_.reset(); }

  // The server's side of the TLS handshake; false when it failed or did not
  // end in time.
  bool handshake();
  // Whether request bytes arrive within `wait` (and before the deadline).
  bool waitForRequest(std::chrono::milliseconds wait);
  // Sends the TLS closure alert without waiting for the peer's.
  void shutdown();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  // Polls for `events` for at most the I/O timeout (or up to the deadline).
  bool waitFor(short events, std::chrono::milliseconds limit) const;
  // Retries `op` through the waits TLS asks for; its last result.
  template <typename Op>
  int retry(Op op);

  SSL* ssl_;
  int fd_;
  std::chrono::milliseconds ioTimeout_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace ost::reference
