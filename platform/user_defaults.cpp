// SPDX-License-Identifier: MIT
#include "platform/user_defaults.h"

#include <algorithm>
#include <cstdlib>

#include "platform/preferences.h"

namespace ost {
namespace {

std::string Trim(std::string_view text) {
  const char* space = " \t\r\n";
  size_t begin = text.find_first_not_of(space);
  // Empty or all-whitespace input gives ""; past this check begin <= end, so the kept substring is
  // never empty.
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(space);
  return std::string(text.substr(begin, end - begin + 1));
}

std::string Unquote(const std::string& item) {
  // Only text with a quote at both ends is unquoted; a lone quote or "abc is returned unchanged.
  if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < item.size(); ++i) {
      // A backslash is dropped and the next character kept, unless that next character is the
      // closing quote: the characters "a\"b" give a"b, while a backslash just before the closing
      // quote stays.
      if (item[i] == '\\' && i + 2 < item.size()) ++i;
      out += item[i];
    }
    return out;
  }
  return item;
}

// "(de, "zh-Hant")": an old-style property-list array of strings.
std::optional<PlistValue> ParseStringArray(std::string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
  PlistArray items;
  std::string body(text.substr(1, text.size() - 2));
  std::string current;
  bool quoted = false;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A quote preceded by a backslash does not toggle, and commas inside quotes do not split
    // items.
    if (c == '"' && (i == 0 || body[i - 1] != '\\')) quoted = !quoted;
    if (c == ',' && !quoted) {
      items.emplace_back(Unquote(Trim(current)));
      current.clear();
    } else {
      current += c;
    }
  }
  std::string last = Trim(current);
  // "()" gives an empty array, but "(a,)" gives [a, ""] and "(,)" gives ["", ""], because an empty
  // last item is kept once any item was split off.
  if (!last.empty() || !items.empty()) items.emplace_back(Unquote(last));
  return PlistValue(std::move(items));
}

PlistValue ArgumentValue(const std::string& text) {
  std::string trimmed = Trim(text);
  if (auto array = ParseStringArray(trimmed)) return *array;
  // Text starting with '<' is tried as a property list; when that fails, as for any other text,
  // the original untrimmed string is stored.
  if (!trimmed.empty() && trimmed.front() == '<') {
    if (auto parsed = ParsePlist(trimmed)) return *parsed;
  }
  return PlistValue(text);
}

// "zh_TW.UTF-8@euro" -> "zh-TW"; "C", "POSIX" and "" -> "".
std::string TagOfLocaleName(std::string_view name) {
  // When neither '.' nor '@' is present, find_first_of gives npos and substr keeps the whole name.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

// The value as an array of strings; nothing when it is not one throughout.
std::optional<std::vector<std::string>> StringArrayOf(const std::optional<PlistValue>& value) {
  const auto* array = value ? value->as<PlistArray>() : nullptr;
  if (!array) return std::nullopt;
  std::vector<std::string> strings;
  for (const auto& item : *array) {
    const auto* text = item.as<std::string>();
    // A single non-string item rejects the whole array, so a mixed array is never partly used.
    if (!text) return std::nullopt;
    strings.push_back(*text);
  }
  return strings;
}

}  // namespace

UserDefaults::UserDefaults(PlistDict argumentDomain, std::string applicationDomain)
    : argument_(std::move(argumentDomain)), application_(std::move(applicationDomain)) {}

std::optional<PlistValue> UserDefaults::ObjectForKey(std::string_view key) const {
  {
    // The lock covers only the argument domain; the file reads below run outside it.
    std::lock_guard lock(mutex_);
    // The first domain holding the key wins even when its value has the wrong type, so
    // StringForKey then gives nothing rather than looking in later domains.
    if (const PlistValue* value = Find(argument_, key)) return *value;
  }
  if (auto value = ReadPreference(application_, std::string(key))) return value;
  return ReadPreference(kGlobalDomain, std::string(key));
}

std::optional<std::string> UserDefaults::StringForKey(std::string_view key) const {
  auto value = ObjectForKey(key);
  if (!value) return std::nullopt;
  if (const auto* text = value->as<std::string>()) return *text;
  return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::StringArrayForKey(std::string_view key) const {
  return StringArrayOf(ObjectForKey(key));
}

PlistDict UserDefaults::ArgumentDomain() const {
  std::lock_guard lock(mutex_);
  // A copy is made under the lock, so the caller's dictionary cannot change under it.
  return argument_;
}

void UserDefaults::SetArgumentDomain(PlistDict domain) {
  std::lock_guard lock(mutex_);
  argument_ = std::move(domain);
}

PlistDict ParseArgumentDomain(const std::vector<std::string>& arguments) {
  PlistDict domain;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Only "-name value" pairs count: a lone "-", a word without a leading '-', or a flag in last
    // place is skipped one argument at a time, so ["x", "-a", "1", "-b"] sets only a.
    if (argument.size() < 2 || argument[0] != '-' || i + 1 == arguments.size()) continue;
    Set(domain, std::string_view(argument).substr(1), ArgumentValue(arguments[i + 1]));
    // The value is skipped so it is never read as a key, even when it starts with '-': ["-a",
    // "-b"] sets a to "-b".
    ++i;
  }
  return domain;
}

std::vector<std::string> PreferredLanguages() {
  // A stored AppleLanguages array of strings wins; a missing key, a non-array value or a
  // non-string item falls back to the environment.
  if (auto tags = StringArrayOf(ReadPreference(kGlobalDomain, "AppleLanguages"))) return *tags;
  return LanguagesFromEnvironment([](const char* name) { return getenv(name); });
}

std::vector<std::string> LanguagesFromEnvironment(
    const std::function<const char*(const char*)>& variable) {
  std::vector<std::string> tags;
  auto add = [&tags](std::string_view name) {
    std::string tag = TagOfLocaleName(name);
    // Duplicates keep their first position and C, POSIX or empty names vanish: LANGUAGE=fr:C:fr
    // with LANG=de_DE.UTF-8 gives [fr, de-DE].
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  };
  if (const char* list = variable("LANGUAGE")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      // Empty pieces, as in "fr::de" or a trailing colon, become "" and add skips them.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = variable(name);
    // Only the first set, non-empty variable is used even when it maps to nothing: LC_ALL=C stops
    // the search and adds no tag.
    if (value && *value) {
      add(value);
      break;
    }
  }
  return tags;
}

}  // namespace ost
