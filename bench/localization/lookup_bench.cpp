// SPDX-License-Identifier: MIT
// Translation lookup, every figure beside a floor in alternating turns
// (floor, subject, floor, subject, ...), printed as min / median / max over
// the pairs of subject / floor:
//   lookups      OstLocalized (hash, automaton, template index), the
//                step-by-step lookup and glibc's gettext, each beside a plain
//                hash map lookup of the same source (a std::unordered_map of
//                the language's table in UTF-8, the value or the source
//                copied out), with the shipped tables and with a generated
//                table of 2,000 keys (300 of them template keys)
//   tables       reading a table file into a table, and building a
//                language's record from it, beside parsing the same bytes
//                with nlohmann::json
//   prefixes     a text of many message prefixes: the cost per prefix beside
//                one hash map lookup per prefix
//   time limit   a template that backtracks catastrophically, stopped by the
//                matcher's time limit, beside a one-specifier template
//                matched against the same input
// Usage: localization_bench [pairs [turn milliseconds]]

#include <libintl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "bench/support/pairs.h"
#include "bench/support/turns.h"
#include "generated_table.h"
#include "gettext_catalogue.h"
#include "localization/format_template.h"
#include "localization/language.h"
#include "localization/language_state.h"
#include "localization/straightforward_lookup.h"
#include "localization/translation.h"
#include "localization/translation_cache.h"
#include "localization/translation_table.h"
#include "localization/unicode_text.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "shipped_tables.h"

namespace {

using namespace ost;
using std::chrono::milliseconds;

const char* kGeneratedCode = "xx-Generated";
const char* kGettextDomain = "ostrelle-bench";
ost::bench::GeneratedTable g_generated;
bool g_gettext = false;
int g_pairs = 7;
milliseconds g_turn{100};

// What OstLocalized does, with the step-by-step lookup in place of the fast
// one: the same language read and the same cached record.
std::string StraightforwardLocalized(std::string_view source) {
  const auto& record = l10n::CachedRecord(OstCurrentLanguage());
  return l10n::straightforward::Localize(source, record.values(), record.keys());
}

// Fills bench-root/share/ostrelle with the shipped resources and the
// generated table; gettext gets the same table as a catalogue.
bool PrepareResources() {
  std::string share = ost::bench::InstallShippedTables();
  g_generated = ost::bench::GenerateTable(2000, 300, 2026);
  if (!AtomicWriteFile(JoinPath(share, std::string(kGeneratedCode) + ".json"), ost::bench::TableJson(g_generated.entries)))
    return false;
  auto entries = g_generated.entries;
  const l10n::TranslationTable french = l10n::ReadLanguage("fr");
  for (const auto& [key, value] : french.entries()) entries.emplace_back(l10n::ToUtf8(key), l10n::ToUtf8(value));
  g_gettext = ost::bench::InstallGettextCatalogue(entries, JoinPath(DirectoryOf(share), "locale"), "xx", kGettextDomain);
  return true;
}

// The floor of a lookup: the language's table in a plain hash map.
class PlainMap {
 public:
  explicit PlainMap(const std::string& code) {
    const l10n::TranslationTable table = l10n::ReadLanguage(code);
    for (const auto& [key, value] : table.entries()) map_[l10n::ToUtf8(key)] = l10n::ToUtf8(value);
  }
  std::string operator()(const std::string& source) const {
    auto found = map_.find(source);
    return found == map_.end() ? source : found->second;
  }

 private:
  std::unordered_map<std::string, std::string> map_;
};

template <typename Floor, typename Subject>
void Figure(const std::string& name, Floor floor, Subject subject, const char* unit = "ns") {
  ::bench::PrintRatio(name, ::bench::Alternate(g_pairs, floor, subject), unit);
}

template <typename Lookup>
double LookupTurn(const std::string& source, Lookup lookup) {
  return ::bench::NanosecondsPerCall(g_turn, [&] { ::bench::Keep(lookup(source)); });
}

struct Strings {
  std::string code, whole, miss, filled;
};

void Lookups(const char* set, const Strings& strings) {
  l10n::ReplaceCurrentLanguage(strings.code);
  const PlainMap plain(strings.code);
  const std::pair<const char*, const std::string*> kinds[] = {
      {"whole match", &strings.whole}, {"miss, 40 characters", &strings.miss}, {"template match", &strings.filled}};
  for (const auto& [kind, source] : kinds) {
    if (source->empty()) continue;  // no template keys are shipped
    OstLocalized(*source);          // builds the record outside the turns
    const std::string prefix = std::string(set) + ", " + kind + ": ";
    auto floor = [&] { return LookupTurn(*source, plain); };
    Figure(prefix + "OstLocalized", floor, [&] { return LookupTurn(*source, OstLocalized); });
    Figure(prefix + "step by step", floor, [&] { return LookupTurn(*source, StraightforwardLocalized); });
    if (source == &strings.whole && g_gettext) {
      Figure(prefix + "glibc gettext", floor, [&] {
        return LookupTurn(*source, [](const std::string& s) { return std::string(gettext(s.c_str())); });
      });
    }
  }
}

// Reading a table file's bytes into a table, and building a language's
// record from its tables (what a first translation does), as the table
// grows, beside parsing the same bytes as JSON.
void Tables() {
  const l10n::TranslationTable english = l10n::ReadLanguage("en");
  for (size_t keys : {size_t{10000}, size_t{100000}}) {
    const std::string bytes = ost::bench::TableJson(ost::bench::GenerateTable(keys, keys / 10, 7).entries);
    const milliseconds turn = std::max(g_turn, milliseconds(keys / 100));
    auto floor = [&] { return ::bench::NanosecondsPerCall(turn, [&] { ::bench::Keep(nlohmann::json::parse(bytes)); }) / 1e6; };
    const std::string size = std::to_string(keys) + " keys: ";
    Figure("read table, " + size, floor, [&] {
      return ::bench::NanosecondsPerCall(turn, [&] { ::bench::Keep(l10n::ParseTranslationTable(bytes).size()); }) / 1e6;
    }, "ms");
    Figure("read and build record, " + size, floor, [&] {
      return ::bench::NanosecondsPerCall(turn, [&] {
               l10n::TranslationRecord record(english, l10n::ParseTranslationTable(bytes));
               ::bench::Keep(record);
             }) / 1e6;
    }, "ms");
  }
}

// A text made of many message prefixes: each prefix should cost the same,
// however many follow it.
void Prefixes() {
  l10n::ReplaceCurrentLanguage("fr");
  const PlainMap plain("fr");
  const l10n::TranslationRecord record(l10n::ReadLanguage("en"), l10n::ReadLanguage("fr"));
  const std::string prefixes[] = {"错误：", "恢复失败："};
  for (int count : {1000, 100000}) {
    std::string source;
    for (int i = 0; i < count; ++i) source += prefixes[i % 2];
    source += "复制";
    const milliseconds turn = std::max(g_turn, milliseconds(count / 500));
    auto floor = [&] {
      return ::bench::NanosecondsPerCall(turn, [&] {
               for (int i = 0; i < count; ++i) ::bench::Keep(plain(prefixes[i % 2]));
             }) / count;
    };
    Figure("prefix chain of " + std::to_string(count) + ", per prefix", floor, [&] {
      return ::bench::NanosecondsPerCall(turn, [&] { ::bench::Keep(record.Localize(std::string_view(source))); }) / count;
    });
  }
}

// The matcher's time limit bounds a template that backtracks without end.
void TimeLimit() {
  auto compile = [](std::u16string key) {
    return l10n::CompiledTemplate::Compile(l10n::TemplatePattern(l10n::LiteralRuns(key, l10n::FindSpecifiers(key))));
  };
  auto lazy = compile(u"%@和%@和%@结束"), one = compile(u"%@结束");
  const std::u16string input(2000, u'和');
  Figure("template time limit, 3 lazy groups, 2000 units", [&] {
    return ::bench::NanosecondsPerCall(g_turn, [&] { ::bench::Keep(one->Match(input)); }) / 1e6;
  }, [&] {
    return ::bench::NanosecondsPerCall(g_turn, [&] { ::bench::Keep(lazy->Match(input)); }) / 1e6;
  }, "ms");
}

}  // namespace

int main(int argc, char** argv) {
  g_pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  g_turn = milliseconds(argc > 2 ? std::max(10, std::atoi(argv[2])) : 100);
  if (!PrepareResources()) return 1;
  if (!g_gettext) std::fprintf(stderr, "gettext catalogue unavailable (msgfmt or C.UTF-8 missing): skipped\n");
  OstCurrentLanguage();
  std::printf("translation lookup beside a plain hash map lookup of the same source, in turns of %lld ms;\n"
              "ratio subject / floor: min / median / max\n",
              static_cast<long long>(g_turn.count()));
  Lookups("shipped", {"fr", "复制", "这一段文字在翻译表里找不到，所以它会经过短语替换和模板匹配的全部步骤然后原样返回。", ""});
  Lookups("generated 2000",
          {kGeneratedCode, g_generated.wholeMatch, g_generated.miss, g_generated.templateInput});
  Tables();
  Prefixes();
  TimeLimit();
  return 0;
}
