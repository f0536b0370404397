// SPDX-License-Identifier: MIT
#include "reports/draft_sender.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "reports/feedback_request.h"

namespace ost {

std::chrono::seconds DraftSender::RetryWait(int failures) {
  if (failures < 1) return std::chrono::seconds(0);
  // Doubled from the first wait until the longest is reached.
  std::chrono::seconds wait = kFirstRetryWait;
  for (int i = 1; i < failures && wait < kLongestRetryWait; ++i) wait *= 2;
  return std::min(wait, std::chrono::seconds(kLongestRetryWait));
}

DraftSender::DraftSender(Configuration configuration)
    : configuration_(std::move(configuration)), self_(std::make_shared<DraftSender*>(this)) {}

DraftSender::~DraftSender() { *self_ = nullptr; }

DraftSender::Clock::time_point DraftSender::now() const {
  return configuration_.now ? configuration_.now() : Clock::now();
}

void DraftSender::send(std::function<void()> finished) {
  if (finished) finished_ = std::move(finished);
  // A trigger during a run is not lost: another run follows this one.
  if (inFlight_) {
    again_ = true;
    return;
  }
  startRun();
}

void DraftSender::startRun() {
  again_ = false;
  run_.clear();
  next_ = 0;
  std::unordered_set<std::string> listed;
  for (auto& file : configuration_.store.list()) {
    listed.insert(file.name);
    run_.push_back(std::move(file.name));
  }
  // What is known of the drafts still there is kept.
  std::erase_if(retries_, [&](const auto& retry) { return !listed.contains(retry.first); });
  // A draft whose send reached no service goes after the others: should
  // the fault be the draft's, it holds none of them back.
  std::stable_partition(run_.begin(), run_.end(), [&](const std::string& name) {
    auto retry = retries_.find(name);
    return retry == retries_.end() || !retry->second.unreached;
  });
  sendNext();
}

void DraftSender::runEnded() {
  run_.clear();
  next_ = 0;
  if (std::exchange(again_, false)) return startRun();
  if (configuration_.ended) configuration_.ended(configuration_.store.list().size());
  if (auto finished = std::exchange(finished_, nullptr)) finished();
}

void DraftSender::sendNext() {
  const Clock::time_point time = now();
  std::optional<ClaimedDraft> draft;
  while (!draft && next_ < run_.size()) {
    const std::string& name = run_[next_++];
    auto retry = retries_.find(name);
    if (retry != retries_.end() && time < retry->second.notBefore) continue;
    draft = configuration_.store.claim(name);
  }
  if (!draft) return runEnded();
  if (!session_)
    // A draft's send, like a report's upload, ends within a total limit: a
    // reply that trickles would otherwise hold every later draft.
    session_ = std::make_unique<HttpSession>(
        HttpSession::Options{configuration_.caFile, std::chrono::seconds(25), kUploadTotalLimit},
        configuration_.httpTransport);
  std::string body = std::move(draft->body);
  inFlight_ = std::move(draft);
  std::weak_ptr<DraftSender*> weak = self_;
  auto post = configuration_.postToMainQueue;
  std::string name = inFlight_->name;
  session_->start(OstFeedbackRequest(configuration_.feedbackUrl, "/api/feedback", "POST", std::move(body)),
                  65536 + 1, [weak, post, name](HttpResponse response) {
                    post([weak, name, response = std::move(response)] {
                      auto self = weak.lock();
                      if (self && *self) (*self)->completed(name, response);
                    });
                  });
}

void DraftSender::completed(const std::string& name, const HttpResponse& response) {
  if (!inFlight_ || inFlight_->name != name) return;
  ClaimedDraft draft = std::move(*inFlight_);
  inFlight_.reset();
  DraftReply reply = DecideDraftReply(response);
  switch (reply) {
    case DraftReply::Accepted:
      configuration_.store.sent(draft);
      retries_.erase(name);
      break;
    case DraftReply::Refused:
      configuration_.store.refused(draft);
      retries_.erase(name);
      break;
    case DraftReply::Kept: {
      Retry& retry = retries_[name];
      retry.unreached = !ServiceAnswered(response);
      if (retry.unreached) {
        // No service answered: the rest wait for the next trigger.
        next_ = run_.size();
      } else {
        // The service answered and did not take it: later, less often.
        ++retry.failures;
        retry.notBefore = now() + RetryWait(retry.failures);
      }
      break;
    }
  }
  // The claim ends here (the draft's file closes) before the next is taken.
  draft.file.reset();
  // An open form learns what became of the words it sent.
  if (reply != DraftReply::Kept && configuration_.outcome)
    if (auto eventId = DraftEventIdOf(name)) configuration_.outcome(*eventId, reply);
  sendNext();
}

}  // namespace ost
