#pragma once
// Helpers for the localization tests: temporary folders, tables written
// as the resources write them, and child processes for the process-wide
// language state (settled once per process).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "localization/translation_table.h"
#include "tests/support/temp_dir.h"

namespace ost::l10n::testing {

using ost::test::TempDir;

TranslationTable Table(const std::vector<std::pair<std::u16string, std::u16string>>& entries);

struct ChildResult {
  bool finished = false;  // exited within the time limit
  int exitCode = -1;
  std::string output;     // what the child wrote
};

// Runs `body` in a forked child and collects the text it returns. The
// child starts with the parent's memory, so the language state is fresh as
// long as the parent never touched it. A child that runs longer than
// `timeoutSeconds` is killed and reported as not finished.
ChildResult RunInChild(const std::function<std::string()>& body, int timeoutSeconds = 30);

// Runs a program with arguments and collects its standard output and error.
struct ProgramResult {
  bool finished = false;
  int exitCode = -1;
  std::string out;
  std::string err;
};
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds = 30);

}  // namespace ost::l10n::testing
