// SPDX-License-Identifier: MIT
#pragma once
// Internal to the curl transport module: one curl transfer and the owners of
// the curl handles.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/http_backend.h"
#include "platform/owned.h"

namespace ost {

using ScopedEasy = Owned<CURL, curl_easy_cleanup>;
using ScopedMulti = Owned<CURLM, curl_multi_cleanup>;
using ScopedSlist = Owned<curl_slist, curl_slist_free_all>;

using SteadyClock = std::chrono::steady_clock;

// Whether a request that failed with `result` is sent again on a fresh
// connection: only when it went out on a kept-alive connection (it made
// none of its own), nothing of a reply had arrived, and it has not been
// sent again already. A server drops an idle connection on its own
// schedule, and a request that meets the drop never reached it whole.
bool RetriesOnFreshConnection(CURLcode result, long connectionsMade, bool replyStarted, bool retriedAlready);

// One request from start to completion. Lives on the worker thread.
class HttpTransfer {
 public:
  HttpTransfer(std::shared_ptr<HttpTaskState> state, HttpRequest request, size_t replyCap,
               HttpSession::Completion completion, const HttpSession::Options& options);
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Makes the curl handle; false when curl refuses an option.
  bool prepare();
  CURL* easy() const { return easy_.get(); }
  bool cancelRequested() const { return state_->cancelRequested.load(); }
  // The idle limit from the last data that moved, or the session's total
  // limit from the start, whichever comes first.
  SteadyClock::time_point deadline() const { return std::min(lastActivity_ + idleLimit_, endOfTotal_); }

  // Ends the transfer: reads the status, frees the curl handle (detach it
  // from its multi handle first) and runs the completion. Exactly once.
  void complete(HttpError error);
  // The error a finished curl transfer stands for.
  HttpError errorFor(CURLcode result) const;
  // Whether a transfer that ended with `result` goes again, once, on a
  // fresh connection; if so the handle is set for it (detach it from its
  // multi handle first, then add it again).
  bool retryOnFreshConnection(CURLcode result);

 private:
  static size_t OnData(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
  bool setMethodAndBody();

  std::shared_ptr<HttpTaskState> state_;
  HttpRequest request_;
  size_t replyCap_;
  HttpSession::Completion completion_;
  std::string caFile_;
  std::chrono::milliseconds idleLimit_;

  ScopedEasy easy_;
  ScopedSlist headers_;
  HttpResponse response_;
  bool overCap_ = false;
  bool retried_ = false;
  curl_off_t lastDown_ = 0, lastUp_ = 0;
  SteadyClock::time_point lastActivity_ = SteadyClock::now();
  SteadyClock::time_point endOfTotal_ = SteadyClock::time_point::max();
};

}  // namespace ost
