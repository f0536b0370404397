#include "source_scan.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/files.h"

namespace ost::l10n {
namespace {

// The text with comments blanked (line breaks kept, so line numbers hold)
// and string and character literals left as they are.
std::string WithoutComments(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '"' || out[i] == '\'') {
      char quote = out[i];
      for (++i; i < out.size() && out[i] != quote && out[i] != '\n'; ++i)
        if (out[i] == '\\') ++i;
    } else if (out.compare(i, 2, "//") == 0) {
      for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      size_t end = out.find("*/", i + 2);
      end = end == std::string::npos ? out.size() : end + 2;
      for (; i < end; ++i)
        if (out[i] != '\n') out[i] = ' ';
      --i;
    }
  }
  return out;
}

void SkipSpace(const std::string& text, size_t& i) {
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
}

// One string literal at i ("...", u8"..."), its escapes decoded; i moves
// past it. False when there is none.
bool ReadLiteral(const std::string& text, size_t& i, std::string& value) {
  size_t at = i;
  if (text.compare(at, 2, "u8") == 0) at += 2;
  if (at >= text.size() || text[at] != '"') return false;
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] != '\\' || at + 1 >= text.size()) {
      value += text[at];
      continue;
    }
    char c = text[++at];
    value += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  if (at >= text.size()) return false;
  i = at + 1;
  return true;
}

size_t LineOf(const std::string& text, size_t offset) {
  return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
}

}  // namespace

std::vector<SourceString> ScanSourceText(const std::string& original, const std::string& file) {
  const std::string text = WithoutComments(original);
  const std::string call = "OstLocalized";
  std::vector<SourceString> found;
  for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + call.size())) {
    bool wordStart = at == 0 || !(isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
    size_t i = at + call.size();
    SkipSpace(text, i);
    if (!wordStart || i >= text.size() || text[i] != '(') continue;
    ++i;
    std::string value;
    bool any = false;
    for (SkipSpace(text, i); ReadLiteral(text, i, value); SkipSpace(text, i)) any = true;
    SkipSpace(text, i);
    if (any && i < text.size() && text[i] == ')')
      found.push_back({value, file + ":" + std::to_string(LineOf(text, at))});
  }
  return found;
}

std::vector<SourceString> ScanSourceTree(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char* folder : {"app", "reports", "feedback", "localization"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(fs::path(root) / folder, error), end; !error && it != end; it.increment(error)) {
      std::string extension = it->path().extension().string();
      if (it->is_regular_file() && (extension == ".cpp" || extension == ".cc" || extension == ".h"))
        files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<SourceString> strings;
  std::set<std::string> seen;
  for (const auto& path : files) {
    auto text = ReadFile(path.string());
    if (!text) continue;
    for (auto& found : ScanSourceText(*text, fs::relative(path, root).string()))
      if (seen.insert(found.text).second) strings.push_back(std::move(found));
  }
  return strings;
}

}  // namespace ost::l10n
