// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/main_queue.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "reports/report_store.h"
#include "reports/upload_rules.h"

namespace ost {

namespace {
// No report folder: nothing was ever queued in it. (Any other reason the
// queue could not be read leaves what it holds unknown.)
bool FolderMissing(const std::string& folder) {
  struct stat info {};
  return folder.empty() || (stat(folder.c_str(), &info) != 0 && errno == ENOENT);
}
}  // namespace

void OstAutomaticFeedback::updateConsent() {
  if (consented()) {
    flush();
    return;
  }
  ++generation_;
  if (task_) {
    task_->cancel();
    task_.reset();
  }
  claim_.release();
  // A withdrawal never makes the report folder.
  store_.changeExisting([](PlistArray& queue) {
    if (queue.empty()) return false;
    queue.clear();
    return true;
  });
  endChain(FlushEnd::Withdrawn);
}

void OstAutomaticFeedback::flush() {
  if (!consented()) {
    updateConsent();
    return;
  }
  // The upload in flight goes on with the chain when it completes.
  if (task_) return;
  std::optional<UploadEntry> selected;
  bool read = false, unsent = false;
  store_.changeExisting([&](PlistArray& queue) {
    // Claimed while the queue is locked and just read: an entry another
    // companion has marked sent is no candidate, and one it still uploads is
    // claimed by it until it has marked it.
    std::vector<UploadEntry> candidates = UploadCandidates(queue, firstId_);
    read = true;
    unsent = !candidates.empty();
    selected = ClaimFirst(std::move(candidates), JoinPath(store_.folder(), kUploadClaimsFileName), claim_);
    return false;
  });
  // The entry asked to go first had its turn: it is on its way, or it is
  // not there to send.
  firstId_.reset();
  if (!selected) {
    if (!read) {
      endChain(FolderMissing(store_.folder()) ? FlushEnd::NothingUnsent : FlushEnd::Unreadable);
    } else {
      endChain(unsent ? FlushEnd::SentElsewhere : FlushEnd::NothingUnsent);
    }
    return;
  }
  startUpload(*selected);
}

void OstAutomaticFeedback::startUpload(const UploadEntry& entry) {
  HttpRequest request =
      OstFeedbackRequest(configuration_.feedbackUrl, kUploadPath, "POST", ReportPayload(entry));
  if (!session_) {
    session_ = std::make_unique<HttpSession>(
        HttpSession::Options{configuration_.caFile, configuration_.transferTimeout, configuration_.uploadDeadline},
        configuration_.httpTransport);
  }
  uint64_t generation = generation_;
  std::weak_ptr<OstAutomaticFeedback*> weak = self_;
  // The completion runs on the session's worker thread and only passes its
  // values on to the main thread.
  task_ = session_->start(std::move(request), kReplyLimit + 1,
                          [weak, generation, entry](HttpResponse response) {
                            MainQueueAsync([weak, generation, entry, response = std::move(response)] {
                              auto self = weak.lock();
                              if (self && *self) (*self)->uploadCompleted(generation, entry, response);
                            });
                          });
}

void OstAutomaticFeedback::uploadCompleted(uint64_t generation, const UploadEntry& uploaded,
                                           const HttpResponse& response) {
  // Consent was withdrawn after this upload began: the task was cleared and
  // the queue emptied then.
  if (generation != generation_) return;
  task_.reset();
  double sentAt = now();
  bool marked = UploadSucceeded(response) && store_.changeExisting([&](PlistArray& queue) {
                  return MarkSent(queue, uploaded, sentAt, NewEntryId());
                });
  // Given up only now: until the entry is marked, another companion would
  // take it for unsent. When marking failed, it goes again later.
  claim_.release();
  // A failure ends the chain, but not before the entry asked to go first
  // (a crash's report, asked for while another upload was in flight) has had
  // its try.
  if (marked || firstId_) {
    flush();
  } else {
    endChain(FlushEnd::Failed);
  }
}

}  // namespace ost
