/*
 * Starts the reference service on a port from FreePort, with its data and pki folders inside a
 * fresh temporary folder. call sends one whole HTTPS request, verified against that folder's CA
 * file, and waits at most its timeout. RawTlsConnection instead opens a bare loopback TLS socket
 * whose writes and reads the test paces itself. PeakResidentBytes reads a process's VmHWM from
 * /proc.
 */
#include "tests/reference_service/service_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace ost::test {

std::string Reply::header(const char* name) const {
  auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

// dir_ is declared before port_ and service_, so it is built first and the constructor can pass
// the service paths inside it.
RunningService::RunningService() : port_(FreePort()) {
  service_ = std::make_unique<ReferenceService>(port_, dir_.file("data"), dir_.file("pki"));
}

Reply RunningService::call(const std::string& method, const std::string& path, const std::string& body,
                           std::chrono::seconds timeout) const {
  httplib::SSLClient client("127.0.0.1", port_);
  client.set_ca_cert_path(caFile().c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  httplib::Result result = method == "POST" ? client.Post(path.c_str(), body, "application/json")
                                            : client.Get(path.c_str());
  // A connection failure, timeout or TLS error yields a default Reply, whose status 0 means no
  // reply arrived.
  if (!result) return {};
  return {result->status, result->body, result->headers};
}

RawTlsConnection::RawTlsConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a socket or connect failure, ssl_ stays null, so connected() is false and write returns
  // false.
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  // Ten-second send and receive timeouts bound the blocking SSL_connect and SSL_write calls.
  timeval limit{10, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // The tests check the service's limits, not its certificate.
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd_);
  // ssl_ is set only after a completed handshake. A failed SSL is freed here, so the destructor
  // frees only ctx_ and closes the socket.
  if (SSL_connect(ssl) == 1) ssl_ = ssl;
  else SSL_free(ssl);
}

RawTlsConnection::~RawTlsConnection() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) close(fd_);
}

bool RawTlsConnection::write(const std::string& bytes) {
  return ssl_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

std::optional<std::string> RawTlsConnection::readToClose(std::chrono::milliseconds timeout) {
  // Without a handshake this returns an empty string, not nullopt.
  if (!ssl_) return std::string();
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    // SSL_pending counts already-decrypted bytes that poll on the socket cannot see, so poll only
    // when none are buffered. A poll timeout loops back to the deadline check, which then returns
    // nullopt.
    if (SSL_pending(ssl_) == 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    }
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    // A zero or negative read is taken as the close, and everything received so far is returned.
    if (n <= 0) return received;
    received.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<size_t> PeakResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return std::nullopt;
}

}  // namespace ost::test
