// SPDX-License-Identifier: MIT
#include "platform/http_session.h"

#include <mutex>
#include <thread>

#include "platform/http_backend.h"
#include "platform/module_loader.h"

namespace ost {
namespace {

HttpBackendFactory LoadFactory(ModuleLoader& transport) {
  return reinterpret_cast<HttpBackendFactory>(transport.symbol(kHttpBackendFactory));
}

}  // namespace

// A default-constructed task has no state and does nothing; the flag is set before the wake so
// that the woken worker already sees it.
void HttpTask::cancel() const {
  if (!state_) return;
  state_->cancelRequested = true;
  if (state_->wake) state_->wake();
}

HttpSession::HttpSession(Options options, std::shared_ptr<ModuleLoader> transport)
    : options_(std::move(options)), transport_(transport ? std::move(transport) : InstalledTransport()) {}

HttpSession::~HttpSession() = default;

std::shared_ptr<ModuleLoader> HttpSession::InstalledTransport() {
  return std::make_shared<ModuleLoader>(InstalledModulePath("libost_http_curl.so"));
}

// The factory found is dropped: looking it up loads the module, which is all this wants.
void HttpSession::PrepareTransport(std::shared_ptr<ModuleLoader> transport) {
  // The thread shares the loader, so it may outlive any caller.
  std::thread([transport = std::move(transport)] { LoadFactory(*transport); }).detach();
}

HttpBackend* HttpSession::backend() {
  std::lock_guard lock(backendMutex_);
  // Created once, under the lock; when the module or its factory cannot be found, or the factory
  // returns null, backend_ stays empty and the next request tries again.
  if (!backend_)
    if (HttpBackendFactory factory = LoadFactory(*transport_)) backend_.reset(factory(options_));
  return backend_.get();
}

HttpTask HttpSession::start(HttpRequest request, size_t replyCap, Completion completion) {
  if (HttpBackend* transport = backend()) return HttpTask(transport->start(std::move(request), replyCap, std::move(completion)));
  // Without a transport nothing can be sent; the completion still runs once
  // and never on the caller's thread.
  std::thread([completion = std::move(completion), body = std::move(request.body)]() mutable {
    HttpResponse response;
    response.error = HttpError::Transport;
    // The body goes back as sentBody even though nothing was sent.
    response.sentBody = std::move(body);
    try {
      completion(std::move(response));
    } catch (...) {
    }
  }).detach();
  // The fresh state has no wake, so cancelling this task only sets a flag that nothing reads.
  return HttpTask(std::make_shared<HttpTaskState>());
}

}  // namespace ost
