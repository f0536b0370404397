// SPDX-License-Identifier: MIT
// The XML property-list format, read with GLib's markup parser: an event
// parser that keeps its own stack of open elements and never recurses, so
// the depth of a document costs no stack. Our own stack of open values is
// bounded by kPlistMaxDepth.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <glib.h>

#include "platform/glib_owned.h"
#include "platform/plist_parse.h"

namespace ost::plist {
namespace {

enum class Kind { Plist, Array, Dict, Key, String, Integer, Real, Date, Data, True, False };

struct Element {
  const char* name;
  Kind kind;
};

constexpr Element kElements[] = {
    {"plist", Kind::Plist},     {"array", Kind::Array}, {"dict", Kind::Dict},       {"key", Kind::Key},
    {"string", Kind::String},   {"integer", Kind::Integer}, {"real", Kind::Real},   {"date", Kind::Date},
    {"data", Kind::Data},       {"true", Kind::True},   {"false", Kind::False},
};

bool HoldsText(Kind kind) { return kind != Kind::Plist && kind != Kind::Array && kind != Kind::Dict; }

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view space = " \t\n\r";
  size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// Decimal or 0x-hexadecimal, with an optional sign. Values up to UINT64_MAX
// read as their two's complement, as the binary format keeps them.
std::optional<PlistValue> ParseInteger(std::string_view text) {
  text = TrimSpace(text);
  bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative && magnitude > uint64_t{INT64_MAX} + 1) return std::nullopt;
  return PlistValue(static_cast<int64_t>(negative ? 0 - magnitude : magnitude));
}

// Decimal or exponent form, "nan", "inf", "infinity" (any case) with an
// optional sign. Neither reader heeds the locale.
std::optional<PlistValue> ParseReal(std::string_view text) {
  text = TrimSpace(text);
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  // Beyond a double's range: infinity or zero with its sign, as strtod gives.
  if (error == std::errc::result_out_of_range) value = g_ascii_strtod(std::string(text).c_str(), nullptr);
  else if (error != std::errc()) return std::nullopt;
  return PlistValue(value);
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ"; the parts after the year may be left off from the
// right ("2024-05Z"), as readers of this format accept.
std::optional<PlistValue> ParseDate(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty() || text.back() != 'Z') return std::nullopt;
  text.remove_suffix(1);
  unsigned parts[6] = {0, 1, 1, 0, 0, 0};
  const char separators[] = "-\0-T::";
  const unsigned widths[] = {4, 2, 2, 2, 2, 2};
  const unsigned limits[] = {9999, 12, 31, 23, 59, 59};
  for (size_t i = 0; i < 6 && !text.empty(); ++i) {
    if (i > 0) {
      if (text.front() != (i == 1 ? '-' : separators[i])) return std::nullopt;
      text.remove_prefix(1);
    }
    if (text.size() < widths[i]) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + widths[i], parts[i]);
    if (error != std::errc() || end != text.data() + widths[i] || parts[i] > limits[i]) return std::nullopt;
    if (i > 0 && i < 3 && parts[i] == 0) return std::nullopt;
    text.remove_prefix(widths[i]);
  }
  if (!text.empty()) return std::nullopt;
  const int64_t days = DaysFromCivil(parts[0], parts[1], parts[2]) - DaysFromCivil(2001, 1, 1);
  const int64_t seconds = days * 86400 + parts[3] * 3600 + parts[4] * 60 + parts[5];
  return PlistValue(PlistDate{static_cast<double>(seconds)});
}

// Base64 with any white space between the characters.
std::optional<PlistValue> ParseData(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  gint state = 0;
  guint save = 0;
  gsize n = g_base64_decode_step(text.c_str(), text.size(), reinterpret_cast<guchar*>(out.data()), &state, &save);
  out.resize(n);
  return PlistValue(PlistData{std::move(out)});
}

struct Open {
  Kind kind;
  PlistValue value;          // an array or dictionary being filled
  DictBuilder dict;          // for a dictionary
  std::optional<std::string> key;  // a dictionary's key waiting for its value
  std::string text;          // the text of a scalar or key
  bool hasValue = false;     // a plist element's one value has come
};

class XmlReader {
 public:
  std::optional<PlistValue> read(std::string_view bytes) {
    std::string text = NormalizeLineEnds(bytes);
    static const GMarkupParser parser = {&XmlReader::Start, &XmlReader::End, &XmlReader::Text, nullptr, nullptr};
    GMarkupParseContextPtr context(g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, this, nullptr));
    bool ok = g_markup_parse_context_parse(context.get(), text.data(), static_cast<gssize>(text.size()), nullptr) &&
              g_markup_parse_context_end_parse(context.get(), nullptr);
    if (!ok || failed_ || !root_) return std::nullopt;
    return std::move(root_);
  }

 private:
  // XML reads every CR LF and lone CR as LF (a CR written as "&#13;" is
  // kept); a leading byte-order mark is dropped.
  static std::string NormalizeLineEnds(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\r') {
        out += bytes[i];
      } else {
        out += '\n';
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      }
    }
    return out;
  }

  static XmlReader& Self(gpointer data) { return *static_cast<XmlReader*>(data); }

  static void Fail(GError** error) {
    g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "not a property list");
  }

  static void Start(GMarkupParseContext*, const gchar* name, const gchar**, const gchar**, gpointer data,
                    GError** error) {
    if (!Self(data).open(name)) Fail(error);
  }

  static void End(GMarkupParseContext*, const gchar*, gpointer data, GError** error) {
    if (!Self(data).close()) Fail(error);
  }

  static void Text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError** error) {
    if (!Self(data).addText(std::string_view(text, length))) Fail(error);
  }

  // Whether a value may begin here: as the document, in a plist element
  // that has none yet, in an array, or in a dictionary after a key.
  bool valueMayBegin() const {
    if (stack_.empty()) return !root_ && !sawPlist_;
    const Open& top = stack_.back();
    if (top.kind == Kind::Plist) return !top.hasValue;
    if (top.kind == Kind::Array) return true;
    return top.kind == Kind::Dict && top.key.has_value();
  }

  bool open(const char* name) {
    const Element* element = nullptr;
    for (const auto& e : kElements)
      if (std::strcmp(e.name, name) == 0) element = &e;
    if (!element) return fail();
    const Kind kind = element->kind;
    bool allowed = kind == Kind::Plist  ? stack_.empty() && !sawPlist_ && !root_
                   : kind == Kind::Key ? !stack_.empty() && stack_.back().kind == Kind::Dict && !stack_.back().key
                                       : valueMayBegin();
    // The plist element holds the root; it is no value of its own.
    if (!allowed || (kind != Kind::Plist && !budget_.take(1, 0))) return fail();
    if (kind == Kind::Array || kind == Kind::Dict) {
      if (++depth_ > kPlistMaxDepth) return fail();
    }
    sawPlist_ = sawPlist_ || kind == Kind::Plist;
    Open open{kind, PlistValue(), {}, std::nullopt, {}, false};
    if (kind == Kind::Array) open.value = PlistArray{};
    stack_.push_back(std::move(open));
    return true;
  }

  bool addText(std::string_view text) {
    if (!stack_.empty() && HoldsText(stack_.back().kind) && stack_.back().kind != Kind::True &&
        stack_.back().kind != Kind::False) {
      if (!budget_.take(0, text.size())) return fail();
      stack_.back().text.append(text);
      return true;
    }
    // Between elements only white space may stand.
    return TrimSpace(text).empty() || fail();
  }

  bool close() {
    Open done = std::move(stack_.back());
    stack_.pop_back();
    std::optional<PlistValue> value;
    switch (done.kind) {
      case Kind::Plist:
        return done.hasValue || fail();
      case Kind::Key:
        stack_.back().key = std::move(done.text);
        return true;
      case Kind::Array:
        --depth_;
        value = std::move(done.value);
        break;
      case Kind::Dict:
        --depth_;
        if (done.key) return fail();  // a key without its value
        value = done.dict.take();
        break;
      case Kind::String: value = PlistValue(std::move(done.text)); break;
      case Kind::Integer: value = ParseInteger(done.text); break;
      case Kind::Real: value = ParseReal(done.text); break;
      case Kind::Date: value = ParseDate(done.text); break;
      case Kind::Data: value = ParseData(done.text); break;
      case Kind::True: value = PlistValue(true); break;
      case Kind::False: value = PlistValue(false); break;
    }
    if (!value) return fail();
    return deliver(std::move(*value));
  }

  bool deliver(PlistValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Open& parent = stack_.back();
    switch (parent.kind) {
      case Kind::Plist:
        root_ = std::move(value);
        parent.hasValue = true;
        return true;
      case Kind::Array:
        parent.value.as<PlistArray>()->push_back(std::move(value));
        return true;
      case Kind::Dict:
        parent.dict.add(std::move(*parent.key), std::move(value));
        parent.key.reset();
        return true;
      default:
        return fail();
    }
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  std::vector<Open> stack_;
  std::optional<PlistValue> root_;
  Budget budget_;
  int depth_ = 0;
  bool sawPlist_ = false;
  bool failed_ = false;
};

}  // namespace

std::optional<PlistValue> ParseXml(std::string_view bytes) { return XmlReader().read(bytes); }

}  // namespace ost::plist
