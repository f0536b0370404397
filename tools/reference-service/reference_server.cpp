// SPDX-License-Identifier: MIT
#include "tools/reference-service/reference_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/owned.h"
#include "tools/reference-service/tls_stream.h"

namespace ost::reference {
namespace {

using Clock = std::chrono::steady_clock;

// Turns the peer address into text. Any family other than IPv4 or IPv6 gives "", so all such peers
// share one per-client count.
std::string ClientAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  return text;
}

}  // namespace

ReferenceServer::ReferenceServer(ServerLimits limits) : limits_(limits) {}

ReferenceServer::~ReferenceServer() {
  if (tls_) SSL_CTX_free(tls_);
}

// Builds a new context and swaps it in only once the chain and key have loaded and matched, so a
// failed call leaves any earlier context in place. It requires TLS 1.2 or later, with compression
// and renegotiation off.
bool ReferenceServer::loadCertificate(const std::string& certificateFile, const std::string& keyFile) {
  Owned<SSL_CTX, SSL_CTX_free> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return false;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1)
    return false;
  if (tls_) SSL_CTX_free(tls_);
  tls_ = ctx.release();
  return true;
}

// Only the two literal loopback strings are accepted; any other host, "localhost" included,
// returns false without a lookup.
bool ReferenceServer::bind(const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (host == "::1") {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  } else if (host == "127.0.0.1") {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    return false;
  }
  ScopedFd fd(socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  // Address reuse only: a second service on the same port must fail to start
  // rather than share the port with the first.
  int yes = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // V6ONLY keeps the ::1 socket to IPv6 alone.
  if (address.ss_family == AF_INET6) setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd.get(), 64) != 0)
    return false;
  // The listener is replaced only after bind and listen have both succeeded.
  listener_ = std::move(fd);
  return true;
}

// operator[] adds a 0 entry for a new client, and a refusal erases it again so refused addresses
// leave nothing in the map. For example, with connections = 128, the 129th connection is refused
// whatever its address.
bool ReferenceServer::admit(int fd, const std::string& client) {
  std::lock_guard lock(mutex_);
  int& fromClient = perClient_[client];
  if (static_cast<int>(open_.size()) >= limits_.connections || fromClient >= limits_.connectionsPerClient) {
    if (fromClient == 0) perClient_.erase(client);
    return false;
  }
  ++fromClient;
  open_.insert(fd);
  return true;
}

// Undoes admit. ended_ is notified after the lock is dropped; serve waits on it until open_ is
// empty.
void ReferenceServer::release(int fd, const std::string& client) {
  {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    if (--perClient_[client] <= 0) perClient_.erase(client);
    close(fd);
  }
  ended_.notify_all();
}

// Each admitted descriptor goes to a detached thread that serves it and then releases it. If that
// thread cannot be started, the descriptor is released at once, so open_ still empties.
void ReferenceServer::serve() {
  while (!stopping_ && listener_.valid() && tls_) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd = accept4(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // stopServing sets stopping_ before shutting the listener, so the accept it wakes leaves the
      // loop here instead of retrying.
      if (stopping_) break;
      // Out of descriptors or a connection gone before it was taken: the
      // listener itself is fine.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    std::string client = ClientAddress(address);
    if (!admit(fd, client)) {
      close(fd);
      continue;
    }
    try {
      std::thread([this, fd, client] {
        serveConnection(fd);
        release(fd, client);
      }).detach();
    } catch (const std::system_error&) {
      release(fd, client);
    }
  }
  // Connections still open when the loop ends are shut down here as well, covering any admitted
  // after stopServing walked open_.
  std::unique_lock lock(mutex_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  // Shut down, each connection ends at its next read or write.
  ended_.wait(lock, [&] { return open_.empty(); });
}

// Any thread may call this; stopping_ is atomic, and open_ is read under the mutex.
void ReferenceServer::stopServing() {
  stopping_ = true;
  // Wakes the accept; the descriptor itself is closed with the server.
  if (listener_.valid()) ::shutdown(listener_.get(), SHUT_RDWR);
  std::lock_guard lock(mutex_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
}

void ReferenceServer::serveConnection(int fd) {
  // Replies go out in several writes; without this each would wait for the
  // client's delayed acknowledgement.
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  // Each connection gets its own SSL object from the shared context.
  Owned<SSL, SSL_free> ssl(SSL_new(tls_));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return;
  TlsStream stream(ssl.release(), fd, limits_.ioTimeout);  // the stream frees it
  // The handshake and the first request's headers share one deadline.
  stream.expectHeaders(Clock::now() + limits_.headerTime);
  if (!stream.handshake()) return;
  // left counts down from requestsPerConnection. The first request needs no waitForRequest because
  // its deadline was set before the handshake. With 100, at most 100 requests are served, and the
  // 100th is answered as the last on the connection.
  for (int left = limits_.requestsPerConnection; left > 0 && !stopping_; --left) {
    if (left < limits_.requestsPerConnection) {
      stream.expectHeaders(Clock::now() + limits_.headerTime);
      if (!stream.waitForRequest(limits_.idleTime)) break;
    }
    // Once the headers are in, the header deadline gives way to the body pace.
    bool goOn = answer(stream, left == 1, [&] { stream.expectBody(limits_.bodyPace); });
    if (!goOn || stream.fellBehind()) break;
  }
  stream.shutdown();
}

// Returns true only when the reply went out, the client did not ask to close, and more requests
// are allowed on this connection.
bool ReferenceServer::answer(httplib::Stream& stream, bool lastOnConnection, const std::function<void()>& headersRead) {
  bool closedByClient = false;
  bool written = process_request(stream, lastOnConnection, closedByClient, [&](httplib::Request&) { headersRead(); });
  return written && !closedByClient && !lastOnConnection;
}

}  // namespace ost::reference
