// SPDX-License-Identifier: MIT
#include "source_scan.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "cpp_tokens.h"
#include "platform/files.h"

namespace ost::l10n {

std::vector<SourceString> ScanSourceText(const std::string& text, const std::string& file) {
  std::vector<CppToken> tokens = CppTokens(text);
  std::vector<SourceString> found;
  // Checks the bounds, so looking past the last token gives false.
  const auto isPunctuator = [&tokens](size_t i, char c) {
    return i < tokens.size() && tokens[i].kind == CppToken::kPunctuator && tokens[i].text == std::string(1, c);
  };
  for (size_t at = 0; at < tokens.size(); ++at) {
    if (tokens[at].kind != CppToken::kIdentifier || tokens[at].text != "OstLocalized" || !isPunctuator(at + 1, '('))
      continue;
    std::string value;
    size_t i = at + 2;
    // Adjacent narrow literals are joined, so OstLocalized("a" "b") gives "ab"; a call whose first
    // argument is not a literal leaves i at at + 2 and is skipped.
    for (; i < tokens.size() && tokens[i].kind == CppToken::kNarrowString; ++i) value += tokens[i].text;
    // Anything else after the literals, such as a comma before a second argument, means no closing
    // parenthesis here and no source string.
    if (i > at + 2 && isPunctuator(i, ')'))
      found.push_back({std::move(value), file + ":" + std::to_string(tokens[at].line)});
  }
  return found;
}

SourceTreeScan ScanSourceTree(const std::string& root) {
  namespace fs = std::filesystem;
  SourceTreeScan scan;
  std::error_code error;
  scan.folder = fs::is_directory(root, error);
  std::vector<fs::path> files;
  for (const char* folder : {"app", "reports", "feedback", "localization"}) {
    // A missing module folder sets error and just ends that folder's loop.
    for (fs::recursive_directory_iterator it(fs::path(root) / folder, error), end; !error && it != end; it.increment(error)) {
      std::string extension = it->path().extension().string();
      if (it->is_regular_file() && (extension == ".cpp" || extension == ".cc" || extension == ".h"))
        files.push_back(it->path());
    }
  }
  // Sorting the paths fixes which location counts as first: the first in path order, then in file
  // order, as seen keeps each text once.
  std::sort(files.begin(), files.end());
  std::set<std::string> seen;
  for (const auto& path : files) {
    auto text = ReadFile(path.string());
    // A file that cannot be read is skipped and not counted.
    if (!text) continue;
    ++scan.files;
    for (auto& found : ScanSourceText(*text, fs::relative(path, root).string()))
      if (seen.insert(found.text).second) scan.strings.push_back(std::move(found));
  }
  return scan;
}

}  // namespace ost::l10n
