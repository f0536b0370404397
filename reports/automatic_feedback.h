// SPDX-License-Identifier: MIT
#pragma once
// OstAutomaticFeedback: records automatic reports in the report queue and
// uploads them while the user consents. Exactly one instance lives for the
// whole process; it works on the report store the companion's root lends it,
// which outlives it. Every method runs on the main thread; upload completions
// arrive on the HTTP session's worker thread and are passed on to the main
// queue. Destroying the object cancels the upload in flight; its completion
// is then dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http_session.h"
#include "reports/feedback_request.h"
#include "reports/upload_claims.h"
#include "reports/waiting_sends.h"

namespace ost {

class ReportStore;
class Timer;
struct UploadEntry;

class OstAutomaticFeedback {
 public:
  struct Configuration {
    // How long after a recording the delayed flush runs.
    std::chrono::milliseconds flushDelay{3000};
    // Seconds since 1970; the real clock unless a test gives another.
    std::function<double()> now;
    // The feedback service and the authorities trusted for it ("": the
    // system's store); this build's settings unless a test gives others.
    std::string feedbackUrl = OstFeedbackBaseUrl();
    std::string caFile = OstFeedbackCaFile();
    // An upload fails when no data has moved for this long.
    std::chrono::milliseconds transferTimeout{std::chrono::seconds(25)};
    // ...and when it has not completed this long after it began, however
    // steadily its reply trickles in.
    std::chrono::milliseconds uploadDeadline{kUploadTotalLimit};
    // The HTTP transport the uploads load; nothing: the installation's,
    // bound at the first upload.
    std::shared_ptr<ModuleLoader> httpTransport{};
    // The consent test, made anew at every use; nothing: the parent
    // application's preference "automaticFeedback", read afresh from its
    // file each time (ConsentGiven).
    std::function<bool()> consent{};
    // Told, on the main thread, how each flush chain ended, before the
    // finish callback runs; nothing: told no one.
    std::function<void(FlushEnd)> chainEnded{};
  };

  explicit OstAutomaticFeedback(ReportStore& store);
  OstAutomaticFeedback(ReportStore& store, Configuration configuration);
  ~OstAutomaticFeedback();
  OstAutomaticFeedback(const OstAutomaticFeedback&) = delete;
  OstAutomaticFeedback& operator=(const OstAutomaticFeedback&) = delete;

  // Re-reads consent: with consent, flushes; without, withdraws (cancels the
  // upload in flight, empties the queue without creating the folder, and
  // ends the flush chain).
  void updateConsent();

  // Records one occurrence of `code`. False without consent (nothing is
  // touched) or when the queue could not be locked or written; true
  // otherwise, also when the occurrence was absorbed by an entry already
  // sent. A true result arranges one delayed flush unless one is pending.
  // With `recordedId`, a true result also gives the "id" (the upload's
  // clientEventID) of the entry that holds the occurrence.
  // With `stack`, a new entry keeps that stack record.
  bool record(const std::string& code, std::string* recordedId = nullptr, const std::string& stack = "");

  // Stores `finish` (dropping, uncalled, any callback still stored) and
  // flushes. `finish` runs once, when the flush chain ends: before this
  // returns when nothing is left to send and no upload is in flight. With
  // `firstId`, the unsent entry of that id goes before older ones (a crash's
  // own report, whose id record gave); an upload already in flight finishes
  // first.
  void flushAndFinish(std::function<void()> finish, std::optional<std::string> firstId = std::nullopt);

  // Ends a flush chain: takes the stored finish callback out and runs it.
  void finishFlush();

  // Starts a flush chain unless an upload is in flight. The chain uploads
  // the oldest unsent entry (or the one flushAndFinish named) that no other
  // companion sharing the report folder has claimed, claiming it until it is
  // marked sent or its upload ends; when the service takes it (200 or 201
  // with a JSON object carrying a string "id") the entry is marked sent and
  // the next one goes at once. The chain ends with finishFlush when nothing is
  // left, at the first failure, without consent, or when the queue cannot be
  // read. A failed entry stays unsent for a later flush.
  void flush();

  uint64_t generation() const { return generation_; }
  bool scheduled() const { return scheduled_; }
  // Whether an upload is in flight.
  bool uploading() const { return task_.has_value(); }

 private:
  double now() const;
  bool consented() const;
  void startUpload(const UploadEntry& entry);
  void uploadCompleted(uint64_t generation, const UploadEntry& uploaded, const HttpResponse& response);
  // Ends the flush chain that ended as `end`: tells chainEnded, then
  // finishFlush.
  void endChain(FlushEnd end);

  ReportStore& store_;
  Configuration configuration_;
  uint64_t generation_ = 0;
  std::function<void()> finish_;
  bool scheduled_ = false;
  // The entry that goes before older ones, as flushAndFinish named it.
  std::optional<std::string> firstId_;
  // The claim on the entry being uploaded; it outlives the session, so that
  // it is given up only once the upload can no longer reach the service.
  UploadClaim claim_;
  // Made at the first upload and kept for the life of this object.
  std::unique_ptr<HttpSession> session_;
  // Set exactly while an upload is in flight.
  std::optional<HttpTask> task_;
  // Guards the delayed flush against outliving this object.
  std::shared_ptr<OstAutomaticFeedback*> self_;
};

}  // namespace ost
