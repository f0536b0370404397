// SPDX-License-Identifier: MIT
// ostrelle-l10n: a translator's tool over the companion's own localization
// code.
//   ostrelle-l10n resolve [--resources DIR] TAG
//   ostrelle-l10n translate [--lang CODE] [--resources DIR] TEXT
//   ostrelle-l10n check [--resources DIR] [--sources DIR]

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "localization/language_resolution.h"
#include "localization/language_state.h"
#include "localization/translation_record.h"
#include "platform/preferences.h"
#include "platform/system_info.h"
#include "platform/user_defaults.h"
#include "table_check.h"

namespace {

using namespace ost::l10n;

struct Arguments {
  std::string command;
  std::map<std::string, std::string> options;  // "--lang" -> "fr"
  std::vector<std::string> operands;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Arguments arguments{argv[1], {}, {}};
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--resources" || argument == "--lang" || argument == "--sources") {
      if (i + 1 == argc) return std::nullopt;
      arguments.options[argument] = argv[++i];
    } else if (argument == "--") {
      for (++i; i < argc; ++i) arguments.operands.push_back(argv[i]);
    } else {
      arguments.operands.push_back(argument);
    }
  }
  return arguments;
}

std::string Option(const Arguments& arguments, const std::string& name, const std::string& fallback) {
  auto it = arguments.options.find(name);
  return it == arguments.options.end() ? fallback : it->second;
}

// The whole text and a line feed: a translation may hold NUL characters.
void PrintLine(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fputc('\n', stdout);
}

int Usage() {
  fprintf(stderr,
          "usage: ostrelle-l10n resolve [--resources DIR] TAG\n"
          "       ostrelle-l10n translate [--lang CODE] [--resources DIR] TEXT\n"
          "       ostrelle-l10n check [--resources DIR] [--sources DIR]\n");
  return 2;
}

int Resolve(const Arguments& arguments, const std::string& resources) {
  if (arguments.operands.size() != 1) return Usage();
  PrintLine(ResolveLanguage(arguments.operands[0], LoadCatalogue(resources)));
  return 0;
}

// Without --lang, the language the companion would settle on now.
int Translate(const Arguments& arguments, const std::string& resources) {
  if (arguments.operands.size() != 1) return Usage();
  std::string code = Option(arguments, "--lang", "");
  // The tool's own command line is no argument domain: the files only.
  const ost::UserDefaults defaults({}, ost::kApplicationDomain);
  if (code.empty()) code = ResolveLanguage(ChosenTag(UserLanguageSettings(defaults)), LoadCatalogue(resources));
  TranslationRecord record(ReadLanguage("en", resources), ReadLanguage(code, resources));
  PrintLine(record.Localize(std::string_view(arguments.operands[0])));
  return 0;
}

// The source tree around the current folder: the nearest folder, going up,
// that holds the localization library. The tool is installed apart from any
// source tree, so it never assumes the one it was built from.
std::string EnclosingSourceTree() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return {};
  for (;; folder = folder.parent_path()) {
    if (std::filesystem::is_regular_file(folder / "localization" / "translation.h", error)) return folder.string();
    if (folder == folder.parent_path()) return {};
  }
}

int Check(const Arguments& arguments, const std::string& resources) {
  if (!arguments.operands.empty()) return Usage();
  std::string sources = Option(arguments, "--sources", EnclosingSourceTree());
  if (sources.empty()) {
    fprintf(stderr,
            "check needs the companion's source tree to find the strings the code translates:\n"
            "run it inside a source checkout, or give --sources DIR\n");
    return 2;
  }
  SourceTreeScan scan = ScanSourceTree(sources);
  CheckSummary summary = CheckResources(resources, scan.strings);
  for (auto& fault : CheckSourceScan(sources, scan)) summary.faults.push_back(std::move(fault));
  for (const auto& fault : summary.faults) fprintf(stderr, "%s\n", fault.c_str());
  if (!summary.faults.empty()) {
    fprintf(stderr, "%zu fault(s) in %s\n", summary.faults.size(), resources.c_str());
    return 1;
  }
  printf("ok: %zu tables, %zu source strings from %s\n", summary.tables, scan.strings.size(), sources.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = ParseArguments(argc, argv);
  if (!arguments) return Usage();
  std::string resources = Option(*arguments, "--resources", ost::ResourceDirectory().value_or("share/ostrelle"));
  if (arguments->command == "resolve") return Resolve(*arguments, resources);
  if (arguments->command == "translate") return Translate(*arguments, resources);
  if (arguments->command == "check") return Check(*arguments, resources);
  return Usage();
}
