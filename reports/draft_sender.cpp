#include "reports/draft_sender.h"

#include <utility>

#include "reports/draft_store.h"
#include "reports/feedback_request.h"

namespace ost {

DraftSender::DraftSender(Configuration configuration)
    : configuration_(std::move(configuration)), self_(std::make_shared<DraftSender*>(this)) {}

DraftSender::~DraftSender() { *self_ = nullptr; }

void DraftSender::send(std::function<void()> finished) {
  if (finished) finished_ = std::move(finished);
  // A trigger during a run is not lost: should the run stop at a draft that
  // did not get through, it goes once more.
  if (inFlight_) {
    again_ = true;
    return;
  }
  done_.clear();
  sendNext();
}

void DraftSender::runEnded() {
  again_ = false;
  if (auto finished = std::exchange(finished_, nullptr)) finished();
}

void DraftSender::sendNext() {
  std::optional<DraftToSend> draft = NextDraft(done_);
  if (!draft) return runEnded();
  inFlight_ = draft->name;
  if (!session_)
    session_ = std::make_unique<HttpSession>(HttpSession::Options{configuration_.caFile, std::chrono::seconds(25)},
                                             configuration_.httpTransport);
  std::weak_ptr<DraftSender*> weak = self_;
  auto post = configuration_.postToMainQueue;
  std::string name = draft->name;
  session_->start(OstFeedbackRequest(configuration_.feedbackUrl, "/api/feedback", "POST", std::move(draft->body)),
                  65536 + 1, [weak, post, name](HttpResponse response) {
                    post([weak, name, response = std::move(response)] {
                      auto self = weak.lock();
                      if (self && *self) (*self)->completed(name, response);
                    });
                  });
}

void DraftSender::completed(const std::string& name, const HttpResponse& response) {
  inFlight_.reset();
  DraftReply reply = DecideDraftReply(response);
  switch (reply) {
    case DraftReply::Kept:  // the service was not reached: later
      if (std::exchange(again_, false)) return send();
      return runEnded();
    case DraftReply::Accepted:
    case DraftReply::Refused:
      RemoveDraft(name);
      done_.push_back(name);
      if (auto eventId = DraftEventIdOf(name); eventId && configuration_.outcome) configuration_.outcome(*eventId, reply);
      sendNext();
      return;
  }
}

}  // namespace ost
