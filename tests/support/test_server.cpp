// SPDX-License-Identifier: MIT
#include "tests/support/test_server.h"

#include <chrono>
#include <thread>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "tools/reference-service/dev_pki.h"
#include "tools/reference-service/pki_files.h"

namespace ost::test {

TestHttpsServer::TestHttpsServer() {
  auto authority = devpki::MakeAuthority("test authority", 2);
  // A second authority that signs nothing: it only gives tests a CA that the server certificate
  // does not chain to.
  auto other = devpki::MakeAuthority("test authority", 2);
  // The server certificate is made only when the first authority was; any failure among the three
  // throws below.
  auto server = authority ? devpki::MakeServerCertificate(*authority, 2) : std::nullopt;
  if (!authority || !other || !server) throw std::runtime_error("cannot make certificates");
  caFile_ = dir_.file("ca.pem");
  otherCaFile_ = dir_.file("other-ca.pem");
  AtomicWriteFile(caFile_, authority->certificate);
  AtomicWriteFile(otherCaFile_, other->certificate);
  AtomicWriteFile(dir_.file("server.pem"), server->certificate);
  // Only the key is written with mode 0600.
  AtomicWriteFile(dir_.file("server-key.pem"), server->key, 0600);
  // Port 0 asks listen() for any free loopback port.
  listen({dir_.file("server.pem"), dir_.file("server-key.pem")}, 0);
}

TestHttpsServer::TestHttpsServer(const Certificates& certificates, int port) { listen(certificates, port); }

std::unique_ptr<TestHttpsServer> TestHttpsServer::AtFeedbackAddress() {
  auto pki = reference::EnsurePkiFiles(OSTRELLE_REFERENCE_PKI_DIR);
  if (!pki) throw std::runtime_error("cannot make the reference service's certificates");
  // The constructor is private, so make_unique cannot reach it; caFile_ is then set to the
  // reference authority's file, and otherCaFile_ stays empty.
  std::unique_ptr<TestHttpsServer> server(
      new TestHttpsServer(Certificates{pki->certificate, pki->key}, OSTRELLE_REFERENCE_PORT));
  server->caFile_ = pki->authority;
  return server;
}

void TestHttpsServer::listen(const Certificates& certificates, int port) {
  // A client hanging up must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  server_ = std::make_unique<httplib::SSLServer>(certificates.certificate.c_str(), certificates.key.c_str());
  // Each request is recorded and the current reply copied under the lock; waiters are woken and
  // the reply runs outside it, so a reply that blocks does not hold the mutex against other
  // requests or the test. With no reply set, the response is left as httplib makes it.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.method, req.path, req.body, req.headers, req.remote_port});
      reply = reply_;
    }
    changed_.notify_all();
    if (reply) reply(req, res);
  };
  // Replies go out in several writes; without this each would wait for the
  // client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  // GET, POST, PUT and DELETE on every path all go to the same handler.
  const char* any = ".*";
  server_->Get(any, handler);
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Delete(any, handler);
  // A fixed port that fails to bind leaves port_ at 0, and a failed bind_to_any_port returns a
  // value below 1, so both end in the throw below.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0) throw std::runtime_error("cannot listen");
  // Listening already: connections wait in the backlog until the loop runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

TestHttpsServer::~TestHttpsServer() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock so that trickle's wait sees it; release() then wakes held
    // and trickling replies alike.
    stopping_ = true;
  }
  release();
  // stop() does nothing until the loop runs: a test that ends before the
  // listening thread got going would otherwise wait in join() for ever.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server_->stop();
  thread_.join();
}

std::string TestHttpsServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/feedback"; }

void TestHttpsServer::setReply(Reply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<SeenRequest> TestHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t TestHttpsServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// The predicate is checked before waiting, so requests that have already arrived return true at
// once; the handler's notify_all wakes the wait on each new arrival.
bool TestHttpsServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

TestHttpsServer::Reply TestHttpsServer::holdUntilReleased() {
  // released_ is never cleared, so once released every later request with this reply answers at
  // once with 201.
  return [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_; });
    res.status = 201;
    res.set_content(R"({"id":"late"})", "application/json");
  };
}

TestHttpsServer::Reply TestHttpsServer::trickle(std::chrono::milliseconds interval) {
  return [this, interval](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_chunked_content_provider("application/json", [this, interval](size_t offset, httplib::DataSink& sink) {
      // The first call, at offset 0, writes the opening brace at once; each later call waits up to
      // `interval` and ends the stream by returning false as soon as stopping_ is set.
      if (offset > 0) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, interval, [&] { return stopping_; })) return false;
      }
      // A write fails once the client has gone.
      return sink.write(offset == 0 ? "{" : " ", 1);
    });
  };
}

void TestHttpsServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

std::string ObjectReplyOfSize(size_t size, const std::string& id) {
  // Example: id "stored" gives {"id":"stored"}, 15 bytes; a size of 20 inserts 5 spaces right
  // after the opening brace.
  std::string reply = R"({"id":")" + id + R"("})";
  if (size < reply.size()) throw std::invalid_argument("reply too small");
  reply.insert(1, size - reply.size(), ' ');
  return reply;
}

}  // namespace ost::test
