#pragma once
// The live language switch: changes the UI language while windows are open,
// without rebuilding them.

#include <string_view>

// Resolves `tag` (empty: the user's first preferred language) to a language
// code and, unless that is the current language, makes it current and
// re-translates what is on screen: the title and views of every window of
// the registered toolkit, then its main menu, each window laid out again
// for the new direction (mirrored when the direction changed). The change
// lives in memory only; nothing is written to the preferences. A request
// that resolves to the current language changes nothing. Main thread.
void OstSwitchLanguage(std::string_view tag) noexcept;
