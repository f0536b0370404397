// SPDX-License-Identifier: MIT
// The curl transport of the HTTP session, built as a module of its own: one
// worker thread drives a curl multi handle with all of a session's transfers.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/http_curl_transfer.h"

namespace ost {
namespace {

// How often the worker looks at cancellations and idle deadlines at the
// latest while transfers run.
constexpr std::chrono::milliseconds kSweepInterval{100};

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The worker thread and everything it touches. Shared with the tasks' wake
// callbacks through weak pointers, so that a late cancel never reaches a
// destroyed worker.
class Worker {
 public:
  using Options = HttpSession::Options;
  explicit Worker(Options options) : options_(std::move(options)), multi_(curl_multi_init()) {}

  void run();
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
  }
  void submit(std::unique_ptr<HttpTransfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    wake();
  }
  void wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
    if (multi_) curl_multi_wakeup(multi_.get());
  }
  const Options& options() const { return options_; }

 private:
  bool takeIncoming(std::deque<std::unique_ptr<HttpTransfer>>& taken);
  void begin(std::unique_ptr<HttpTransfer> transfer);
  void finish(CURL* easy, HttpError error);
  void collectDone();
  void sweep();
  int waitMilliseconds() const;

  const Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<HttpTransfer>> incoming_;
  bool stopping_ = false;

  // Worker thread only.
  ScopedMulti multi_;
  std::unordered_map<CURL*, std::unique_ptr<HttpTransfer>> active_;
};

bool Worker::takeIncoming(std::deque<std::unique_ptr<HttpTransfer>>& taken) {
  std::unique_lock lock(mutex_);
  // Idle: no curl call at all until there is work. An idle worker therefore
  // never races with the process's exit handlers.
  changed_.wait(lock, [&] { return stopping_ || !incoming_.empty() || !active_.empty(); });
  taken.swap(incoming_);
  return !stopping_;
}

void Worker::begin(std::unique_ptr<HttpTransfer> transfer) {
  if (transfer->cancelRequested()) return transfer->complete(HttpError::Cancelled);
  if (!multi_ || !transfer->prepare() || curl_multi_add_handle(multi_.get(), transfer->easy()) != CURLM_OK)
    return transfer->complete(HttpError::Transport);
  CURL* easy = transfer->easy();
  active_.emplace(easy, std::move(transfer));
}

void Worker::finish(CURL* easy, HttpError error) {
  auto found = active_.find(easy);
  if (found == active_.end()) return;
  std::unique_ptr<HttpTransfer> transfer = std::move(found->second);
  active_.erase(found);
  curl_multi_remove_handle(multi_.get(), easy);
  transfer->complete(error);
}

void Worker::collectDone() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    auto found = active_.find(easy);
    if (found == active_.end()) continue;
    if (found->second->retryOnFreshConnection(result)) {
      curl_multi_remove_handle(multi_.get(), easy);
      if (curl_multi_add_handle(multi_.get(), easy) == CURLM_OK) continue;
    }
    finish(easy, found->second->errorFor(result));
  }
}

void Worker::sweep() {
  auto now = SteadyClock::now();
  std::vector<std::pair<CURL*, HttpError>> ended;
  for (const auto& [easy, transfer] : active_) {
    if (transfer->cancelRequested()) ended.emplace_back(easy, HttpError::Cancelled);
    else if (now >= transfer->deadline()) ended.emplace_back(easy, HttpError::TimedOut);
  }
  for (auto [easy, error] : ended) finish(easy, error);
}

int Worker::waitMilliseconds() const {
  auto wait = kSweepInterval;
  auto now = SteadyClock::now();
  for (const auto& entry : active_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(entry.second->deadline() - now);
    wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), wait);
  }
  return static_cast<int>(wait.count());
}

void Worker::run() {
  // Signals belong to the other threads; a write to a closed connection must
  // not raise SIGPIPE here either.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);

  std::deque<std::unique_ptr<HttpTransfer>> taken;
  while (takeIncoming(taken)) {
    for (auto& transfer : taken) begin(std::move(transfer));
    taken.clear();
    if (active_.empty()) continue;
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    collectDone();
    sweep();
    if (!active_.empty()) curl_multi_poll(multi_.get(), nullptr, 0, waitMilliseconds(), nullptr);
  }
  while (!active_.empty()) finish(active_.begin()->first, HttpError::Cancelled);
  {
    std::lock_guard lock(mutex_);
    for (auto& transfer : incoming_) taken.push_back(std::move(transfer));
    incoming_.clear();
  }
  for (auto& transfer : taken) transfer->complete(HttpError::Cancelled);
}

class CurlBackend final : public HttpBackend {
 public:
  explicit CurlBackend(const HttpSession::Options& options) : worker_(std::make_shared<Worker>(options)) {
    thread_ = std::thread([worker = worker_] { worker->run(); });
  }
  ~CurlBackend() override {
    worker_->stop();
    thread_.join();
  }

  std::shared_ptr<HttpTaskState> start(HttpRequest request, size_t replyCap,
                                       HttpSession::Completion completion) override {
    auto state = std::make_shared<HttpTaskState>();
    std::weak_ptr<Worker> weak = worker_;
    state->wake = [weak] {
      if (auto worker = weak.lock()) worker->wake();
    };
    worker_->submit(std::make_unique<HttpTransfer>(state, std::move(request), replyCap, std::move(completion),
                                                   worker_->options()));
    return state;
  }

 private:
  std::shared_ptr<Worker> worker_;
  std::thread thread_;
};

}  // namespace ost

extern "C" __attribute__((visibility("default"))) ost::HttpBackend* OstCreateHttpBackend(
    const ost::HttpSession::Options& options) {
  try {
    ost::InitialiseCurlOnce();
    return new ost::CurlBackend(options);
  } catch (...) {
    return nullptr;
  }
}
