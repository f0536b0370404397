// SPDX-License-Identifier: MIT
// The cost of one durable `record:` (consent read, lock, read, merge, durable
// atomic write of the queue) beside its floor: a bare durable write of the
// same bytes (write and fsync a file, rename it, fsync the folder). The two
// run interleaved, floor then record, write by write: a disk flush's cost
// drifts with what the rest of the machine flushes. Each pair of figures is
// the mean time of one write over a batch of each. Printed: min / median /
// max over the pairs of record / floor, with a queue of 1 and of 64 entries.
//
// The report folder lives in a new folder under $TMPDIR (else /tmp); point
// TMPDIR at the disk to be measured. Usage: record_bench [pairs [writes per turn]]

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/turns.h"
#include "platform/files.h"
#include "platform/glib_owned.h"
#include "platform/plist_value.h"
#include "platform/preferences.h"
#include "platform/system_info.h"
#include "reports/automatic_feedback.h"
#include "reports/report_queue.h"
#include "reports/report_store.h"
#include "tests/support/temp_home.h"

namespace {

using namespace ost;

// A queue of `entries` entries, the newest of code "BENCH", written to disk.
void PrepareQueue(ReportStore& store, int entries) {
  store.changeCreatingFolder([entries](PlistArray& queue) {
    queue.clear();
    for (int i = 0; i < entries; ++i) {
      std::string code = i + 1 == entries ? "BENCH" : "OTHER_" + std::to_string(i);
      MergeOccurrence(queue, {code, Version(), PlatformString(), static_cast<double>(time(nullptr))}, NewEntryId());
    }
    return true;
  });
}

// The floor: what any durable replacement of a file must do.
bool DurableWrite(const std::string& temp, const std::string& target, const std::string& folder,
                  const std::string& bytes) {
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok && rename(temp.c_str(), target.c_str()) == 0;
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = dir >= 0 && fsync(dir) == 0 && ok;
  if (dir >= 0) close(dir);
  return ok;
}

void Figure(const ost::test::TempHome& home, int entries, int pairs, int writes) {
  ReportStore store(home.reportFolder());
  PrepareQueue(store, entries);
  OstAutomaticFeedback::Configuration configuration;
  configuration.flushDelay = std::chrono::hours(1);  // no upload during the run
  // The consent is read from the preference file at every record:, as the
  // companion reads it.
  OstAutomaticFeedback feedback(store, configuration);
  feedback.record("BENCH");  // the queue as every turn finds it: the entry's count raised
  const std::string bytes = ReadFile(store.queueFile()).value_or("");
  const std::string folder = JoinPath(home.path(), "floor");
  CreateDirectoryTree(folder, 0700);
  const std::string temp = JoinPath(folder, "file.tmp"), target = JoinPath(folder, "file");
  const std::optional<bench::Pairs> figure = bench::Interleave(
      pairs, writes, [&] { return DurableWrite(temp, target, folder, bytes); },
      [&] { return feedback.record("BENCH"); });
  if (!figure) {
    std::fprintf(stderr, "record_bench: a write failed\n");
    std::exit(1);
  }
  bench::PrintRatio("record:, " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") + " (" +
                        std::to_string(bytes.size()) + " bytes)",
                    *figure, "us", entries == 1 ? "none set, 1.3 measured outside" : "none set, 1.5 measured outside");
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int writes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  ost::test::TempHome home;
  home.setConsent(true);
  std::printf("durable record: beside a bare durable write of the same bytes, in turns; report folder under %s\n"
              "  ratio record / floor: min / median / max\n",
              home.path().c_str());
  for (int entries : {1, 64}) Figure(home, entries, pairs, writes);
  return 0;
}
