#pragma once
// Finds the source strings the code passes to OstLocalized: string literal
// arguments of OstLocalized in C++ files, comments left out.

#include <string>
#include <vector>

namespace ost::l10n {

struct SourceString {
  std::string text;      // the literal's value, UTF-8
  std::string location;  // "app/main_menu.cpp:23"
};

// The literal arguments in one file's text, in order.
std::vector<SourceString> ScanSourceText(const std::string& text, const std::string& file);

// The literal arguments in *.cpp, *.cc and *.h files under the module
// folders (app, reports, feedback, localization) of a source tree; the first
// location of each string. Nothing for a missing tree.
std::vector<SourceString> ScanSourceTree(const std::string& root);

}  // namespace ost::l10n
