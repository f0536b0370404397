#include "platform/plist_value.h"

#include <plist/plist.h>

#include <clocale>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include <glib.h>

#include "platform/files.h"

namespace ost {

std::optional<double> PlistValue::number() const {
  if (auto i = as<int64_t>()) return static_cast<double>(*i);
  if (auto d = as<double>()) return *d;
  return std::nullopt;
}

const PlistValue* Find(const PlistDict& dict, std::string_view key) {
  for (const auto& [k, value] : dict)
    if (k == key) return &value;
  return nullptr;
}

void Set(PlistDict& dict, std::string_view key, PlistValue value) {
  for (auto& [k, existing] : dict)
    if (k == key) {
      existing = std::move(value);
      return;
    }
  dict.emplace_back(std::string(key), std::move(value));
}

namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using ScopedPlist = std::unique_ptr<void, PlistFree>;

// libplist parses reals with the process locale; a German LC_NUMERIC reads
// 1.5 as 1. Parse under the C locale for this thread only.
class ScopedCLocale {
 public:
  ScopedCLocale() : c_(newlocale(LC_ALL_MASK, "C", nullptr)), old_(c_ ? uselocale(c_) : nullptr) {}
  ~ScopedCLocale() {
    if (c_) {
      uselocale(old_);
      freelocale(c_);
    }
  }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t c_;
  locale_t old_;
};

std::string TakeString(char* s) {
  std::string out = s ? s : "";
  free(s);
  return out;
}

PlistValue Convert(plist_t node, int depth);

PlistValue ConvertArray(plist_t node, int depth) {
  PlistArray array;
  uint32_t n = plist_array_get_size(node);
  array.reserve(n);
  for (uint32_t i = 0; i < n; ++i) array.push_back(Convert(plist_array_get_item(node, i), depth + 1));
  return array;
}

PlistValue ConvertDict(plist_t node, int depth) {
  PlistDict dict;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(node, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node, it, &key, &value);
    if (!value) {
      free(key);
      break;
    }
    std::string k = TakeString(key);
    Set(dict, k, Convert(value, depth + 1));
  }
  free(it);
  return dict;
}

PlistValue Convert(plist_t node, int depth) {
  if (depth > 64) return std::string();  // pathological nesting reads as an empty string
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT:
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // libplist keeps one unsigned integer type; negative numbers come back
      // as their two's complement.
      return static_cast<int64_t>(u);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      return TakeString(s);
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      PlistData data{std::string(bytes ? bytes : "", bytes ? length : 0)};
      free(bytes);
      return data;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return PlistDate{sec + usec / 1e6};
    }
    case PLIST_ARRAY:
      return ConvertArray(node, depth);
    case PLIST_DICT:
      return ConvertDict(node, depth);
    default:
      return std::string();
  }
}

void AppendEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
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
  GDateTime* epoch = g_date_time_new_utc(2001, 1, 1, 0, 0, 0);
  GDateTime* date = g_date_time_add_seconds(epoch, std::floor(secondsSince2001));
  gchar* text = date ? g_date_time_format(date, "%Y-%m-%dT%H:%M:%SZ") : nullptr;
  out += text ? text : "2001-01-01T00:00:00Z";
  g_free(text);
  if (date) g_date_time_unref(date);
  g_date_time_unref(epoch);
}

void AppendValue(std::string& out, const PlistValue& value, int indent) {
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
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(data->bytes.data()), data->bytes.size());
    out += "<data>";
    out += encoded;
    out += "</data>";
    g_free(encoded);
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
  if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
  ScopedCLocale c_locale;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  ScopedPlist owner(root);
  return Convert(root, 0);
}

std::optional<PlistValue> ReadPlistFile(const std::string& path) {
  auto bytes = ReadFile(path);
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
