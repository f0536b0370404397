// Translation lookup: OstLocalized (hash, automaton, template index) beside
// the step-by-step lookup, with the shipped tables and with a generated
// table of 2,000 keys (300 of them template keys); and a whole-string match
// beside glibc's gettext over an equivalent catalogue.

#include <benchmark/benchmark.h>
#include <libintl.h>

#include "generated_table.h"
#include "gettext_catalogue.h"
#include "shipped_tables.h"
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

namespace {

using namespace ost;

const char* kGeneratedCode = "xx-Generated";
const char* kGettextDomain = "ostrelle-bench";
bench::GeneratedTable g_generated;
bool g_gettext = false;

// What OstLocalized does, with the step-by-step lookup in place of the fast
// one: the same language read and the same cached record.
std::string StraightforwardLocalized(std::string_view source) {
  const auto& record = l10n::CachedRecord(OstCurrentLanguage());
  return l10n::straightforward::Localize(source, record.values(), record.keys());
}

// Fills bench-root/share/ostrelle with the shipped resources and the
// generated table; gettext gets the same table as a catalogue.
bool PrepareResources() {
  std::string share = bench::InstallShippedTables();
  g_generated = bench::GenerateTable(2000, 300, 2026);
  if (!AtomicWriteFile(JoinPath(share, std::string(kGeneratedCode) + ".json"), bench::TableJson(g_generated.entries)))
    return false;
  auto entries = g_generated.entries;
  const l10n::TranslationTable french = l10n::ReadLanguage("fr");
  for (const auto& [key, value] : french.entries()) entries.emplace_back(l10n::ToUtf8(key), l10n::ToUtf8(value));
  g_gettext = bench::InstallGettextCatalogue(entries, JoinPath(DirectoryOf(share), "locale"), "xx", kGettextDomain);
  return true;
}

struct Strings {
  std::string code, whole, miss, filled;
};

Strings Shipped() {
  return {"fr", "复制", "这一段文字在翻译表里找不到，所以它会经过短语替换和模板匹配的全部步骤然后原样返回。", ""};
}
Strings Generated() { return {kGeneratedCode, g_generated.wholeMatch, g_generated.miss, g_generated.templateInput}; }

std::string Shortened(const std::string& text) { return l10n::ToUtf8(l10n::ToUtf16(text).substr(0, 24)); }

template <typename Lookup>
void Run(benchmark::State& state, const Strings& strings, std::string Strings::*which, Lookup lookup) {
  l10n::ReplaceCurrentLanguage(strings.code);
  const std::string& source = strings.*which;
  std::string result = lookup(source);  // builds the record outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(result = lookup(source));
  state.SetLabel(std::to_string(l10n::ToUtf16(source).size()) + " units -> " + Shortened(result));
}

std::string Fast(std::string_view s) { return OstLocalized(s); }
std::string Gettext(std::string_view s) { return gettext(std::string(s).c_str()); }

void Register() {
  struct Set {
    const char* name;
    Strings (*strings)();
  } sets[] = {{"shipped", Shipped}, {"generated2000", Generated}};
  struct Kind {
    const char* name;
    std::string Strings::*which;
  } kinds[] = {{"whole_match", &Strings::whole}, {"miss_40", &Strings::miss}, {"template_match", &Strings::filled}};
  for (const auto& set : sets) {
    for (const auto& kind : kinds) {
      if ((set.strings().*kind.which).empty()) continue;  // no template keys are shipped
      std::string base = std::string(set.name) + "/" + kind.name;
      auto strings = set.strings;
      auto which = kind.which;
      benchmark::RegisterBenchmark((base + "/fast").c_str(), [=](benchmark::State& s) { Run(s, strings(), which, Fast); });
      benchmark::RegisterBenchmark((base + "/straightforward").c_str(),
                                   [=](benchmark::State& s) { Run(s, strings(), which, StraightforwardLocalized); });
      if (kind.which == &Strings::whole && g_gettext) {
        benchmark::RegisterBenchmark((base + "/glibc_gettext").c_str(), [=](benchmark::State& s) {
          const std::string source = strings().whole;
          for (auto _ : s) benchmark::DoNotOptimize(Gettext(source));
          s.SetLabel(Shortened(Gettext(source)));
        });
      }
    }
  }
  benchmark::RegisterBenchmark("generated2000/whole_match/fast_8_threads",
                               [](benchmark::State& s) { Run(s, Generated(), &Strings::whole, Fast); })
      ->Threads(8);
  benchmark::RegisterBenchmark("generated2000/build_record", [](benchmark::State& s) {
    l10n::TranslationTable english = l10n::ReadLanguage("en"), generated = l10n::ReadLanguage(kGeneratedCode);
    for (auto _ : s) benchmark::DoNotOptimize(l10n::TranslationRecord(english, generated));
  })->Unit(benchmark::kMillisecond);
}

// Reading a table file's bytes into a table, and building a language's
// record from its tables (what a first translation does under the cache
// lock), as the table grows: the cost per key should stay flat.
void RegisterTableReading() {
  auto read = [](benchmark::State& s) {
    auto keys = static_cast<size_t>(s.range(0));
    std::string bytes = bench::TableJson(bench::GenerateTable(keys, keys / 10, 7).entries);
    size_t read = 0;
    for (auto _ : s) benchmark::DoNotOptimize(read = l10n::ParseTranslationTable(bytes).size());
    s.SetLabel(std::to_string(read) + " keys, " + std::to_string(bytes.size() / 1024) + " KiB");
    s.counters["per_key"] = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
  };
  benchmark::RegisterBenchmark("read_table", read)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
  auto build = [](benchmark::State& s) {
    auto keys = static_cast<size_t>(s.range(0));
    std::string bytes = bench::TableJson(bench::GenerateTable(keys, keys / 10, 7).entries);
    l10n::TranslationTable english = l10n::ReadLanguage("en");
    for (auto _ : s) benchmark::DoNotOptimize(l10n::TranslationRecord(english, l10n::ParseTranslationTable(bytes)));
    s.counters["per_key"] = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
  };
  benchmark::RegisterBenchmark("read_and_build_record", build)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

// A text made of many message prefixes: each prefix should cost the same,
// however many follow it.
void RegisterPrefixChain() {
  benchmark::RegisterBenchmark("prefix_chain", [](benchmark::State& s) {
    l10n::TranslationRecord record(l10n::ReadLanguage("en"), l10n::ReadLanguage("fr"));
    std::string source;
    for (int64_t i = 0; i < s.range(0); ++i) source += i % 2 ? "错误：" : "恢复失败：";
    source += "复制";
    std::string result;
    for (auto _ : s) benchmark::DoNotOptimize(result = record.Localize(std::string_view(source)));
    s.counters["per_prefix"] = benchmark::Counter(static_cast<double>(s.range(0)),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    s.SetLabel(Shortened(result));
  })->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

// A template that backtracks catastrophically: the matcher's time limit
// bounds it. The label gives the longest argument a one-specifier template
// still fits within the limit.
void RegisterTimeLimit() {
  benchmark::RegisterBenchmark("template_time_limit/3_lazy_groups_2000_units", [](benchmark::State& s) {
    std::u16string key = u"%@和%@和%@结束";
    auto compiled = l10n::CompiledTemplate::Compile(l10n::TemplatePattern(l10n::LiteralRuns(key, l10n::FindSpecifiers(key))));
    std::u16string input(2000, u'和');
    for (auto _ : s) benchmark::DoNotOptimize(compiled->Match(input));
    std::u16string one = u"原因：%@";
    auto reason = l10n::CompiledTemplate::Compile(l10n::TemplatePattern(l10n::LiteralRuns(one, l10n::FindSpecifiers(one))));
    size_t low = 1, high = 1 << 24;
    while (low + 1 < high) {
      size_t mid = (low + high) / 2;
      (reason->Match(u"原因：" + std::u16string(mid, u'字')) ? low : high) = mid;
    }
    s.SetLabel("one specifier fits up to " + std::to_string(low) + " units");
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (!PrepareResources()) return 1;
  if (!g_gettext) fprintf(stderr, "gettext catalogue unavailable (msgfmt or C.UTF-8 missing): skipped\n");
  OstCurrentLanguage();
  Register();
  RegisterTimeLimit();
  RegisterTableReading();
  RegisterPrefixChain();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
