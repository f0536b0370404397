// SPDX-License-Identifier: MIT
#include "tools/reference-service/tls_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>

namespace ost::reference {
namespace {

// An address of another family leaves `port` as it was and `ip` empty.
void AddressOf(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

TlsStream::TlsStream(SSL* ssl, int fd, std::chrono::milliseconds ioTimeout)
    : ssl_(ssl), fd_(fd), ioTimeout_(ioTimeout) {
  // Partial writes let SSL_write return after some bytes; the moving buffer mode lets a retried
  // write pass the same data from a different address.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

void TlsStream::expectHeaders(Clock::time_point deadline) {
  deadline_ = deadline;
  body_.reset();
}

void TlsStream::expectBody(const BodyPace& pace) {
  deadline_.reset();
  // `start` stays empty until the first read, so the pace does not run while the request waits.
  body_ = BodyRead{pace, std::nullopt, 0};
}

std::optional<TlsStream::Clock::time_point> TlsStream::readDeadline() const {
  // Header mode gives the header deadline, which may be none; body mode before the first read
  // gives no deadline.
  if (!body_) return deadline_;
  if (!body_->start) return std::nullopt;
  return BodyDeadline(*body_->start, body_->pace, body_->received);
}

bool TlsStream::waitFor(short events, std::chrono::milliseconds limit) const {
  // Writes only see the header deadline; in body mode that is reset, so writes are bounded by the
  // limit alone.
  auto deadline = (events & POLLIN) ? readDeadline() : deadline_;
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    limit = std::min(limit, left);
  }
  // A deadline already passed makes `left` zero or negative, failing at once without polling.
  if (limit.count() <= 0) return false;
  pollfd p{fd_, events, 0};
  int ready;
  // An interrupted poll is started again with the same full limit.
  do ready = poll(&p, 1, static_cast<int>(limit.count()));
  while (ready < 0 && errno == EINTR);
  return ready > 0;
}

template <typename Op>
int TlsStream::retry(Op op) {
  for (;;) {
    // Clearing the error queue first makes SSL_get_error describe this call alone.
    ERR_clear_error();
    int result = op();
    if (result > 0) return result;
    int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ && waitFor(POLLIN, ioTimeout_)) continue;
    if (error == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT, ioTimeout_)) continue;
    // A clean TLS close reads as 0; a timed-out wait or any other error reads as -1.
    return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
}

bool TlsStream::handshake() { return retry([&] { return SSL_accept(ssl_); }) == 1; }

bool TlsStream::waitForRequest(std::chrono::milliseconds wait) {
  // Bytes already decrypted inside the SSL object do not show on the socket, so poll alone could
  // miss them.
  return SSL_pending(ssl_) > 0 || waitFor(POLLIN, wait);
}

void TlsStream::shutdown() {
  ERR_clear_error();
  SSL_shutdown(ssl_);
}

bool TlsStream::is_readable() const { return SSL_pending(ssl_) > 0 || waitFor(POLLIN, ioTimeout_); }

bool TlsStream::is_writable() const { return waitFor(POLLOUT, ioTimeout_); }

ssize_t TlsStream::read(char* ptr, size_t size) {
  if (body_ && !body_->start) body_->start = Clock::now();
  // SSL_read takes an int, so larger requests are clamped to INT_MAX.
  int n = static_cast<int>(std::min<size_t>(size, INT_MAX));
  int result = retry([&] { return SSL_read(ssl_, ptr, n); });
  if (result > 0 && body_) body_->received += static_cast<size_t>(result);
  // A read that failed at the body's deadline ends the connection: what
  // the client sends after it is the rest of a body, not a request.
  if (result < 0 && body_ && Clock::now() >= *readDeadline()) fellBehind_ = true;
  return result;
}

ssize_t TlsStream::write(const char* ptr, size_t size) {
  int n = static_cast<int>(std::min<size_t>(size, INT_MAX));
  return retry([&] { return SSL_write(ssl_, ptr, n); });
}

void TlsStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // When getpeername fails, `ip` and `port` keep whatever the caller had in them.
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressOf(address, ip, port);
}

void TlsStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressOf(address, ip, port);
}

}  // namespace ost::reference
