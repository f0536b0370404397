#pragma once
// Sends the kept drafts (reports/draft_store.h) to the feedback service, one
// at a time, oldest first, by the relay's rules: a POST of the body as it was
// kept to "/api/feedback", 25 seconds without data moving at most, no
// redirect followed. A draft the service took or refused (400, 413) is
// deleted; the first that does not get through ends the run and stays for
// the next trigger. The user chose to send these words, so the automatic
// reports' consent does not apply.
//
// Main thread; completions come on the session's thread and are passed on.
// Destroying the sender drops the completion of a send in flight (the draft
// stays and goes again later).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_session.h"

namespace ost {

class DraftSender {
 public:
  struct Configuration {
    std::string feedbackUrl;
    std::string caFile;
    std::function<void(std::function<void()>)> postToMainQueue;
    // The HTTP transport to send through; none: the installation's.
    std::shared_ptr<ModuleLoader> httpTransport{};
  };
  explicit DraftSender(Configuration configuration);
  ~DraftSender();
  DraftSender(const DraftSender&) = delete;
  DraftSender& operator=(const DraftSender&) = delete;

  // Starts a run; during one, asks for one more should it stop at a draft
  // that did not get through. `finished`, when given, replaces (uncalled)
  // one given before and runs once when the run ends: before this returns
  // when there is nothing to send.
  void send(std::function<void()> finished = {});
  bool sending() const { return inFlight_.has_value(); }

 private:
  void sendNext();
  void runEnded();
  void completed(const std::string& name, const HttpResponse& response);

  Configuration configuration_;
  std::unique_ptr<HttpSession> session_;
  std::optional<std::string> inFlight_;  // the draft being sent
  std::vector<std::string> done_;        // sent in this run, should a removal fail
  std::function<void()> finished_;       // for the end of this run
  bool again_ = false;                   // a trigger came during this run
  std::shared_ptr<DraftSender*> self_;
};

}  // namespace ost
