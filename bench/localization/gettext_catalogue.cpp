// SPDX-License-Identifier: MIT
#include "gettext_catalogue.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace ost::bench {
namespace {

// Quotes text as a PO string literal, escaping quotes and backslashes and writing newlines as \n;
// for example a"b becomes "a\"b".
std::string PoString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool InstallGettextCatalogue(const std::vector<std::pair<std::string, std::string>>& entries,
                             const std::string& localeDirectory, const std::string& language,
                             const std::string& domain) {
  std::string folder = JoinPath(localeDirectory, language + "/LC_MESSAGES");
  if (!CreateDirectoryTree(folder, 0755)) return false;
  // The header entry's empty msgid declares UTF-8, so msgfmt reads the ideograph keys as UTF-8.
  std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
  for (const auto& [key, value] : entries) {
    // An empty msgid would clash with the header entry.
    if (key.empty()) continue;
    // msgfmt checks c-format strings; the keys are plain message ids here.
    po += "#, no-c-format\nmsgid " + PoString(key) + "\nmsgstr " + PoString(value) + "\n\n";
  }
  std::string poPath = JoinPath(folder, domain + ".po");
  std::string moPath = JoinPath(folder, domain + ".mo");
  if (!AtomicWriteFile(poPath, po)) return false;
  // A nonzero exit, including msgfmt not being found, ends the install with false.
  std::string command = "msgfmt -o '" + moPath + "' '" + poPath + "'";
  if (system(command.c_str()) != 0) return false;
  if (!setlocale(LC_ALL, "C.UTF-8")) return false;
  setenv("LANGUAGE", language.c_str(), 1);
  bindtextdomain(domain.c_str(), localeDirectory.c_str());
  bind_textdomain_codeset(domain.c_str(), "UTF-8");
  textdomain(domain.c_str());
  const auto& probe = entries.front();
  // gettext returns the key itself when no translation is found, so a match with the first
  // translation shows that the catalogue loaded.
  return strcmp(gettext(probe.first.c_str()), probe.second.c_str()) == 0;
}

}  // namespace ost::bench
