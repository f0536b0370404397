// SPDX-License-Identifier: MIT
// Reports an earlier build kept under ~/Library/Application Support move
// into the report folder. The former folder is a copy of one the earlier
// build wrote (former_reports: its queue after four command bytes, two of
// its drafts, its lock files).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <map>
#include <set>

#include "platform/files.h"
#include "reports/report_migration.h"
#include "reports/report_store.h"
#include "tests/support/file_checks.h"
#include "tests/support/report_entries.h"
#include "tests/support/temp_dir.h"

namespace ost::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kFixture = OSTRELLE_FORMER_REPORTS;
const std::vector<std::string> kFormerIds = {"08A0870C-3F99-4327-88EB-8A5CB79959B0",
                                             "B123A21C-CFEF-4CA9-A5A7-A24328974BEF",
                                             "14283870-CA2C-4456-8E58-B169BF8B9575"};
const std::string kDraftA = "draft-000662dea7f12140-7C1E9A42-5B6D-4E8F-9A0B-1C2D3E4F5A6B.json";
const std::string kDraftB = "draft-000662deadef1bf1-0F9E8D7C-6B5A-4938-8271-605F4E3D2C1B.json";

std::vector<std::string> IdsOf(const std::optional<PlistArray>& queue) {
  std::vector<std::string> ids;
  for (const auto& element : queue.value_or(PlistArray{})) {
    const auto* entry = element.as<PlistDict>();
    const PlistValue* id = entry ? Find(*entry, "id") : nullptr;
    ids.push_back(id && id->as<std::string>() ? *id->as<std::string>() : "?");
  }
  return ids;
}

// File name -> content, for the regular files of a folder ({} when it is
// missing).
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& item : fs::directory_iterator(folder))
    if (item.is_regular_file()) files[item.path().filename()] = ReadFile(item.path()).value_or("?");
  return files;
}

class FormerReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The former folder as the earlier build leaves it: folders 0700, files
    // 0600.
    ASSERT_TRUE(CreateDirectoryTree(JoinPath(former_, "Drafts"), 0700));
    for (const auto& item : fs::recursive_directory_iterator(kFixture)) {
      if (!item.is_regular_file()) continue;
      std::string to = JoinPath(former_, fs::relative(item.path(), kFixture));
      fs::copy_file(item.path(), to);
      chmod(to.c_str(), 0600);
    }
    fixtureQueue_ = ReadQueueIn(former_);
    ASSERT_EQ(IdsOf(fixtureQueue_), kFormerIds);
    fixtureDrafts_ = FilesIn(JoinPath(former_, "Drafts"));
    ASSERT_EQ(fixtureDrafts_.size(), 2u);
  }

  // What the former folder keeps after a complete move: its two lock files.
  void expectFormerEmptied() {
    EXPECT_FALSE(fs::exists(JoinPath(former_, "queue.plist")));
    EXPECT_EQ(FilesIn(JoinPath(former_, "Drafts")), (std::map<std::string, std::string>{}));
    EXPECT_EQ(FilesIn(former_), (std::map<std::string, std::string>{{"drafts.lock", ""}, {"queue.lock", ""}}));
  }

  TempDir home_;
  const std::string former_ = FormerReportFolder(home_.path());
  ReportStore store_{*ChooseReportFolder(nullptr, home_.path())};
  std::optional<PlistArray> fixtureQueue_;
  std::map<std::string, std::string> fixtureDrafts_;
};

TEST_F(FormerReports, OnlyTheFormerFolderMovesWhole) {
  ASSERT_TRUE(MoveFormerReports(former_, store_));

  EXPECT_EQ(ReadQueueIn(store_.folder()), fixtureQueue_) << "the entries did not move as they were";
  EXPECT_EQ(FilesIn(JoinPath(store_.folder(), "Drafts")), fixtureDrafts_);
  EXPECT_EQ(ModeOf(store_.folder()), 0700);
  EXPECT_EQ(ModeOf(JoinPath(store_.folder(), "Drafts")), 0700);
  EXPECT_EQ(ModeOf(store_.queueFile()), 0600);
  EXPECT_EQ(ModeOf(JoinPath(store_.folder(), "Drafts/" + kDraftA)), 0600);
  expectFormerEmptied();

  // Once: a second start finds nothing to move and changes nothing.
  ASSERT_TRUE(MoveFormerReports(former_, store_));
  EXPECT_EQ(ReadQueueIn(store_.folder()), fixtureQueue_);
  EXPECT_EQ(FilesIn(JoinPath(store_.folder(), "Drafts")), fixtureDrafts_);
}

// The new folder has reports of its own, and holds some of the former ones
// already: those of a move cut short after the new queue was written, or a
// draft renamed before the companion was killed. The former entries join in
// front, nothing is doubled, nothing of either folder is lost.
TEST_F(FormerReports, BothFoldersJoinWithoutDoubling) {
  PlistDict movedBefore = fixtureQueue_->at(1).as<PlistDict>() ? *fixtureQueue_->at(1).as<PlistDict>() : PlistDict{};
  Set(movedBefore, "sent", 1797558300.5);  // uploaded from the new folder since
  WriteQueueIn(store_.folder(), {Entry("NEW-1", "CONTROL_FAILED"), movedBefore, Entry("NEW-2", "SIGNAL_11")});
  const std::string drafts = JoinPath(store_.folder(), "Drafts");
  ASSERT_TRUE(CreateDirectoryTree(drafts, 0700));
  ASSERT_TRUE(AtomicWriteFile(JoinPath(drafts, "draft-000662df00000000-NEWDRAFT.json"), "{\"new\":1}", 0600));
  ASSERT_TRUE(AtomicWriteFile(JoinPath(drafts, kDraftB), fixtureDrafts_[kDraftB], 0600));

  ASSERT_TRUE(MoveFormerReports(former_, store_));

  auto queue = ReadQueueIn(store_.folder());
  EXPECT_EQ(IdsOf(queue), (std::vector<std::string>{kFormerIds[0], kFormerIds[2], "NEW-1", kFormerIds[1], "NEW-2"}));
  EXPECT_EQ(queue->at(0), fixtureQueue_->at(0));
  EXPECT_EQ(queue->at(3), PlistValue(movedBefore)) << "the entry kept in the new folder was replaced";
  std::map<std::string, std::string> expected = fixtureDrafts_;
  expected["draft-000662df00000000-NEWDRAFT.json"] = "{\"new\":1}";
  EXPECT_EQ(FilesIn(drafts), expected);
  expectFormerEmptied();
}

// A former queue file that holds no queue stays in the former folder, under
// the name a damaged queue gets, and is not read again; the drafts move.
TEST_F(FormerReports, AFormerQueueThatIsNoQueueIsKeptAside) {
  WriteWholeFile(JoinPath(former_, "queue.plist"), "<plist><dict>");
  ASSERT_TRUE(MoveFormerReports(former_, store_));
  EXPECT_EQ(ReadFile(JoinPath(former_, "queue.plist.damaged")), "<plist><dict>");
  EXPECT_FALSE(fs::exists(store_.queueFile()));
  EXPECT_EQ(FilesIn(JoinPath(store_.folder(), "Drafts")), fixtureDrafts_);
}

// A data folder that is the former folder itself: nothing moves, nothing is
// removed.
TEST_F(FormerReports, ADataFolderAtTheFormerPlaceKeepsEverything) {
  ReportStore same(former_);
  ASSERT_TRUE(MoveFormerReports(former_, same));
  EXPECT_EQ(ReadQueueIn(former_), fixtureQueue_);
  EXPECT_EQ(FilesIn(JoinPath(former_, "Drafts")), fixtureDrafts_);
}

// An earlier build's companion that is still running files under the
// former folder's lock: the move waits for it, and takes what it filed.
TEST_F(FormerReports, WaitsForTheFormerQueuesLock) {
  ScopedFd lock(open(JoinPath(former_, "queue.lock").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);
  std::atomic<bool> moved{false};
  std::thread mover([&] { moved = MoveFormerReports(former_, store_); });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(store_.queueFile())) << "the queue moved while the former lock was held";
  // What the running companion files before it lets go moves too.
  PlistArray grown = *fixtureQueue_;
  grown.push_back(Entry("FILED-MEANWHILE", "CONTROL_FAILED"));
  WriteQueueIn(former_, grown);
  lock.reset();
  mover.join();
  EXPECT_TRUE(moved);
  EXPECT_EQ(ReadQueueIn(store_.folder()), grown);
}

// The data folder on another file system than the home (tmpfs): the files
// are copied durably, then removed from the former folder.
TEST_F(FormerReports, MovesToAnotherFileSystem) {
  std::string pattern = "/dev/shm/ostrelle-move-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern.data())) << "no folder under /dev/shm";
  struct Remove {
    std::string path;
    ~Remove() { fs::remove_all(path); }
  } remove{pattern};
  struct stat homeInfo {}, otherInfo {};
  ASSERT_EQ(stat(former_.c_str(), &homeInfo), 0);
  ASSERT_EQ(stat(pattern.c_str(), &otherInfo), 0);
  if (homeInfo.st_dev == otherInfo.st_dev) GTEST_SKIP() << "/dev/shm is on the temporary folder's file system";

  ReportStore elsewhere(JoinPath(pattern, "cn.local.ostrelle/AutomaticFeedback"));
  ASSERT_TRUE(MoveFormerReports(former_, elsewhere));
  EXPECT_EQ(ReadQueueIn(elsewhere.folder()), fixtureQueue_);
  EXPECT_EQ(FilesIn(JoinPath(elsewhere.folder(), "Drafts")), fixtureDrafts_);
  EXPECT_EQ(ModeOf(JoinPath(elsewhere.folder(), "Drafts/" + kDraftB)), 0600);
  expectFormerEmptied();
}

TEST(JoinFormerQueue, AddsInFrontWhatTheQueueLacks) {
  const PlistValue loose("not an entry");
  struct Case {
    const char* name;
    PlistArray into, former;
    bool added;
    PlistArray after;
  };
  const Case cases[] = {
      {"empty queue", {}, {Entry("A", "X"), Entry("B", "Y")}, true, {Entry("A", "X"), Entry("B", "Y")}},
      {"nothing former", {Entry("A", "X")}, {}, false, {Entry("A", "X")}},
      {"all held already", {Entry("B", "Y"), Entry("A", "X", 5)}, {Entry("A", "X"), Entry("B", "Y")}, false,
       {Entry("B", "Y"), Entry("A", "X", 5)}},
      {"some held", {Entry("B", "Y", 3)}, {Entry("A", "X"), Entry("B", "Y"), Entry("C", "Z")}, true,
       {Entry("A", "X"), Entry("C", "Z"), Entry("B", "Y", 3)}},
      // Past the queue's bound: nothing is dropped here; the next recording
      // trims the oldest.
      {"more than 64", {}, PlistArray(70, PlistValue(Entry("S", "X"))), true, PlistArray(70, PlistValue(Entry("S", "X")))},
      {"elements without an id join unless an equal one is there", {loose}, {loose, PlistValue(7)}, true,
       {PlistValue(7), loose}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlistArray queue = c.into;
    EXPECT_EQ(JoinFormerQueue(queue, c.former), c.added);
    EXPECT_EQ(queue, c.after);
  }
}

}  // namespace
}  // namespace ost::test
