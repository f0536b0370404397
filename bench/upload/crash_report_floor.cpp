// SPDX-License-Identifier: MIT
// The floor of "parent crash -> report stored at the service": a program
// that does only that job once it runs. It records the crash report in the
// user's report folder the way the companion does (the same entry, the same
// durable write), then posts the same payload to the same feedback address
// over HTTPS with libcurl, trusting the same authority, and exits 0 when the
// service took it. Usage: crash_report_floor [report code], SIGNAL_11 by default.

#include <cstdio>
#include <ctime>
#include <string>

#include "bench/upload/curl_post.h"
#include "platform/files.h"
#include "platform/plist_value.h"
#include "platform/system_info.h"
#include "reports/feedback_request.h"
#include "reports/report_queue.h"
#include "reports/upload_rules.h"

int main(int argc, char** argv) {
  using namespace ost;
  const std::string code = argc > 1 ? argv[1] : "SIGNAL_11";
  PlistArray queue;
  MergeOccurrence(queue, {code, Version(), PlatformString(), static_cast<double>(time(nullptr))}, NewEntryId());
  const std::string folder = ReportFolder();
  if (folder.empty() || !CreateDirectoryTree(folder, 0700) ||
      !AtomicWriteFile(JoinPath(folder, "queue.plist"), WritePlistXml(PlistValue(queue)), 0600).replaced) {
    std::fprintf(stderr, "crash_report_floor: the queue could not be written\n");
    return 1;
  }
  auto entry = SelectUpload(queue);
  if (!entry) return 1;
  bench::CurlPost post;
  const long status = post.post(OstFeedbackBaseUrl() + kUploadPath, OstFeedbackCaFile(), ReportPayload(*entry));
  if (status != 200 && status != 201) {
    std::fprintf(stderr, "crash_report_floor: the service answered %ld\n", status);
    return 1;
  }
  return 0;
}
