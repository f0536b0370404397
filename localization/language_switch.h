// SPDX-License-Identifier: MIT
#pragma once
// The live language switch: changes the UI language while windows are open,
// without rebuilding them.

#include <functional>
#include <string>
#include <string_view>

// Resolves `tag` (empty: the user's first preferred language) to a language
// code and, unless that is the current language, makes it current and
// re-translates what is on screen: the title and views of every window of
// the registered toolkit, then its main menu, each window laid out again
// for the new direction (mirrored when the direction changed). The change
// lives in memory only; nothing is written to the preferences. A request
// that resolves to the current language changes nothing. Main thread.
// Both forward to the process's Localization (localization.h).
void OstSwitchLanguage(std::string_view tag) noexcept;

// Adds `observer`, called after each switch that changed the language, once
// every window and the main menu have been re-translated, with the new
// language code; observers run in the order added and stay as long as the
// process's Localization. For what the walks cannot reach: a title made from several
// translations, a web page. Observers must not throw. Main thread.
void OstObserveLanguageSwitch(std::function<void(const std::string& code)> observer);
