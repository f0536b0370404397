// SPDX-License-Identifier: MIT
#pragma once
// An HTTPS session: one worker thread drives all of the session's transfers
// at once. Nothing outlives the process: no cookies, no cache, no stored
// credentials. Redirects are never followed: a 3xx answer and its body reach
// the completion like any other answer. TLS peer and host verification are
// always on. The transport, curl, is a module loaded with the first session,
// so a process that never sends anything never loads it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ost {

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // The transfer fails with HttpError::TimedOut when no data has moved for
  // this long, connecting included.
  std::chrono::milliseconds timeout{std::chrono::seconds(25)};
};

enum class HttpError {
  None,
  Cancelled,  // HttpTask::cancel, or the session was destroyed
  TimedOut,   // no data moved for the timeout, or the session's total limit passed
  TooLarge,   // the reply reached the task's cap; `body` holds the first cap bytes
  Transport,  // anything else: refused connection, untrusted certificate, bad URL...
};

struct HttpResponse {
  HttpError error = HttpError::None;
  long status = 0;  // the HTTP status; 0 when no status line arrived
  std::string body;
  // The request's body, handed back once nothing reads it any more, so that
  // an owner who must keep what it sent (a draft of a failed send) needs no
  // copy of it while the transfer runs.
  std::optional<std::string> sentBody{};
};

struct HttpTaskState;
class HttpBackend;
class ModuleLoader;

// A transfer started by HttpSession::start. Copyable handle; all copies name
// the same transfer.
class HttpTask {
 public:
  HttpTask() = default;
  // Stops the transfer. Its completion still runs exactly once, with
  // HttpError::Cancelled, unless it has already run or is running. Any thread.
  void cancel() const;

 private:
  friend class HttpSession;
  explicit HttpTask(std::shared_ptr<HttpTaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<HttpTaskState> state_;
};

class HttpSession {
 public:
  struct Options {
    // PEM file of the certificate authorities to trust instead of the
    // system's store; empty: the system's store.
    std::string caFile;
    // Caps the timeout of every request of this session.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(25)};
    // How long a request of this session may take in all, from start(),
    // connecting included, however steadily its data moves: a reply that
    // trickles in never trips the idle timeout. Zero: no such limit.
    std::chrono::milliseconds totalTimeout{0};
  };
  // Runs on the session's worker thread, never on the main thread; the
  // completions of one session run one at a time. It must not block for long.
  using Completion = std::function<void(HttpResponse)>;

  // The transport is loaded from `transport` by the first request. While it
  // cannot be loaded, a request completes with HttpError::Transport (on a
  // thread of its own), and the next request tries again. Without a
  // transport given, the installation's is bound now (see
  // InstalledTransport).
  explicit HttpSession(Options options, std::shared_ptr<ModuleLoader> transport = nullptr);
  // The installation's transport module (lib/ostrelle/libost_http_curl.so),
  // bound now; nothing is loaded yet. A process that must not load another
  // build after an upgrade binds it at start and hands it to its sessions.
  static std::shared_ptr<ModuleLoader> InstalledTransport();
  // Loads `transport` on a thread of its own, so that a first request soon
  // after does not wait for it. The thread keeps the loader alive. Any
  // thread.
  static void PrepareTransport(std::shared_ptr<ModuleLoader> transport);
  // Cancels every transfer (their completions run, with Cancelled, before
  // this returns) and stops the worker thread. Do not call from a completion.
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Starts `request`. At most `replyCap` bytes of the reply are kept; a reply
  // that reaches more stops the transfer with HttpError::TooLarge (an owner
  // that accepts replies up to N bytes passes N + 1). `completion` runs
  // exactly once. Any thread.
  HttpTask start(HttpRequest request, size_t replyCap, Completion completion);

 private:
  HttpBackend* backend();

  const Options options_;
  const std::shared_ptr<ModuleLoader> transport_;
  std::mutex backendMutex_;
  std::unique_ptr<HttpBackend> backend_;
};

}  // namespace ost
