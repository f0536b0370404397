// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/files.h"
#include "platform/preferences.h"
#include "tests/support/command_output.h"

namespace ost::l10n::testing {
TranslationTable Table(const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
  TranslationTable table;
  for (const auto& [key, value] : entries) table.Set(key, value);
  return table;
}

// environment_ uses config_.path(), so config_ has to be constructed first, which member
// declaration order decides. LC_MESSAGES is emptied so it cannot leak in from the surrounding
// environment.
FreshLocalization::FreshLocalization(const Setup& setup)
    : environment_({{"XDG_CONFIG_HOME", config_.path()},
                    {"LANGUAGE", setup.language},
                    {"LC_ALL", setup.lcAll},
                    {"LC_MESSAGES", ""},
                    {"LANG", setup.lang}}),
      defaults_(ParseArgumentDomain(setup.arguments), kApplicationDomain),
      localization_(defaults_),
      installed_(localization_) {
  // Each preferences file is written only when its setup map is non-empty. It goes into the
  // temporary config directory, named after its domain with .plist.
  if (!setup.application.empty())
    config_.write(std::string(kApplicationDomain) + ".plist", WritePlistXml(PlistValue(setup.application)));
  if (!setup.global.empty())
    config_.write(std::string(kGlobalDomain) + ".plist", WritePlistXml(PlistValue(setup.global)));
}

ChildResult RunInChild(const std::function<std::string()>& body, int timeoutSeconds) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  // The child writes the whole result of body to the pipe and leaves with _exit, which skips the
  // exit handlers inherited from the test process. Exit code 3 reports a failed write.
  if (pid == 0) {
    close(fds[0]);
    std::string text = body();
    for (size_t done = 0; done < text.size();) {
      ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(3);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  // Closing the write end here lets the read end see end of file once the child exits. If pipe or
  // fork fails, the default result is returned.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  auto collected = test::CollectOutput(pid, fds[0], -1, std::chrono::seconds(timeoutSeconds));
  close(fds[0]);
  return {collected.finished, collected.exitCode, std::move(collected.out)};
}

}  // namespace ost::l10n::testing
