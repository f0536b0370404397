// SPDX-License-Identifier: MIT
// The real companion under a real parent with its report files in states
// that another program (or a person) left behind: a FIFO or a file held
// locked. Whatever the files are, the companion never blocks without bound
// and always ends when its parent ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/files.h"
#include "platform/preferences.h"
#include "tests/support/companion_harness.h"
#include "tests/support/file_checks.h"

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
// cannot lock, a queue that reads as empty (kept aside and replaced at the
// next write), a preference file that gives no consent.
TEST_P(FifoInPlaceOfAFile, NeitherStopsTheCompanionNorOutlivesItsParent) {
  const FifoCase& c = GetParam();
  TempHome home;
  ASSERT_TRUE(CreateDirectoryTree(home.reportFolder(), 0700));
  const std::string path = c.fifo == Fifo::LockFile    ? home.lockFile()
                           : c.fifo == Fifo::QueueFile ? home.queueFile()
                                                       : PreferencesFile(kApplicationDomain);
  if (c.fifo != Fifo::PreferencesFile) home.setConsent(true);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);

  ParentProcess parent;
  parent.send("c");
  ASSERT_TRUE(BackOnItsLoop(parent)) << "the companion is stuck";
  if (c.fifo == Fifo::QueueFile) {
    ASSERT_TRUE(IsRegularFile(home.queueFile())) << "the FIFO was not replaced by the next write";
    struct stat kept {};
    EXPECT_TRUE(lstat((home.queueFile() + ".damaged").c_str(), &kept) == 0 && S_ISFIFO(kept.st_mode))
        << "the FIFO was not kept aside";
    auto queue = home.queue();
    ASSERT_TRUE(queue && queue->size() == 1) << "the queue does not hold the one recording";
  } else {
    EXPECT_FALSE(IsRegularFile(home.queueFile())) << "nothing can be recorded";
  }

  EndParent(parent, c.parentSignal);
  EXPECT_TRUE(ExitedWithZero(parent.waitForCompanion(15s)));
}

INSTANTIATE_TEST_SUITE_P(Cases, FifoInPlaceOfAFile, testing::ValuesIn(kFifoCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string BigEndian(uint64_t value, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[size - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A binary property list whose root dictionary maps "automaticFeedback" to
// true and "note" to a UTF-16 string holding U+0000.
std::string ConsentWithNulInAString() {
  const std::vector<std::string> objects = {
      "\xD2\x01\x02\x03\x04", "\x5F\x10\x11" "automaticFeedback", "\x54note", "\x09",
      std::string("\x62\x00\xE9\x00\x00", 5)};
  std::string out = "bplist00";
  std::string table;
  for (const auto& object : objects) {
    table += static_cast<char>(out.size());
    out += object;
  }
  const uint64_t at = out.size();
  return out + table + std::string(6, '\0') + "\x01\x01" + BigEndian(objects.size(), 8) + BigEndian(0, 8) +
         BigEndian(at, 8);
}

std::string DeepXml(size_t levels) {
  std::string out = "<plist>";
  for (size_t i = 0; i < levels; ++i) out += "<array>";
  return out + "</plist>";
}

enum class Crafted { QueueFile, PreferencesFile };

struct CraftedCase {
  const char* name;
  Crafted file;
  std::string bytes;
  bool recorded;  // whether the command byte is recorded
};

void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.name; }

const CraftedCase kCraftedCases[] = {
    {"QueueOfDeepXml", Crafted::QueueFile, DeepXml(300000), true},
    {"QueueWithNulInABinaryString", Crafted::QueueFile, ConsentWithNulInAString(), true},
    {"PreferencesWithNulInABinaryString", Crafted::PreferencesFile, ConsentWithNulInAString(), true},
    {"PreferencesOfDeepXml", Crafted::PreferencesFile, DeepXml(300000), false},
};

class CraftedFileAtStart : public testing::TestWithParam<CraftedCase> {};

// The companion reads the preference file and the queue as it starts (the
// first flush) and at every recording. A queue file that holds no queue
// counts as empty and is kept aside before the next write replaces it;
// preferences it cannot read give no consent.
TEST_P(CraftedFileAtStart, IsReadWithoutHarm) {
  const CraftedCase& c = GetParam();
  TempHome home;
  ASSERT_TRUE(CreateDirectoryTree(home.reportFolder(), 0700));
  const std::string path = c.file == Crafted::QueueFile ? home.queueFile() : PreferencesFile(kApplicationDomain);
  if (c.file == Crafted::QueueFile) home.setConsent(true);
  ScopedFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_EQ(write(out.get(), c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));

  ParentProcess parent;
  parent.send("c");
  ASSERT_TRUE(BackOnItsLoop(parent));
  auto queue = home.queue();
  if (c.recorded) {
    ASSERT_TRUE(queue && !queue->empty());
    const auto* entry = queue->back().as<PlistDict>();
    ASSERT_TRUE(entry && Find(*entry, "code"));
    EXPECT_EQ(*Find(*entry, "code"), PlistValue("CONTROL_FAILED"));
  } else {
    EXPECT_FALSE(queue) << "recorded without consent";
  }
  parent.exitWith(0);
  EXPECT_TRUE(ExitedWithZero(parent.waitForCompanion(15s)));
}

INSTANTIATE_TEST_SUITE_P(Cases, CraftedFileAtStart, testing::ValuesIn(kCraftedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that holds the queue lock and never lets go (stopped, or stuck on
// a dead disk) costs each recording a bounded wait: the recording then
// fails, and the parent's end is handled.
class LockHeldForever : public testing::TestWithParam<int> {};

TEST_P(LockHeldForever, DelaysTheCompanionOnlyBoundedly) {
  TempHome home;
  home.setConsent(true);
  ASSERT_TRUE(CreateDirectoryTree(home.reportFolder(), 0700));
  ParentProcess parent;
  ScopedFd lock(open(home.lockFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);

  parent.send("c");
  std::this_thread::sleep_for(300ms);
  EndParent(parent, GetParam());
  // A crash waits twice: once for the command, once for the crash report.
  EXPECT_TRUE(ExitedWithZero(parent.waitForCompanion(30s)));
  EXPECT_FALSE(IsRegularFile(home.queueFile()));
}

INSTANTIATE_TEST_SUITE_P(Endings, LockHeldForever, testing::Values(0, SIGSEGV),
                         [](const auto& info) { return info.param == 0 ? "Exit" : "Crash"; });

// A home the earlier build used (its folder as it left it: former_reports)
// gets the companion's folder at its first start: the queue and the drafts
// move, and the companion works on them there.
TEST(FormerReportFolder, MovesAtTheFirstStart) {
  namespace fs = std::filesystem;
  TempHome home;
  home.setConsent(true);
  const std::string former = home.formerReportFolder(), fixture = OSTRELLE_FORMER_REPORTS;
  ASSERT_TRUE(CreateDirectoryTree(JoinPath(former, "Drafts"), 0700));
  for (const auto& item : fs::recursive_directory_iterator(fixture))
    if (item.is_regular_file()) fs::copy_file(item.path(), JoinPath(former, fs::relative(item.path(), fixture)));
  const auto formerQueue = ReadPlistFile(JoinPath(former, "queue.plist"));
  ASSERT_TRUE(formerQueue && formerQueue->is<PlistArray>());
  const size_t formerEntries = formerQueue->as<PlistArray>()->size();

  ParentProcess parent;
  parent.send("w");
  ASSERT_TRUE(BackOnItsLoop(parent));
  auto queue = home.queue();
  ASSERT_TRUE(queue) << "no queue in the new folder";
  ASSERT_EQ(queue->size(), formerEntries + 1);
  for (size_t i = 0; i < formerEntries; ++i)
    EXPECT_EQ(*Find(*(*queue)[i].as<PlistDict>(), "id"), *Find(*formerQueue->as<PlistArray>()->at(i).as<PlistDict>(), "id"));
  EXPECT_EQ(*Find(*queue->back().as<PlistDict>(), "code"), PlistValue("CONTROL_HEARTBEAT_FAILED"));
  EXPECT_FALSE(fs::exists(JoinPath(former, "queue.plist")));
  size_t drafts = 0;
  for (const auto& item : fs::directory_iterator(JoinPath(home.reportFolder(), "Drafts"))) drafts += item.is_regular_file();
  EXPECT_EQ(drafts, 2u);
  parent.exitWith(0);
  EXPECT_TRUE(ExitedWithZero(parent.waitForCompanion(15s)));
}

// A process of its own that takes the lock on `path` and stops itself
// (SIGSTOP) holding it, as a companion stopped in a debugger or by job
// control does; killed when this goes.
class StoppedLockHolder {
 public:
  explicit StoppedLockHolder(const std::string& path) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      raise(SIGSTOP);
      _exit(0);
    }
    int status = 0;
    stopped_ = pid_ > 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  ~StoppedLockHolder() { release(); }
  bool holding() const { return stopped_; }
  void release() {
    if (pid_ <= 0) return;
    KillAndReap(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

// Command bytes the companion acts on while a stopped process holds the
// queue's lock, or the drafts' lock with a draft waiting: the parent's end
// is handled at once whatever is still queued. (Each byte used to wait its
// 5 seconds for the lock first: 40 s for 8 bytes.) Bytes still waiting then
// are dropped.
TEST(LockHeldByAStoppedProcess, TheParentsEndIsHandledAtOnce) {
  struct Case {
    const char* name;
    const char* lock;   // in the report folder
    const char* bytes;  // c files a report; u sends the drafts
  };
  const Case cases[] = {
      {"the queue's lock, failures filed", "queue.lock", "cccccccc"},
      {"the drafts' lock, drafts sent", "drafts.lock", "uuuuuuuu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    home.setConsent(true);
    ASSERT_TRUE(CreateDirectoryTree(JoinPath(home.reportFolder(), "Drafts"), 0700));
    WriteWholeFile(JoinPath(home.reportFolder(), "Drafts/draft-0000000000000001-WAITING.json"),
                   R"({"clientEventID":"WAITING","description":"words"})");
    // Taken once the companion waits on its loop: its start's own sends
    // would wait for it too.
    ParentProcess parent;
    StoppedLockHolder holder(JoinPath(home.reportFolder(), c.lock));
    ASSERT_TRUE(holder.holding());
    parent.send(c.bytes);
    std::this_thread::sleep_for(300ms);  // the first byte waits for the lock
    const auto ended = std::chrono::steady_clock::now();
    parent.exitWith(0);
    EXPECT_TRUE(ExitedWithZero(parent.waitForCompanion(60s)));
    const auto outlived = std::chrono::steady_clock::now() - ended;
    EXPECT_LT(outlived, 1500ms) << "the companion outlived its parent by "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(outlived).count() << " ms";
    if (std::string(c.lock) == "queue.lock") {
      EXPECT_FALSE(IsRegularFile(home.queueFile())) << "a byte was filed though the lock was never free";
    }
  }
}

// After a crash the crash report still waits for the lock, within the
// crash's limit: the holder goes half a second after the crash, and the
// report is filed.
TEST(LockHeldByAStoppedProcess, TheCrashReportStillWaitsForTheLock) {
  TempHome home;
  home.setConsent(true);
  ASSERT_TRUE(CreateDirectoryTree(home.reportFolder(), 0700));
  StoppedLockHolder holder(home.lockFile());
  ASSERT_TRUE(holder.holding());
  ParentProcess parent;
  parent.send("cccccccc");
  std::this_thread::sleep_for(300ms);
  parent.dieFrom(SIGSEGV);
  std::this_thread::sleep_for(500ms);
  holder.release();
  EXPECT_TRUE(ExitedWithZero(parent.waitForCompanion(30s)));
  bool crashFiled = false;
  for (const auto& element : home.queue().value_or(PlistArray{})) {
    const auto* entry = element.as<PlistDict>();
    const PlistValue* code = entry ? Find(*entry, "code") : nullptr;
    crashFiled = crashFiled || (code && *code == PlistValue("SIGNAL_11"));
  }
  EXPECT_TRUE(crashFiled) << "the crash report was not filed";
}

}  // namespace
}  // namespace ost::test
