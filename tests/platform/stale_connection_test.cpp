// SPDX-License-Identifier: MIT
// A kept-alive connection that the server drops just as the next request
// goes out: the request is sent again on a fresh connection instead of
// failing. Servers close idle connections on their own schedule (seconds),
// so the first send after a pause can meet one being closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/http_session.h"
#include "platform/owned.h"
#include "platform/scoped_fd.h"
#include "tests/support/temp_dir.h"
#include "tools/reference-service/dev_pki.h"

namespace ost {
namespace {

using namespace std::chrono_literals;
using ScopedSslContext = Owned<SSL_CTX, SSL_CTX_free>;
using ScopedSsl = Owned<SSL, SSL_free>;

// One TLS connection's requests, read by hand: the headers, then the body
// the Content-Length announces.
struct RawRequest {
  std::string head;
  size_t bodyBytes = 0;
};

std::optional<std::string> ReadHead(SSL* ssl) {
  std::string head;
  char c;
  while (head.size() < 65536) {
    if (SSL_read(ssl, &c, 1) != 1) return std::nullopt;
    head.push_back(c);
    if (head.ends_with("\r\n\r\n")) return head;
  }
  return std::nullopt;
}

size_t ContentLength(const std::string& head) {
  auto at = head.find("Content-Length: ");
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
}

std::optional<RawRequest> ReadRequest(SSL* ssl) {
  auto head = ReadHead(ssl);
  if (!head) return std::nullopt;
  RawRequest request{*head, 0};
  size_t left = ContentLength(*head);
  char buffer[16384];
  while (left > 0) {
    int n = SSL_read(ssl, buffer, static_cast<int>(std::min(left, sizeof buffer)));
    if (n <= 0) return std::nullopt;
    left -= static_cast<size_t>(n);
    request.bodyBytes += static_cast<size_t>(n);
  }
  return request;
}

void Reply(SSL* ssl, const std::string& body) {
  std::string reply = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
  SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
}

// Drops connections as a server does that closes an idle kept-alive
// connection just as the next request arrives: it reads the head and the
// start of that request's body and resets the connection while the client
// is still sending. A served request's reply names the body bytes read.
class DroppingServer {
 public:
  enum class Mode {
    // A new connection serves its first request and drops the second; the
    // connection that follows a drop (the client's retry) serves everything.
    DropSecondRequests,
    // As above, but the connections that follow a drop drop their first
    // request too.
    DropEverythingAfterTheFirst,
  };
  explicit DroppingServer(Mode mode) : mode_(mode) {
    auto authority = devpki::MakeAuthority("test authority", 2);
    auto server = authority ? devpki::MakeServerCertificate(*authority, 2) : std::nullopt;
    if (!server) throw std::runtime_error("cannot make certificates");
    caFile_ = dir_.write("ca.pem", authority->certificate);
    context_.reset(SSL_CTX_new(TLS_server_method()));
    if (!context_ || SSL_CTX_use_certificate_chain_file(context_.get(), dir_.write("cert.pem", server->certificate).c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), dir_.write("key.pem", server->key).c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("cannot load certificates");
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_.get(), 8) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DroppingServer() {
    stopping_ = true;
    shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/feedback/api/feedback"; }
  const std::string& caFile() const { return caFile_; }
  int connections() const { return connections_.load(); }

 private:
  static void DropDuringRequest(SSL* ssl, int fd) {
    ReadHead(ssl);
    char buffer[16384];
    for (size_t read = 0; read < (1u << 20);) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      read += static_cast<size_t>(n);
    }
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }

  void serve() {
    bool afterDrop = false;
    while (!stopping_) {
      ScopedFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.valid()) return;
      ++connections_;
      ScopedSsl ssl(SSL_new(context_.get()));
      SSL_set_fd(ssl.get(), connection.get());
      if (SSL_accept(ssl.get()) != 1) continue;
      if (afterDrop && mode_ == Mode::DropEverythingAfterTheFirst) {
        DropDuringRequest(ssl.get(), connection.get());
        continue;
      }
      if (!afterDrop) {
        if (!ReadRequest(ssl.get())) continue;
        Reply(ssl.get(), "{}");
        DropDuringRequest(ssl.get(), connection.get());
        afterDrop = true;
        continue;
      }
      while (auto request = ReadRequest(ssl.get()))
        Reply(ssl.get(), "{\"read\":" + std::to_string(request->bodyBytes) + "}");
      afterDrop = false;
    }
  }

  const Mode mode_;
  test::TempDir dir_;
  std::string caFile_;
  ScopedSslContext context_;
  ScopedFd listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

HttpResponse Post(HttpSession& session, const std::string& url, std::string body) {
  std::promise<HttpResponse> done;
  auto reply = done.get_future();
  session.start(HttpRequest{url, "POST", {{"Content-Type", "application/json"}}, std::move(body)}, 1000,
                [&done](HttpResponse response) { done.set_value(std::move(response)); });
  if (reply.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    return {};
  }
  return reply.get();
}

// Large enough that the client is still sending when the reset arrives.
const std::string kLargeBody(8 << 20, 'x');

// The reset meets the request at different points of its sending from one
// round to the next; every round must get through.
TEST(StaleConnectionTest, ARequestOnAConnectionDroppedAsItGoesOutIsSentAgainOnAFreshOne) {
  DroppingServer server(DroppingServer::Mode::DropSecondRequests);
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    HttpSession session({server.caFile(), 25s});
    HttpResponse first = Post(session, server.url(), "{}");
    ASSERT_EQ(first.error, HttpError::None) << "round " << round;
    ASSERT_EQ(first.status, 201);
    HttpResponse second = Post(session, server.url(), kLargeBody);
    EXPECT_EQ(second.error, HttpError::None) << "round " << round;
    EXPECT_EQ(second.status, 201) << "round " << round;
    EXPECT_EQ(second.body, "{\"read\":" + std::to_string(kLargeBody.size()) + "}") << "round " << round;
  }
  EXPECT_EQ(server.connections(), 2 * kRounds);
}

// A request is sent again once at most: a server that drops it every time
// gets two tries, and the sender hears of the failure.
TEST(StaleConnectionTest, ARequestIsSentAgainOnceAtMost) {
  DroppingServer server(DroppingServer::Mode::DropEverythingAfterTheFirst);
  HttpSession session({server.caFile(), 25s});
  ASSERT_EQ(Post(session, server.url(), "{}").status, 201);
  HttpResponse dropped = Post(session, server.url(), kLargeBody);
  EXPECT_EQ(dropped.error, HttpError::Transport);
  EXPECT_EQ(dropped.status, 0);
  EXPECT_LE(server.connections(), 2);
}

}  // namespace
}  // namespace ost
