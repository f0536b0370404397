// SPDX-License-Identifier: MIT
#include "tests/tools/reference_service/service_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <vector>

// environ lets posix_spawn pass the test's own environment on to the service.
extern char** environ;

namespace ost::test {

// A header absent from the reply reads as an empty string, the same as a header sent empty.
std::string Reply::header(const char* name) const {
  auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

namespace {

using Clock = std::chrono::steady_clock;

// The service on `port` with its standard output on a pipe; its pid and the
// pipe's read end, once it says it is listening.
pid_t SpawnPiped(int port, const TempDir& dir, ScopedFd& output) {
  // Both pipe ends are close-on-exec; only the copy that dup2 puts on standard output reaches the
  // service.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  output = ScopedFd(fds[0]);
  // The parent's write end closes when this returns, so the read end sees end of file once the
  // service exits.
  ScopedFd writeEnd(fds[1]);
  std::vector<std::string> args = {BinaryPath("ostrelle-reference-service"), "--port", std::to_string(port),
                                   "--data", dir.file("data"), "--pki", dir.file("pki")};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to the pipe; standard error stays shared with the test.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // On a failed spawn it returns -1, while output still holds the read end.
  return spawned == 0 ? pid : -1;
}

}  // namespace

// The port is chosen before either mode starts. In file mode, ReferenceService handles the start.
// In pipe mode, the service gets 15 s to print a first line beginning "listening on"; otherwise it
// is killed and pipedPid_ is reset to -1, so running() is false.
RunningService::RunningService(ServiceOutput output) : port_(FreePort()) {
  if (output == ServiceOutput::kFile) {
    service_ = std::make_unique<ReferenceService>(port_, dir_.file("data"), dir_.file("pki"));
    return;
  }
  pipedPid_ = SpawnPiped(port_, dir_, output_);
  if (pipedPid_ <= 0) return;
  auto first = outputLine(std::chrono::seconds(15));
  // rfind at position 0 is a prefix test.
  if (first && first->rfind("listening on", 0) == 0) return;
  kill(pipedPid_, SIGKILL);
  WaitForExit(pipedPid_, std::chrono::seconds(5));
  pipedPid_ = -1;
}

// Only the piped process is stopped here: SIGTERM, up to 10 s to exit, then SIGKILL and up to
// another 5 s.
RunningService::~RunningService() {
  if (pipedPid_ <= 0) return;
  kill(pipedPid_, SIGTERM);
  if (!WaitForExit(pipedPid_, std::chrono::seconds(10))) {
    kill(pipedPid_, SIGKILL);
    WaitForExit(pipedPid_, std::chrono::seconds(5));
  }
}

// Each client verifies the server against caFile(), and one timeout covers connecting, reading and
// writing.
std::unique_ptr<httplib::SSLClient> RunningService::client(std::chrono::seconds timeout) const {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
  client->set_ca_cert_path(caFile().c_str());
  client->enable_server_certificate_verification(true);
  client->set_connection_timeout(timeout);
  client->set_read_timeout(timeout);
  client->set_write_timeout(timeout);
  return client;
}

// Any method other than "POST" is sent as a GET; a failed connection or a timeout yields a Reply
// with status 0.
Reply RunningService::call(const std::string& method, const std::string& path, const std::string& body,
                           std::chrono::seconds timeout) const {
  auto client = this->client(timeout);
  httplib::Result result = method == "POST" ? client->Post(path.c_str(), body, "application/json")
                                            : client->Get(path.c_str());
  if (!result) return {};
  return {result->status, result->body, result->headers};
}

// Lines are handed out from pending_ first, so several lines read at once come back one per call,
// without their '\n'. It returns nothing in file mode, at end of file, or once the deadline
// passes; an unfinished last line is never returned.
std::optional<std::string> RunningService::outputLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!output_.valid() || left.count() <= 0) return std::nullopt;
    pollfd p{output_.get(), POLLIN, 0};
    // A poll that times out or is interrupted loops back, and the deadline check then ends the
    // wait.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    ssize_t n = read(output_.get(), buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// Every failed step returns early and leaves ssl_ empty, so connected() reports false.
RawTlsConnection::RawTlsConnection(int port) {
  // A write to a connection the service has closed fails instead of ending
  // the test.
  signal(SIGPIPE, SIG_IGN);
  fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd_.valid() || connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  // The 10 s socket timeouts bound the blocking connect-time handshake, before the socket turns
  // non-blocking.
  timeval limit{10, 0};
  setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // The tests check the service's limits, not its certificate.
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  Owned<SSL, SSL_free> ssl(SSL_new(ctx_.get()));
  SSL_set_fd(ssl.get(), fd_.get());
  if (SSL_connect(ssl.get()) != 1) return;
  ssl_ = std::move(ssl);
  // Reads from here on wait only as long as the caller says.
  fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
}

RawTlsConnection::~RawTlsConnection() = default;

// A partial write counts as failure; on the non-blocking socket, a full send buffer also makes
// SSL_write fail.
bool RawTlsConnection::write(const std::string& bytes) {
  return ssl_ && SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// Without a handshake it returns an empty string rather than nothing, so a connection never made
// counts as closed. Data is appended and read again at once. A clean close or any error other than
// WANT_READ returns what arrived. A passed deadline returns nothing and drops what was read.
std::optional<std::string> RawTlsConnection::readToClose(std::chrono::milliseconds timeout) {
  if (!ssl_) return std::string();
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // Session tickets and other records without data leave it waiting.
    if (SSL_get_error(ssl_.get(), n) != SSL_ERROR_WANT_READ) return received;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_.get(), POLLIN, 0};
    // The poll result is ignored; the next SSL_read and deadline check decide.
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

// VmHWM is given in kB, e.g. "VmHWM:   2048 kB" gives 2048 × 1024 bytes; stoull skips the spaces
// and stops at " kB". The result is nothing when the status file or the line is missing.
std::optional<size_t> PeakResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return std::nullopt;
}

}  // namespace ost::test
