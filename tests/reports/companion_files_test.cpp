// The real companion under a real parent with its report files in states
// that another program (or a person) left behind: a FIFO or a file held
// locked. Whatever the files are, the companion never blocks without bound
// and always ends when its parent ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "platform/files.h"
#include "platform/preferences.h"
#include "reports/report_queue.h"
#include "tests/support/companion_harness.h"

namespace ost::test {
namespace {

using namespace std::chrono_literals;

bool ExitedWithZero(const std::optional<ExitStatus>& status) { return status && status->exited && status->code == 0; }

// Ends the parent normally (signal 0) or by a crash signal.
void EndParent(ParentProcess& parent, int signal) {
  if (signal == 0)
    parent.exitWith(0);
  else
    parent.dieFrom(signal);
}

// The companion read its command byte and is back on its event loop.
bool BackOnItsLoop(const ParentProcess& parent) {
  std::this_thread::sleep_for(300ms);
  return WaitUntil([&] { return parent.companionReady(); }, 5s);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

enum class Fifo { LockFile, QueueFile, PreferencesFile };

struct FifoCase {
  const char* name;
  Fifo fifo;
  int parentSignal;  // 0: the parent exits with status 0
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

const FifoCase kFifoCases[] = {
    {"LockFileThenExit", Fifo::LockFile, 0},
    {"LockFileThenCrash", Fifo::LockFile, SIGSEGV},
    {"QueueFileThenExit", Fifo::QueueFile, 0},
    {"QueueFileThenCrash", Fifo::QueueFile, SIGSEGV},
    {"PreferencesFileThenExit", Fifo::PreferencesFile, 0},
    {"PreferencesFileThenCrash", Fifo::PreferencesFile, SIGSEGV},
};

class FifoInPlaceOfAFile : public testing::TestWithParam<FifoCase> {};

// Opening a FIFO blocks until its other end is opened; no one ever opens it
// here. The companion takes it for a file it cannot use: a lock file it
// cannot lock, a queue that reads as empty (replaced at the next write), a
// preference file that gives no consent.
TEST_P(FifoInPlaceOfAFile, NeitherStopsTheCompanionNorOutlivesItsParent) {
  const FifoCase& c = GetParam();
  TempHome home;
  ASSERT_TRUE(CreateDirectoryTree(ReportFolder(), 0700));
  const std::string path = c.fifo == Fifo::LockFile    ? LockFilePath()
                           : c.fifo == Fifo::QueueFile ? QueueFilePath()
                                                       : PreferencesFile(kApplicationDomain);
  if (c.fifo != Fifo::PreferencesFile) home.setConsent(true);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);

  ParentProcess parent;
  parent.send("c");
  ASSERT_TRUE(BackOnItsLoop(parent)) << "the companion is stuck";
  if (c.fifo == Fifo::QueueFile) {
    ASSERT_TRUE(IsRegularFile(QueueFilePath())) << "the FIFO was not replaced by the next write";
    auto queue = home.queue();
    ASSERT_TRUE(queue && queue->size() == 1) << "the queue does not hold the one recording";
  } else {
    EXPECT_FALSE(IsRegularFile(QueueFilePath())) << "nothing can be recorded";
  }

  EndParent(parent, c.parentSignal);
  EXPECT_TRUE(ExitedWithZero(parent.waitForCompanion(15s)));
}

INSTANTIATE_TEST_SUITE_P(Cases, FifoInPlaceOfAFile, testing::ValuesIn(kFifoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that holds the queue lock and never lets go (stopped, or stuck on
// a dead disk) costs each recording a bounded wait: the recording then
// fails, and the parent's end is handled.
class LockHeldForever : public testing::TestWithParam<int> {};

TEST_P(LockHeldForever, DelaysTheCompanionOnlyBoundedly) {
  TempHome home;
  home.setConsent(true);
  ASSERT_TRUE(CreateDirectoryTree(ReportFolder(), 0700));
  ParentProcess parent;
  ScopedFd lock(open(LockFilePath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);

  parent.send("c");
  std::this_thread::sleep_for(300ms);
  EndParent(parent, GetParam());
  // A crash waits twice: once for the command, once for the crash report.
  EXPECT_TRUE(ExitedWithZero(parent.waitForCompanion(30s)));
  EXPECT_FALSE(IsRegularFile(QueueFilePath()));
}

INSTANTIATE_TEST_SUITE_P(Endings, LockHeldForever, testing::Values(0, SIGSEGV),
                         [](const auto& info) { return info.param == 0 ? "Exit" : "Crash"; });

}  // namespace
}  // namespace ost::test
