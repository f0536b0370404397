// SPDX-License-Identifier: MIT
#pragma once
// One accepted TLS connection as the stream httplib reads requests from and
// writes replies to. The socket is non-blocking: every wait is a poll with a
// bound, so that no read or write waits longer than the I/O timeout, no
// read waits past the deadline set for the request's headers, and no read of
// a body goes on once the body has fallen behind its pace.

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <string>

#include "tools/reference-service/body_pace.h"

namespace ost::reference {

class TlsStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes `ssl`, which is set up on `fd`; `fd` stays the caller's.
  TlsStream(SSL* ssl, int fd, std::chrono::milliseconds ioTimeout);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Reads (and the handshake) fail once `deadline` has passed: what the
  // headers of the next request must keep to. Ends a body's pace.
  void expectHeaders(Clock::time_point deadline);
  // From the next read on, reads fail once the bytes read fall behind
  // `pace`: what a request's body must keep to. The pace starts with the
  // first read, not here, so that a request waiting for its memory share
  // before it reads its body does not fall behind. Ends the headers'
  // deadline.
  void expectBody(const BodyPace& pace);
  // Whether a read failed because the body fell behind its pace.
  bool fellBehind() const { return fellBehind_; }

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
  // Polls for `events` for at most `limit`, and no longer than the deadline
  // (or, for reads, the body's pace) allows.
  bool waitFor(short events, std::chrono::milliseconds limit) const;
  // The moment reads must stop: the headers' deadline, or when the body
  // falls behind its pace.
  std::optional<Clock::time_point> readDeadline() const;
  // Retries `op` through the waits TLS asks for; its last result.
  template <typename Op>
  int retry(Op op);

  SSL* ssl_;
  int fd_;
  std::chrono::milliseconds ioTimeout_;
  std::optional<Clock::time_point> deadline_;
  struct BodyRead {
    BodyPace pace;
    std::optional<Clock::time_point> start;  // the first read's
    size_t received = 0;
  };
  std::optional<BodyRead> body_;
  bool fellBehind_ = false;
};

}  // namespace ost::reference
