// SPDX-License-Identifier: MIT
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/preferences.h"
#include "tests/support/temp_dir.h"

namespace ost {
namespace {

using test::TempDir;

// Per the expectations, names are dash-prefixed and paired with the next argument, and a leading
// "file.txt" with no dash is skipped. A parenthesized value becomes an array with its quotes
// stripped. A bare "-" yields no empty key, and a trailing "-lonely" with no value is dropped.
TEST(ArgumentDomain, ParsesNameValuePairs) {
  PlistDict domain = ParseArgumentDomain(
      {"file.txt", "-uiLanguage", "zh_TW", "-AppleLanguages", "(de, \"fr-CA\")", "-", "x", "-lonely"});
  ASSERT_NE(Find(domain, "uiLanguage"), nullptr);
  EXPECT_EQ(*Find(domain, "uiLanguage"), PlistValue("zh_TW"));
  ASSERT_NE(Find(domain, "AppleLanguages"), nullptr);
  EXPECT_EQ(*Find(domain, "AppleLanguages"), PlistValue(PlistArray{"de", "fr-CA"}));
  EXPECT_EQ(Find(domain, "lonely"), nullptr) << "a trailing name without a value";
  EXPECT_EQ(Find(domain, ""), nullptr);
  EXPECT_TRUE(ParseArgumentDomain({}).empty());
}

TEST(PreferredLanguagesFromEnvironment, FollowsThePosixOrder) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    std::vector<std::string> expected;
  } cases[] = {
      {"codeset dropped, underscore to hyphen", {{"LANG", "zh_TW.UTF-8"}}, {"zh-TW"}},
      {"LANGUAGE list first, then the locale", {{"LANGUAGE", "fr_CA:de"}, {"LANG", "ja_JP.UTF-8"}}, {"fr-CA", "de", "ja-JP"}},
      {"LC_ALL overrides LANG", {{"LC_ALL", "ko_KR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"ko-KR"}},
      {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "it_IT"}, {"LANG", "de_DE"}}, {"it-IT"}},
      {"C gives nothing", {{"LANG", "C"}}, {}},
      {"C.UTF-8 gives nothing", {{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE"}}, {}},
      {"POSIX gives nothing", {{"LANG", "POSIX"}}, {}},
      {"modifier dropped", {{"LANG", "sr_RS@latin"}}, {"sr-RS"}},
      {"empty entries and repeats skipped", {{"LANGUAGE", "de::de_DE:de"}, {"LANG", "de_DE.UTF-8"}}, {"de", "de-DE"}},
      {"empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "fa_IR"}}, {"fa-IR"}},
      {"nothing set", {}, {}},
  };
  for (const auto& c : cases) {
    // The lambda resolves names from this case's map only, returning nullptr for names it lacks.
    // It captures c by reference, so the returned c_str() stays valid for the whole call.
    auto lookup = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(LanguagesFromEnvironment(lookup), c.expected) << c.name;
  }
}

// The file domains live in a temporary configuration folder.
class UserDefaultsFiles : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME is saved, then pointed at dir_, so WriteDomain and the lookups under test use
  // the temporary folder. TearDown restores the old value, or unsets it if there was none, so
  // later tests see the original environment.
  void SetUp() override {
    if (const char* old = getenv("XDG_CONFIG_HOME")) saved_ = old;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  // The values are serialized as an XML plist into "<domain>.plist" inside dir_.
  void WriteDomain(const std::string& domain, PlistDict values) {
    dir_.write(domain + ".plist", WritePlistXml(PlistValue(std::move(values))));
  }
  // dir_ is built before SetUp runs and destroyed only after TearDown, so the folder exists for
  // the whole test.
  TempDir dir_;
  std::optional<std::string> saved_;
};

// The application domain outranks the global one: uiLanguage reads "fr", not "ja". Typed getters
// give nullopt on a type mismatch, such as the number 3, an array holding 1, or an array read as a
// string.
TEST_F(UserDefaultsFiles, SearchesArgumentThenApplicationThenGlobal) {
  WriteDomain(kApplicationDomain, {{"uiLanguage", "fr"}, {"number", 3}});
  WriteDomain(kGlobalDomain, {{"uiLanguage", "ja"}, {"AppleLanguages", PlistArray{"de", "en"}},
                              {"mixed", PlistArray{"de", 1}}});
  UserDefaults defaults({}, kApplicationDomain);
  EXPECT_EQ(defaults.StringForKey("uiLanguage"), "fr");
  EXPECT_EQ(defaults.StringArrayForKey("AppleLanguages"), (std::vector<std::string>{"de", "en"}));
  EXPECT_EQ(defaults.StringForKey("number"), std::nullopt) << "not a string";
  EXPECT_EQ(defaults.StringArrayForKey("mixed"), std::nullopt) << "not all strings";
  EXPECT_EQ(defaults.StringForKey("AppleLanguages"), std::nullopt);

  // SetArgumentDomain changes only the in-memory search order: ReadPreference still finds "fr" in
  // the file.
  defaults.SetArgumentDomain({{"uiLanguage", "ko"}});
  EXPECT_EQ(defaults.StringForKey("uiLanguage"), "ko") << "the argument domain is searched first";
  EXPECT_EQ(defaults.ArgumentDomain().size(), 1u);
  EXPECT_EQ(ReadPreference(kApplicationDomain, "uiLanguage"), PlistValue("fr")) << "nothing written to disk";
}

TEST_F(UserDefaultsFiles, PreferredLanguagesPreferTheGlobalDomain) {
  // LANGUAGE and LC_ALL are set empty so that LANG alone decides: "pt_BR.UTF-8" gives "pt-BR".
  // Once the global domain holds AppleLanguages, that list replaces the environment's answer.
  setenv("LANGUAGE", "", 1);
  setenv("LC_ALL", "", 1);
  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(PreferredLanguages(), (std::vector<std::string>{"pt-BR"}));
  WriteDomain(kGlobalDomain, {{"AppleLanguages", PlistArray{"he-IL", "en"}}});
  EXPECT_EQ(PreferredLanguages(), (std::vector<std::string>{"he-IL", "en"}));
}

}  // namespace
}  // namespace ost
