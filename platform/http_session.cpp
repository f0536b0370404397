#include "platform/http_session.h"

#include <dlfcn.h>

#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/http_backend.h"
#include "platform/system_info.h"

namespace ost {
namespace {

// lib/ostrelle/ beside bin/, in the build tree as in the install tree.
HttpBackendFactory LoadFactory() {
  static HttpBackendFactory factory = [] {
    std::string path = JoinPath(DirectoryOf(ExecutableDirectory()), "lib/ostrelle/libost_http_curl.so");
    // Kept loaded for the life of the process.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module ? reinterpret_cast<HttpBackendFactory>(dlsym(module, kHttpBackendFactory)) : nullptr;
  }();
  return factory;
}

}  // namespace

void HttpTask::cancel() const {
  if (!state_) return;
  state_->cancelRequested = true;
  if (state_->wake) state_->wake();
}

HttpSession::HttpSession(Options options) {
  if (HttpBackendFactory factory = LoadFactory()) backend_.reset(factory(options));
}

HttpSession::~HttpSession() = default;

HttpTask HttpSession::start(HttpRequest request, size_t replyCap, Completion completion) {
  if (backend_) return HttpTask(backend_->start(std::move(request), replyCap, std::move(completion)));
  // Without a transport nothing can be sent; the completion still runs once
  // and never on the caller's thread.
  std::thread([completion = std::move(completion)] {
    HttpResponse response;
    response.error = HttpError::Transport;
    try {
      completion(std::move(response));
    } catch (...) {
    }
  }).detach();
  return HttpTask(std::make_shared<HttpTaskState>());
}

}  // namespace ost
