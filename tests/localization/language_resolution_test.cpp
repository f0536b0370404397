// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "localization/language_resolution.h"
#include "test_support.h"

namespace ost::l10n {
namespace {

struct ResolutionCase {
  const char* name;
  std::optional<std::string> tag;
  std::string expected;
};

// Each code is also used as its entry's name.
Catalogue Codes(std::vector<std::string> codes) {
  Catalogue catalogue;
  for (auto& code : codes) catalogue.push_back({code, code});
  return catalogue;
}

// Resolution against the built-in catalogue. Regions map Chinese to zh-Hant (TW, HK, MO) even over
// an explicit Hans script. Nynorsk and "no" resolve to nb, and "iw" resolves to he. Tags like
// nb-NO and he-IL that are not listed give "en".
TEST(LanguageResolution, BuiltInCatalogue) {
  const ResolutionCase cases[] = {
      {"absent tag", std::nullopt, "en"},
      {"empty tag", "", "en"},
      {"empty primary subtag", "-fr", "en"},
      {"upper case matches the catalogue", "EN", "en"},
      {"region falls back to the primary subtag", "en_US", "en"},
      {"language outside the catalogue", "de-DE", "en"},
      {"catalogue spelling is returned", "zh-hans", "zh-Hans"},
      {"mainland Chinese", "zh_CN", "zh-Hans"},
      {"bare Chinese", "zh", "zh-Hans"},
      {"Taiwan", "zh-TW", "zh-Hant"},
      {"Hong Kong", "zh-HK", "zh-Hant"},
      {"Macao", "zh-MO", "zh-Hant"},
      {"traditional script with region", "zh-Hant-TW", "zh-Hant"},
      {"region wins over script", "zh-Hans-HK", "zh-Hant"},
      {"anything beginning with zh", "zha", "zh-Hans"},
      {"bare Portuguese", "pt", "pt-PT"},
      {"Brazilian Portuguese without a catalogue entry", "pt_BR", "pt-BR"},
      {"Nynorsk", "nn-NO", "nb"},
      {"Norwegian", "no", "nb"},
      {"Bokmal not listed", "nb-NO", "en"},
      {"old Hebrew code", "iw-IL", "he"},
      {"Hebrew not listed", "he-IL", "en"},
      {"Unicode lower-casing of the tag", "ZH-HANT", "zh-Hant"},
  };
  const Catalogue catalogue = BuiltInCatalogue();
  for (const auto& c : cases) EXPECT_EQ(ResolveLanguage(c.tag, catalogue), c.expected) << c.name;
}

// Whole tags compare without case, but the primary subtag compares exactly: "fr-CA" finds "fr" but
// not "FR". An empty catalogue still yields "en" and "zh-Hant", so those answers need no entry.
TEST(LanguageResolution, CatalogueSpellingAndOrder) {
  EXPECT_EQ(ResolveLanguage("fr", Codes({"FR"})), "FR") << "case-insensitive whole-tag match";
  EXPECT_EQ(ResolveLanguage("fr-CA", Codes({"FR"})), "en") << "primary subtag compares exactly";
  EXPECT_EQ(ResolveLanguage("fr-CA", Codes({"fr"})), "fr");
  EXPECT_EQ(ResolveLanguage("de", Codes({})), "en");
  EXPECT_EQ(ResolveLanguage("zh-TW", Codes({})), "zh-Hant");
  EXPECT_EQ(ResolveLanguage("he-IL", Codes({"he"})), "he");
  EXPECT_EQ(ResolveLanguage("nb-NO", Codes({"nb"})), "nb");
  // Lower-casing follows Unicode default rules, so Greek "ΣΑ" matches "σα".
  EXPECT_EQ(ResolveLanguage("σα", Codes({"ΣΑ"})), "ΣΑ") << "Unicode default lower-casing";
  // When two entries fit, the first one in catalogue order is returned, spelled as it is listed.
  EXPECT_EQ(ResolveLanguage("zh-hant", Codes({"ZH-HANT", "zh-Hant"})), "ZH-HANT") << "first entry wins";
  Catalogue withoutCode{{std::nullopt, "nameless"}, {"x", std::nullopt}};
  EXPECT_EQ(ResolveLanguage("", withoutCode), "en") << "an entry without a code never matches";
}

// A missing, unparsable or non-array document gives the built-in catalogue. An empty array gives
// an empty catalogue. Elements that are not objects, or have a non-string code, become empty
// entries but keep their places, so the size stays 4.
TEST(LanguageCatalogue, ParsesOrFallsBack) {
  EXPECT_EQ(ParseCatalogue(std::nullopt), BuiltInCatalogue());
  EXPECT_EQ(ParseCatalogue("not json"), BuiltInCatalogue());
  EXPECT_EQ(ParseCatalogue(R"({"code": "fr"})"), BuiltInCatalogue());
  EXPECT_EQ(ParseCatalogue("[]"), Catalogue{});
  Catalogue parsed = ParseCatalogue(R"([{"code": "fr", "name": "Français"}, 7, {"code": 3}, {"code": "de"}])");
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0], (LanguageEntry{"fr", "Français"}));
  EXPECT_EQ(parsed[1], (LanguageEntry{}));
  EXPECT_EQ(parsed[2], (LanguageEntry{}));
  EXPECT_EQ(parsed[3], (LanguageEntry{"de", std::nullopt}));
}

// A folder without languages.json gives the built-in catalogue. Once the file is written, its
// entries replace the built-in ones.
TEST(LanguageCatalogue, LoadsFromResources) {
  testing::TempDir dir;
  EXPECT_EQ(LoadCatalogue(dir.path()), BuiltInCatalogue()) << "missing file";
  dir.write("languages.json", R"([{"code": "ja", "name": "日本語"}])");
  EXPECT_EQ(LoadCatalogue(dir.path()), (Catalogue{{"ja", "日本語"}}));
}

// The settings are, in order, uiLanguage, AppleLanguages and the preferred languages. The first
// non-empty source wins, and only the first element of a list is taken.
TEST(LanguageChoice, ChosenTag) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* name;
    LanguageSettings settings;
    std::optional<std::string> expected;
  } cases[] = {
      {"uiLanguage wins over AppleLanguages", {"zh_TW", Strings{"en"}, {"fr"}}, "zh_TW"},
      {"empty uiLanguage is absent", {"", Strings{"de"}, {"fr"}}, "de"},
      {"only the first AppleLanguages element", {std::nullopt, Strings{"de-DE", "zh-Hans-CN"}, {}}, "de-DE"},
      {"empty AppleLanguages gives the preferred", {std::nullopt, Strings{}, {"ja-JP", "fr"}}, "ja-JP"},
      {"AppleLanguages not strings gives the preferred", {std::nullopt, std::nullopt, {"ko"}}, "ko"},
      {"nothing at all", {std::nullopt, std::nullopt, {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ChosenTag(c.settings), c.expected) << c.name;
  // Default settings give no tag, and no tag resolves to "en".
  EXPECT_EQ(ResolveLanguage(ChosenTag({}), BuiltInCatalogue()), "en");
}

}  // namespace
}  // namespace ost::l10n
