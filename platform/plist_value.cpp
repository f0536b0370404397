// SPDX-License-Identifier: MIT
#include "platform/plist_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include <glib.h>

#include "platform/files.h"
#include "platform/glib_owned.h"
#include "platform/plist_parse.h"

namespace ost {

// Holds the value helpers, the dictionary builder's insert, the XML writer and the two parse entry
// points. ParsePlist refuses input over kPlistMaxBytes, then hands anything starting with "bplist"
// to the binary reader and everything else to the XML reader. WritePlistXml writes the XML header
// and plist element, then AppendValue recurses through arrays and dictionaries, indenting one tab
// per level and ending every value with a line feed. Strings and keys pass through AppendEscaped,
// reals through AppendReal and dates through AppendDate.
std::optional<double> PlistValue::number() const {
  if (auto i = as<int64_t>()) return static_cast<double>(*i);
  if (auto d = as<double>()) return *d;
  return std::nullopt;
}

// A linear scan that returns the first match, so a dictionary holding a key twice answers with its
// earlier entry.
const PlistValue* Find(const PlistDict& dict, std::string_view key) {
  for (const auto& [k, value] : dict)
    if (k == key) return &value;
  return nullptr;
}

// An existing key keeps its position and takes the new value; a new key goes at the end.
void Set(PlistDict& dict, std::string_view key, PlistValue value) {
  for (auto& [k, existing] : dict)
    if (k == key) {
      existing = std::move(value);
      return;
    }
  dict.emplace_back(std::string(key), std::move(value));
}

void plist::DictBuilder::add(std::string key, PlistValue value) {
  // Small dictionaries (every queue entry) are searched in place; a large
  // one gets an index so that a file of many keys costs linear time.
  constexpr size_t kIndexFrom = 32;
  // The index is built once, on the add that finds 32 entries already present. Those entries came
  // through Set, so their keys are distinct and no emplace here collides.
  if (index_.empty() && dict_.size() >= kIndexFrom)
    for (size_t i = 0; i < dict_.size(); ++i) index_.emplace(dict_[i].first, i);
  if (index_.empty()) {
    Set(dict_, key, std::move(value));
    return;
  }
  // The next slot is offered as the position: a new key lands at the end, and a repeated key keeps
  // its first slot and takes the latest value.
  auto [it, added] = index_.emplace(key, dict_.size());
  if (added)
    dict_.emplace_back(std::move(key), std::move(value));
  else
    dict_[it->second].second = std::move(value);
}

namespace {

void AppendEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // A byte that starts no valid character becomes one U+FFFD, and the scan resumes at the very
    // next byte. For example, an E2 followed by 'A' writes U+FFFD and then 'A'.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out += "\xEF\xBF\xBD";  // a byte that is not UTF-8 (or a NUL)
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;  // readers turn a raw one into a line feed
      default:
        // Line feed and tab pass through unchanged; carriage return was already turned into a
        // character reference above.
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0xFFFE || c == 0xFFFF)
          out += "\xEF\xBF\xBD";
        else
          out.append(p, next);
    }
    p = next;
  }
}

void AppendReal(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
  } else if (std::isinf(d)) {
    out += d > 0 ? "+infinity" : "-infinity";
  } else {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d);  // shortest round trip, no locale
    out.append(buffer, result.ptr);
  }
}

void AppendDate(std::string& out, double secondsSince2001) {
  GDateTimePtr epoch(g_date_time_new_utc(2001, 1, 1, 0, 0, 0));
  // The fraction is floored, so -0.5 writes 2000-12-31T23:59:59Z. A result outside GDateTime's
  // range gives null, and the reference date text is written instead.
  GDateTimePtr date(g_date_time_add_seconds(epoch.get(), std::floor(secondsSince2001)));
  char text[32] = "2001-01-01T00:00:00Z";
  if (date) {
    // Four digits of year always (the format's readers expect them).
    gint year = 0, month = 0, day = 0;
    g_date_time_get_ymd(date.get(), &year, &month, &day);
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, g_date_time_get_hour(date.get()),
             g_date_time_get_minute(date.get()), g_date_time_get_second(date.get()));
  }
  out += text;
}

void AppendValue(std::string& out, const PlistValue& value, int indent) {
  // Each value writes its own indentation, and a container's closing tag reuses the same pad, so
  // it lines up with its opening tag.
  std::string pad(indent, '\t');
  out += pad;
  if (auto b = value.as<bool>()) {
    out += *b ? "<true/>" : "<false/>";
  } else if (auto i = value.as<int64_t>()) {
    out += "<integer>" + std::to_string(*i) + "</integer>";
  } else if (auto d = value.as<double>()) {
    out += "<real>";
    AppendReal(out, *d);
    out += "</real>";
  } else if (auto s = value.as<std::string>()) {
    out += "<string>";
    AppendEscaped(out, *s);
    out += "</string>";
  } else if (auto data = value.as<PlistData>()) {
    // The base64 text is written on one line with no breaks.
    GCharsPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(data->bytes.data()), data->bytes.size()));
    out += "<data>";
    out += encoded.get();
    out += "</data>";
  } else if (auto date = value.as<PlistDate>()) {
    out += "<date>";
    AppendDate(out, date->secondsSince2001);
    out += "</date>";
  } else if (auto array = value.as<PlistArray>()) {
    if (array->empty()) {
      out += "<array/>";
    } else {
      out += "<array>\n";
      for (const auto& item : *array) AppendValue(out, item, indent + 1);
      out += pad + "</array>";
    }
  } else if (auto dict = value.as<PlistDict>()) {
    if (dict->empty()) {
      out += "<dict/>";
    } else {
      out += "<dict>\n";
      for (const auto& [key, item] : *dict) {
        out += pad + "\t<key>";
        AppendEscaped(out, key);
        out += "</key>\n";
        AppendValue(out, item, indent + 1);
      }
      out += pad + "</dict>";
    }
  }
  out += "\n";
}

}  // namespace

std::optional<PlistValue> ParsePlist(std::string_view bytes) {
  if (bytes.size() > kPlistMaxBytes) return std::nullopt;
  // Only the six-byte prefix is checked here. The binary reader requires the full "bplist00" magic
  // and otherwise returns nothing, so such a file never falls back to the XML reader.
  if (bytes.starts_with("bplist")) return plist::ParseBinary(bytes);
  return plist::ParseXml(bytes);
}

std::optional<PlistValue> ReadPlistFile(const std::string& path) {
  auto bytes = ReadFile(path, kPlistMaxBytes);
  if (!bytes) return std::nullopt;
  return ParsePlist(*bytes);
}

std::string WritePlistXml(const PlistValue& root) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\">\n";
  AppendValue(out, root, 0);
  out += "</plist>\n";
  return out;
}

}  // namespace ost
