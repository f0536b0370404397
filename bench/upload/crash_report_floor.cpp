// SPDX-License-Identifier: MIT
// The floor of "parent crash -> report stored at the service": a program
// that, like the companion, is already running when the crash comes and
// does only that job then. It waits on its standard input; its end (the
// bench closes the pipe, as a parent's end reaches the companion) is the
// crash. Then it loads libcurl (the companion loads its HTTP transport
// after the crash too), records the crash report in the user's report folder the
// way the companion does (the same entry, the same durable write) before
// posting it, posts the same payload to the same feedback address over
// HTTPS, trusting the same authority, and exits 0 when the service took
// it. Usage: crash_report_floor [report code], SIGNAL_11 by default.

#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/files.h"
#include "platform/plist_value.h"
#include "platform/system_info.h"
#include "reports/feedback_request.h"
#include "reports/report_queue.h"
#include "reports/upload_rules.h"

namespace {

// libcurl's easy interface, loaded when the crash comes.
struct Curl {
  decltype(&curl_easy_init) init = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_easy_getinfo) getinfo = nullptr;
  decltype(&curl_easy_cleanup) cleanup = nullptr;
  decltype(&curl_slist_append) append = nullptr;
  decltype(&curl_slist_free_all) freeAll = nullptr;

  bool load() {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    init = reinterpret_cast<decltype(init)>(dlsym(library, "curl_easy_init"));
    setopt = reinterpret_cast<decltype(setopt)>(dlsym(library, "curl_easy_setopt"));
    perform = reinterpret_cast<decltype(perform)>(dlsym(library, "curl_easy_perform"));
    getinfo = reinterpret_cast<decltype(getinfo)>(dlsym(library, "curl_easy_getinfo"));
    cleanup = reinterpret_cast<decltype(cleanup)>(dlsym(library, "curl_easy_cleanup"));
    append = reinterpret_cast<decltype(append)>(dlsym(library, "curl_slist_append"));
    freeAll = reinterpret_cast<decltype(freeAll)>(dlsym(library, "curl_slist_free_all"));
    return init && setopt && perform && getinfo && cleanup && append && freeAll;
  }

  size_t static Discard(char*, size_t size, size_t count, void*) { return size * count; }

  // The reply's HTTP status; 0 when the transfer failed.
  long post(const std::string& url, const std::string& caFile, const std::string& body) const {
    CURL* handle = init();
    curl_slist* headers = append(nullptr, "Content-Type: application/json");
    setopt(handle, CURLOPT_URL, url.c_str());
    if (!caFile.empty()) setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    setopt(handle, CURLOPT_NOSIGNAL, 1L);
    setopt(handle, CURLOPT_HTTPHEADER, headers);
    setopt(handle, CURLOPT_POSTFIELDS, body.data());
    setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    setopt(handle, CURLOPT_WRITEFUNCTION, &Curl::Discard);
    long status = 0;
    if (perform(handle) == CURLE_OK) getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    freeAll(headers);
    cleanup(handle);
    return status;
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace ost;
  const std::string code = argc > 1 ? argv[1] : "SIGNAL_11";
  // Running and idle until the crash: the end of standard input.
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  Curl curl;
  if (!curl.load()) {
    std::fprintf(stderr, "crash_report_floor: libcurl could not be loaded\n");
    return 1;
  }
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
  const long status = curl.post(OstFeedbackBaseUrl() + kUploadPath, OstFeedbackCaFile(), ReportPayload(*entry));
  if (status != 200 && status != 201) {
    std::fprintf(stderr, "crash_report_floor: the service answered %ld\n", status);
    return 1;
  }
  return 0;
}
