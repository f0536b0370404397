// SPDX-License-Identifier: MIT
#pragma once
// Sends the kept drafts (reports/draft_store.h) to the feedback service, one
// at a time, oldest first, by the relay's rules: a POST of the body as it was
// kept to "/api/feedback", 25 seconds without data moving at most, no
// redirect followed. The user chose to send these words, so the automatic
// reports' consent does not apply.
//
// A run lists the drafts once and goes through them in order. A draft the
// service took is deleted; one it refused (400, 413) moves to the refused
// drafts, to be offered back to the person. A draft the service answered
// otherwise (5xx, 403, 404, a 200 without an id...) stays, the run goes on
// with the next, and it is not tried again for a while: a minute after its
// first such answer, then twice as long after each further one, at most an
// hour (kept by this process only). A send that reached no service ends the
// run, and its draft goes after the others in the next. A draft another
// companion is sending, or one that is a link to another file, is passed
// over.
//
// Main thread; completions come on the session's thread and are passed on.
// Destroying the sender drops the completion of a send in flight (the draft
// stays and goes again later).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/http_session.h"
#include "reports/draft_store.h"

namespace ost {

class DraftSender {
 public:
  using Clock = std::chrono::steady_clock;
  struct Configuration {
    DraftStore& store;
    std::string feedbackUrl;
    std::string caFile;
    std::function<void(std::function<void()>)> postToMainQueue;
    // The HTTP transport to send through; none: the installation's.
    std::shared_ptr<ModuleLoader> httpTransport{};
    // The clock the waits between tries are measured on; none: the steady
    // clock.
    std::function<Clock::time_point()> now{};
    // Told, on the main thread, when the service took or refused a draft,
    // with the draft's event id (the body's "clientEventID").
    std::function<void(const std::string& eventId, DraftReply)> outcome{};
    // Told, on the main thread, when the last run of a send ended, how many
    // drafts the folder then holds (kept for a later try, passed over, or
    // kept meanwhile), before `finished` runs; nothing: told no one, and the
    // folder is not listed again.
    std::function<void(size_t draftsLeft)> ended{};
  };
  static constexpr std::chrono::seconds kFirstRetryWait{60};
  static constexpr std::chrono::seconds kLongestRetryWait{3600};
  // The wait before the next try of a draft that failed `failures` times.
  static std::chrono::seconds RetryWait(int failures);

  explicit DraftSender(Configuration configuration);
  ~DraftSender();
  DraftSender(const DraftSender&) = delete;
  DraftSender& operator=(const DraftSender&) = delete;

  // Starts a run; during one, asks for one more after it (which sees the
  // drafts kept meanwhile). `finished`, when given, replaces (uncalled) one
  // given before and runs once when the last run ends: before this returns
  // when there is nothing to send.
  void send(std::function<void()> finished = {});
  bool sending() const { return inFlight_.has_value(); }

 private:
  void startRun();
  void sendNext();
  void runEnded();
  void completed(const std::string& name, const HttpResponse& response);
  Clock::time_point now() const;

  struct Retry {
    int failures = 0;  // answered and not taken
    Clock::time_point notBefore;
    bool unreached = false;  // its last send reached no service
  };

  Configuration configuration_;
  std::unique_ptr<HttpSession> session_;
  std::optional<ClaimedDraft> inFlight_;  // the draft being sent, claimed
  std::vector<std::string> run_;          // this run's drafts, listed once
  size_t next_ = 0;                       // the next of them to try
  std::unordered_map<std::string, Retry> retries_;  // drafts that did not get through
  std::function<void()> finished_;        // for the end of the last run
  bool again_ = false;                    // a trigger came during this run
  std::shared_ptr<DraftSender*> self_;
};

}  // namespace ost
