// SPDX-License-Identifier: MIT
// The report store on a real temporary folder: where the folder is, what a
// queue file that cannot be read or holds no queue costs, and the store in a
// process under fault injection (strace) and beside many others.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/scoped_dir.h"
#include "reports/report_store.h"
#include "tests/support/command_output.h"
#include "tests/support/file_checks.h"
#include "tests/support/real_processes.h"
#include "tests/support/report_entries.h"
#include "tests/support/temp_reports.h"

namespace ost::test {
namespace {

using namespace std::chrono_literals;

TEST(ReportFolderPlace, FollowsTheDataFolderElseTheHome) {
  struct Case {
    const char* dataHome;
    std::optional<std::string> home;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/cn.local.ostrelle/AutomaticFeedback"},
      {"/data/", "/home/u", "/data/cn.local.ostrelle/AutomaticFeedback"},
      {nullptr, "/home/u", "/home/u/.local/share/cn.local.ostrelle/AutomaticFeedback"},
      {"", "/home/u", "/home/u/.local/share/cn.local.ostrelle/AutomaticFeedback"},
      // A relative data folder would name another folder for every working
      // folder: it is passed over.
      {"data", "/home/u", "/home/u/.local/share/cn.local.ostrelle/AutomaticFeedback"},
      {"/data", std::nullopt, "/data/cn.local.ostrelle/AutomaticFeedback"},
      {nullptr, std::nullopt, std::nullopt},
      {"relative", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dataHome ? c.dataHome : "(unset)") + " / " + c.home.value_or("(no home)"));
    EXPECT_EQ(ChooseReportFolder(c.dataHome, c.home), c.folder);
  }
  EXPECT_EQ(FormerReportFolder("/home/u"), "/home/u/Library/Application Support/cn.local.ostrelle/AutomaticFeedback");
}

TEST(ReportStoreWithoutAFolder, FailsEveryChange) {
  ReportStore store("");
  bool ran = false;
  auto change = [&](PlistArray&) {
    ran = true;
    return true;
  };
  EXPECT_FALSE(store.changeCreatingFolder(change));
  EXPECT_FALSE(store.changeExisting(change));
  EXPECT_FALSE(ran);
  EXPECT_EQ(store.queueFile(), "");
}

// A queue file that holds no queue reads as empty; the write that replaces
// it first renames it to queue.plist.damaged, replacing the copy kept
// before, so one copy at most is kept. A change that writes nothing leaves
// it where it is.
TEST(DamagedQueue, IsKeptAsideOnceBeforeItIsReplaced) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {"garbage", [](const std::string& path) { WriteWholeFile(path, "<?xml garbage"); }},
      {"empty", [](const std::string& path) { WriteWholeFile(path, ""); }},
      {"dictionary root",
       [](const std::string& path) { WriteWholeFile(path, WritePlistXml(PlistValue(PlistDict{{"a", 1}}))); }},
      {"beyond the reader's bound",
       [](const std::string& path) { WriteWholeFile(path, std::string(kPlistMaxBytes + 1, ' ')); }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
  };
  TempReports reports;
  ASSERT_TRUE(CreateDirectoryTree(reports.folder(), 0700));
  const std::string damaged = reports.queueFile() + ".damaged";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(reports.queueFile().c_str());
    c.make(reports.queueFile());
    struct stat before {};
    ASSERT_EQ(lstat(reports.queueFile().c_str(), &before), 0);

    // Reading alone leaves it in place.
    size_t seen = 99;
    ASSERT_TRUE(reports.store().changeExisting([&](PlistArray& queue) {
      seen = queue.size();
      return false;
    }));
    EXPECT_EQ(seen, 0u);
    struct stat now {};
    ASSERT_EQ(lstat(reports.queueFile().c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);

    ASSERT_TRUE(reports.store().changeExisting([](PlistArray& queue) {
      queue.push_back(Entry("A", "CONTROL_FAILED"));
      return true;
    }));
    struct stat kept {};
    ASSERT_EQ(lstat(damaged.c_str(), &kept), 0) << "the damaged file was not kept";
    EXPECT_EQ(kept.st_ino, before.st_ino) << "the copy kept is not the file that was replaced";
    EXPECT_EQ(reports.queue(), (PlistArray{Entry("A", "CONTROL_FAILED")}));
    EXPECT_EQ(FolderNames(reports.folder()), (std::vector<std::string>{"queue.lock", "queue.plist", "queue.plist.damaged"}));
  }
}

// One open or read of the queue file fails inside a filing by a real
// process (strace injects the error into that one system call): that filing
// fails, and every entry filed before it, and after, is there.
TEST(QueueReadFault, FailsTheFilingAndLosesNothing) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_FAIL() << "strace is not installed (scripts/setup installs it)";
  struct Case {
    const char* call;
    const char* error;
    std::string filed;                // one character per filing of A, B, C, D
    std::vector<std::string> after;   // the codes after the five earlier ones
  };
  // Each filing opens the queue file once and reads it twice (its bytes,
  // then the end): the third open is C's, the third read B's.
  const Case cases[] = {
      {"openat", "EIO", "1101", {"A", "B", "D"}},
      {"openat", "EMFILE", "1101", {"A", "B", "D"}},
      {"openat", "EACCES", "1101", {"A", "B", "D"}},
      {"read", "EIO", "1011", {"A", "C", "D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.error);
    TempReports reports;
    PlistArray earlier;
    for (int i = 0; i < 5; ++i) earlier.push_back(Entry("EARLIER-" + std::to_string(i), "CODE_" + std::to_string(i)));
    reports.writeQueue(earlier);

    const std::string inject = std::string(c.call) + ":error=" + c.error + ":when=3";
    ProgramResult result = RunProgram({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", reports.queueFile(),
                                       "-e", std::string("trace=") + c.call, "-e", "inject=" + inject,
                                       BinaryPath("report_filer"), reports.folder(), "1", "A", "B", "C", "D"},
                                      30s);
    ASSERT_TRUE(result.finished && result.exitCode == 0) << result.err;
    EXPECT_EQ(result.out, c.filed) << "only the filing whose read failed fails";

    auto queue = reports.queue();
    ASSERT_TRUE(queue) << "the queue file is gone or unreadable";
    std::vector<std::string> codes;
    for (const auto& element : *queue) codes.push_back(*Find(*element.as<PlistDict>(), "code")->as<std::string>());
    std::vector<std::string> expected = {"CODE_0", "CODE_1", "CODE_2", "CODE_3", "CODE_4"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(ModeOf(reports.queueFile() + ".damaged"), -1) << "a queue that could not be read is no damaged queue";
  }
}

}  // namespace
}  // namespace ost::test
