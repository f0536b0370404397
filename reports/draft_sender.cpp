#include "reports/draft_sender.h"

#include "reports/draft_store.h"
#include "reports/feedback_request.h"

namespace ost {

DraftSender::DraftSender(Configuration configuration)
    : configuration_(std::move(configuration)), self_(std::make_shared<DraftSender*>(this)) {}

DraftSender::~DraftSender() { *self_ = nullptr; }

void DraftSender::send() {
  if (inFlight_) return;
  done_.clear();
  sendNext();
}

void DraftSender::sendNext() {
  std::optional<DraftToSend> draft = NextDraft(done_);
  if (!draft) return;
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
  switch (DecideDraftReply(response)) {
    case DraftReply::Kept: return;  // the service was not reached: later
    case DraftReply::Accepted:
    case DraftReply::Refused:
      RemoveDraft(name);
      done_.push_back(name);
      sendNext();
      return;
  }
}

}  // namespace ost
