// SPDX-License-Identifier: MIT
#pragma once
// Finds the source strings the code passes to OstLocalized: string literal
// arguments of OstLocalized in C++ files, read as the compiler reads them
// (comments left out, escapes decoded, raw literals taken as they stand,
// adjacent literals joined).

#include <cstddef>
#include <string>
#include <vector>

namespace ost::l10n {

struct SourceString {
  std::string text;      // the literal's value, UTF-8
  std::string location;  // "app/main_menu.cpp:23"
};

// The literal arguments in one file's text, in order. A call whose argument
// is not made only of ordinary or u8 string literals (with an optional
// suffix such as sv) is not a source string.
std::vector<SourceString> ScanSourceText(const std::string& text, const std::string& file);

struct SourceTreeScan {
  bool folder = false;  // the root is a folder
  size_t files = 0;     // C++ files read
  std::vector<SourceString> strings;
};

// The literal arguments in *.cpp, *.cc and *.h files under the module
// folders (app, reports, feedback, localization) of a source tree; the first
// location of each string.
SourceTreeScan ScanSourceTree(const std::string& root);

}  // namespace ost::l10n
