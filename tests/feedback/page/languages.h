// SPDX-License-Identifier: MIT
// The page's languages in tests: the shipped codes, and switches. Only the
// table of the language the page starts in comes with the page; a switch to
// another language settles once that table has loaded, so tests wait for it.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "tests/feedback/page/page_harness.h"

namespace ost::page_test {

// The codes of the language catalogue the build ships.
inline std::vector<std::string> ShippedLanguages() {
  std::ifstream catalogue(std::string(OSTRELLE_TEST_SHARE_DIR) + "/languages.json");
  json languages = json::parse(catalogue, nullptr, false);
  std::vector<std::string> codes;
  if (languages.is_array())
    for (const auto& language : languages) codes.push_back(language.at("code"));
  return codes;
}

// Switches the page to `code` as the companion does, and waits until the
// switch is over.
inline bool SwitchLanguage(PageHarness& page, const std::string& code) {
  page.Eval("window.__switched = false; Promise.resolve(mirraneSetLanguage(" + Js(code) +
            ")).then(function () { window.__switched = true; });");
  return page.WaitFor("window.__switched === true");
}

// Loads the tables of `codes`, as switches to them would; false when one
// did not load.
inline bool LoadTables(PageHarness& page, const std::vector<std::string>& codes) {
  page.Eval("window.__tables = null; Promise.all(" + Js(codes) +
            ".map(function (code) { return MirraneStrings.load(code); }))"
            ".then(function (loaded) { window.__tables = loaded; });");
  return page.WaitFor("window.__tables !== null") &&
         page.Eval("window.__tables.every(function (loaded) { return loaded === true; })") == json(true);
}

// The shipped codes whose tables the page holds now, sorted.
inline json LoadedTables(PageHarness& page) {
  return page.Eval(Js(ShippedLanguages()) + ".filter(function (code) { return MirraneStrings.has(code); }).sort()");
}

}  // namespace ost::page_test
