// SPDX-License-Identifier: MIT
#include "platform/http_curl_transfer.h"

#include <algorithm>

namespace ost {
namespace {

// curl returns the head of the extended list, the old head when it already had entries; the owner
// releases before taking it back so that it never frees a list it still holds.
bool AppendHeader(ScopedSlist& list, const std::string& line) {
  // On failure curl leaves the list as it was.
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (!head) return false;
  (void)list.release();
  list.reset(head);
  return true;
}

}  // namespace

// The idle limit is the tighter bound: a 25 s request in a session capped at 10 s gets 10 s.
HttpTransfer::HttpTransfer(std::shared_ptr<HttpTaskState> state, HttpRequest request, size_t replyCap,
                           HttpSession::Completion completion, const HttpSession::Options& options)
    : state_(std::move(state)),
      request_(std::move(request)),
      replyCap_(replyCap),
      completion_(std::move(completion)),
      caFile_(options.caFile),
      idleLimit_(std::min(request_.timeout, options.idleTimeout)) {
  // lastActivity_ already holds the construction time, so the total limit counts from start();
  // zero leaves endOfTotal_ at the clock's maximum.
  if (options.totalTimeout.count() > 0) endOfTotal_ = lastActivity_ + options.totalTimeout;
}

bool HttpTransfer::prepare() {
  easy_.reset(curl_easy_init());
  CURL* e = easy_.get();
  if (!e) return false;
  for (const auto& [name, value] : request_.headers)
    if (!AppendHeader(headers_, name + ": " + value)) return false;
  // curl would otherwise wait for a "100 Continue" before sending a larger
  // body, a delay no other client has.
  if (!AppendHeader(headers_, "Expect:")) return false;

  // At least 1 ms, because a connect timeout of 0 would ask curl for its default instead.
  long connectMs = static_cast<long>(std::max<int64_t>(idleLimit_.count(), 1));
  // HTTPS only, no redirects, no netrc, no signals on the worker thread; NOPROGRESS 0 turns on
  // OnProgress, through which cancellation and the deadline reach a running transfer.
  bool ok = curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnData) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::OnProgress) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PRIVATE, this) == CURLE_OK;
  if (ok && !caFile_.empty()) {
    // Only the given authorities are trusted, not the system's as well.
    ok = curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str()) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  return ok && setMethodAndBody();
}

bool HttpTransfer::setMethodAndBody() {
  CURL* e = easy_.get();
  const std::string& method = request_.method;
  // GET and HEAD without a body use curl's own modes; other methods but POST get CUSTOMREQUEST, so
  // a PUT with a body goes out as PUT carrying POST fields.
  if (method == "GET" && !request_.body) return curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  if (method == "HEAD" && !request_.body) return curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
  if (method != "POST" && curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str()) != CURLE_OK) return false;
  // The size goes before the data so that curl takes the exact length rather than measuring a C
  // string that would stop at a zero byte.
  if (!request_.body) return true;
  // The body stays in request_ until the transfer is freed.
  return curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size())) ==
             CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body->data()) == CURLE_OK;
}

size_t HttpTransfer::OnData(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  size_t n = size * count;
  t->lastActivity_ = SteadyClock::now();
  // room never drops below zero: with a cap of 10, 8 bytes kept and a chunk of 5, room is 2, those
  // 2 are kept and returning 0 ends the transfer with a write error that errorFor reports as
  // TooLarge; a reply of exactly 10 bytes passes.
  size_t room = t->replyCap_ - std::min(t->replyCap_, t->response_.body.size());
  if (n > room) {
    // Keep what fits, then stop reading: a reply this large is refused
    // anyway, and a hostile server must not be able to fill memory.
    t->response_.body.append(data, room);
    t->overCap_ = true;
    return 0;
  }
  t->response_.body.append(data, n);
  return n;
}

int HttpTransfer::OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<HttpTransfer*>(self);
  // Activity counts only when a byte count moves; a nonzero return aborts the transfer, so a
  // cancel or a passed deadline takes effect between the worker's sweeps.
  if (dlnow != t->lastDown_ || ulnow != t->lastUp_) {
    t->lastDown_ = dlnow;
    t->lastUp_ = ulnow;
    t->lastActivity_ = SteadyClock::now();
  }
  bool stop = t->cancelRequested() || SteadyClock::now() >= t->deadline();
  return stop ? 1 : 0;
}

bool RetriesOnFreshConnection(CURLcode result, long connectionsMade, bool replyStarted, bool retriedAlready) {
  // No connections made means the request went out on a kept-alive connection.
  bool connectionLost = result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING;
  return connectionLost && connectionsMade == 0 && !replyStarted && !retriedAlready;
}

bool HttpTransfer::retryOnFreshConnection(CURLcode result) {
  long connections = 0, status = 0;
  CURL* e = easy_.get();
  if (!e || cancelRequested() || SteadyClock::now() >= deadline() ||
      curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connections) != CURLE_OK ||
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
    return false;
  bool replyStarted = status != 0 || !response_.body.empty();
  if (!RetriesOnFreshConnection(result, connections, replyStarted, retried_)) return false;
  retried_ = true;
  return curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
}

// overCap_ comes first because the cap ends the transfer with a write error; an abort by
// OnProgress is classified by the same checks that caused it.
HttpError HttpTransfer::errorFor(CURLcode result) const {
  if (result == CURLE_OK) return HttpError::None;
  if (overCap_) return HttpError::TooLarge;
  if (cancelRequested()) return HttpError::Cancelled;
  if (result == CURLE_OPERATION_TIMEDOUT || SteadyClock::now() >= deadline()) return HttpError::TimedOut;
  return HttpError::Transport;
}

void HttpTransfer::complete(HttpError error) {
  if (!completion_) return;
  if (easy_) curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &response_.status);
  // Every curl resource goes before the owner hears of the end: an owner may
  // end the process from its completion.
  easy_.reset();
  headers_.reset();
  response_.error = error;
  // Handed back only after the easy handle is freed, since POSTFIELDS points into this body.
  response_.sentBody = std::move(request_.body);
  auto completion = std::move(completion_);
  // A moved-from std::function is not guaranteed empty; clearing it lets the check at the top turn
  // a second call into nothing.
  completion_ = nullptr;
  try {
    completion(std::move(response_));
  } catch (...) {
    // A completion's exception stops here, on the worker thread.
  }
}

}  // namespace ost
