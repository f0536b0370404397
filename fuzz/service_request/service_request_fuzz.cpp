// SPDX-License-Identifier: MIT
// The reference service's request handling: a request goes through the same
// routes and the same httplib request reader as on a connection, over a
// stream in memory, against a store in memory. A request that was stored is
// then read back through every route that shows it.
//
// Input: the first line is "METHOD TARGET", the rest is the body.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tools/reference-service/feedback_store.h"
#include "tools/reference-service/json_text.h"
#include "tools/reference-service/reference_server.h"
#include "tools/reference-service/service_routes.h"

namespace {

using namespace ost::reference;

// A request in, a reply out; the reply is kept up to a bound.
class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string_view input) : input_(input) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, input_.size() - at_);
    std::copy_n(input_.data() + at_, n, ptr);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    output_.append(ptr, std::min(size, kKept - std::min(kKept, output_.size())));
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8443;
  }
  socket_t socket() const override { return -1; }
  const std::string& output() const { return output_; }

 private:
  static constexpr size_t kKept = 1 << 20;
  std::string_view input_;
  size_t at_ = 0;
  std::string output_;
};

struct Answer {
  int status = 0;
  std::string body;
};

Answer Exchange(ReferenceServer& server, const std::string& method, const std::string& target, std::string_view body) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (method == "POST")
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n";
  request.append(body);
  MemoryStream stream(request);
  server.answer(stream, true, [] {});
  const std::string& out = stream.output();
  Answer answer;
  if (out.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::atoi(out.c_str() + 9);
  size_t start = out.find("\r\n\r\n");
  if (start != std::string::npos) answer.body = out.substr(start + 4);
  return answer;
}

// The service's own JSON check agrees with a full parser on every body
// without a NUL byte (the parser takes a NUL for the end of its input; the
// check refuses it, as JSON does).
void CheckAgainstParser(std::string_view body) {
  if (body.find('\0') != std::string_view::npos) {
    if (CheckJson(body, 1 << 20) != JsonCheck::kInvalid) abort();
    return;
  }
  JsonCheck check = CheckJson(body, 1 << 20);
  bool accepted = nlohmann::json::accept(body);
  if ((check == JsonCheck::kObject || check == JsonCheck::kNotObject) != accepted) abort();
  if (check == JsonCheck::kObject && !nlohmann::json::parse(body).is_object()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t lineEnd = input.find('\n');
  std::string_view line = input.substr(0, lineEnd);
  std::string_view body = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
  size_t space = line.find(' ');
  std::string method(line.substr(0, space));
  std::string target = space == std::string_view::npos ? "/feedback/api/feedback" : std::string(line.substr(space + 1));
  // Whatever the line holds, the request line stays one line.
  for (std::string* part : {&method, &target})
    for (char& c : *part)
      if (c == '\r' || c == '\n' || c == ' ') c = '_';
  if (method.empty()) method = "POST";

  CheckAgainstParser(body);
  auto store = FeedbackStore::Open(":memory:");
  if (!store) return 0;
  ReferenceServer server;
  InstallRoutes(server, *store, nullptr);
  Answer posted = Exchange(server, method, target, body);
  if (posted.status == 201) {
    auto reply = nlohmann::json::parse(posted.body, nullptr, false);
    std::string id = reply.is_object() ? reply.value("id", "") : "";
    if (id.size() != 40) abort();
    Answer described = Exchange(server, "GET", "/feedback/api/feedback/" + id, "");
    if (described.status != 200 || !nlohmann::json::accept(described.body)) abort();
    for (int i = 0; i < 3; ++i) Exchange(server, "GET", "/feedback/media/" + id + "/attachment/" + std::to_string(i), "");
    Exchange(server, "GET", "/feedback/media/" + id + "/video", "");
    Exchange(server, "GET", "/feedback/media/" + id + "/voice", "");
  }
  Answer page = Exchange(server, "GET", "/feedback/", "");
  if (page.status != 200) abort();
  return 0;
}
