// SPDX-License-Identifier: MIT
// The binary property-list format ("bplist00"): a header, the objects, a
// table of object offsets and a 32-byte trailer. Every offset, length and
// reference is checked against the file before it is used.

#include <cstdint>
#include <cstring>

#include <glib.h>

#include "platform/plist_parse.h"

namespace ost::plist {
namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<PlistValue> read() {
    if (!readTrailer()) return std::nullopt;
    return object(top_, 0);
  }

 private:
  bool readTrailer() {
    if (bytes_.size() < kMagic.size() + 1 + kTrailerSize || !bytes_.starts_with(kMagic)) return false;
    const size_t trailer = bytes_.size() - kTrailerSize;
    offsetSize_ = static_cast<uint8_t>(bytes_[trailer + 6]);
    refSize_ = static_cast<uint8_t>(bytes_[trailer + 7]);
    uint64_t count = 0, top = 0, table = 0;
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    if (!unsignedAt(trailer + 8, 8, count) || !unsignedAt(trailer + 16, 8, top) ||
        !unsignedAt(trailer + 24, 8, table))
      return false;
    // The objects lie between the header and the offset table, which ends
    // where the trailer begins (or earlier).
    if (count == 0 || top >= count || table < kMagic.size() || table >= trailer) return false;
    if (count > (trailer - table) / offsetSize_) return false;
    count_ = count;
    top_ = top;
    table_ = table;
    return true;
  }

  // `size` bytes at `at`, big-endian, unsigned.
  bool unsignedAt(uint64_t at, size_t size, uint64_t& out) const {
    if (at > bytes_.size() || size > bytes_.size() - at) return false;
    out = 0;
    for (size_t i = 0; i < size; ++i) out = (out << 8) | static_cast<uint8_t>(bytes_[at + i]);
    return true;
  }

  // Where object `ref` starts; it must lie among the objects.
  std::optional<uint64_t> offsetOf(uint64_t ref) const {
    uint64_t offset = 0;
    if (ref >= count_ || !unsignedAt(table_ + ref * offsetSize_, offsetSize_, offset)) return std::nullopt;
    if (offset < kMagic.size() || offset >= table_) return std::nullopt;
    return offset;
  }

  // The length in the low nibble of `marker`, or, when that is 0xF, in the
  // integer object that follows; `at` moves past what was read.
  std::optional<uint64_t> length(uint8_t marker, uint64_t& at) const {
    uint8_t small = marker & 0x0F;
    if (small != 0x0F) return small;
    uint64_t intMarker = 0, value = 0;
    if (!unsignedAt(at, 1, intMarker) || (intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) return std::nullopt;
    size_t size = size_t{1} << (intMarker & 0x0F);
    if (!unsignedAt(at + 1, size, value)) return std::nullopt;
    at += 1 + size;
    return value;
  }

  // Whether `count` items of `size` bytes fit between `at` and the table.
  bool fits(uint64_t at, uint64_t count, uint64_t size) const {
    return at <= table_ && count <= (table_ - at) / size;
  }

  std::optional<PlistValue> object(uint64_t ref, int depth) {
    auto start = offsetOf(ref);
    if (!start || !budget_.take(1, 0)) return std::nullopt;
    uint64_t at = *start + 1;
    const auto marker = static_cast<uint8_t>(bytes_[*start]);
    const uint8_t low = marker & 0x0F;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08 || marker == 0x09) return PlistValue(marker == 0x09);
        return std::nullopt;  // null and fill bytes are no values
      case 0x1:
        return integer(at, low);
      case 0x2:
        return real(at, low);
      case 0x3:
        if (marker != 0x33) return std::nullopt;
        if (auto seconds = real(at, 3)) return PlistValue(PlistDate{*seconds->as<double>()});
        return std::nullopt;
      case 0x4:
      case 0x5:
      case 0x6:
        return text(marker, at);
      case 0x8: {
        uint64_t uid = 0;  // a keyed archiver's reference: kept as an integer
        if (low > 7 || !unsignedAt(at, size_t{low} + 1, uid)) return std::nullopt;
        return PlistValue(static_cast<int64_t>(uid));
      }
      case 0xA:
      case 0xC:  // a set reads as an array
        return array(marker, at, depth);
      case 0xD:
        return dictionary(marker, at, depth);
      default:
        return std::nullopt;
    }
  }

  std::optional<PlistValue> integer(uint64_t at, uint8_t power) const {
    uint64_t value = 0;
    if (power > 4) return std::nullopt;
    // A 16-byte integer holds values beyond 64 bits; its low half is kept,
    // as for any integer above INT64_MAX, which reads as its two's
    // complement.
    if (power == 4) at += 8;
    if (!unsignedAt(at, power == 4 ? 8 : size_t{1} << power, value)) return std::nullopt;
    return PlistValue(static_cast<int64_t>(value));
  }

  std::optional<PlistValue> real(uint64_t at, uint8_t power) const {
    uint64_t bits = 0;
    if (power == 2 && unsignedAt(at, 4, bits)) {
      float f;
      auto narrow = static_cast<uint32_t>(bits);
      std::memcpy(&f, &narrow, sizeof f);
      return PlistValue(static_cast<double>(f));
    }
    if (power == 3 && unsignedAt(at, 8, bits)) {
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return PlistValue(d);
    }
    return std::nullopt;
  }

  // Data (0x4), an ASCII string (0x5) or a UTF-16 string (0x6).
  std::optional<PlistValue> text(uint8_t marker, uint64_t at) {
    auto n = length(marker, at);
    const uint64_t unit = (marker >> 4) == 0x6 ? 2 : 1;
    if (!n || !fits(at, *n, unit) || !budget_.take(0, *n * unit)) return std::nullopt;
    std::string_view raw = bytes_.substr(at, *n * unit);
    if ((marker >> 4) == 0x4) return PlistValue(PlistData{std::string(raw)});
    if ((marker >> 4) == 0x5) return PlistValue(std::string(raw));
    return PlistValue(Utf16ToUtf8(raw));
  }

  // Big-endian UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. U+0000 is
  // kept: it is a character like any other here, and the writer replaces it.
  static std::string Utf16ToUtf8(std::string_view raw) {
    std::string out;
    out.reserve(raw.size() * 3 / 2);
    auto unitAt = [&](size_t i) {
      return static_cast<gunichar>((static_cast<uint8_t>(raw[2 * i]) << 8) | static_cast<uint8_t>(raw[2 * i + 1]));
    };
    const size_t units = raw.size() / 2;
    for (size_t i = 0; i < units; ++i) {
      gunichar c = unitAt(i);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      char utf8[6];
      out.append(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
    }
    return out;
  }

  // `count` object references starting at `at`.
  std::optional<std::vector<uint64_t>> refs(uint64_t at, uint64_t count) const {
    if (!fits(at, count, refSize_)) return std::nullopt;
    std::vector<uint64_t> out(count);
    for (uint64_t i = 0; i < count; ++i) unsignedAt(at + i * refSize_, refSize_, out[i]);
    return out;
  }

  std::optional<PlistValue> array(uint8_t marker, uint64_t at, int depth) {
    auto n = length(marker, at);
    if (!n || depth >= kPlistMaxDepth) return std::nullopt;
    auto items = refs(at, *n);
    if (!items) return std::nullopt;
    PlistArray out;
    out.reserve(items->size());
    for (uint64_t ref : *items) {
      auto item = object(ref, depth + 1);
      if (!item) return std::nullopt;
      out.push_back(std::move(*item));
    }
    return PlistValue(std::move(out));
  }

  std::optional<PlistValue> dictionary(uint8_t marker, uint64_t at, int depth) {
    auto n = length(marker, at);
    if (!n || depth >= kPlistMaxDepth || *n > UINT64_MAX / 2) return std::nullopt;
    auto items = refs(at, *n * 2);
    if (!items) return std::nullopt;
    DictBuilder out;
    for (uint64_t i = 0; i < *n; ++i) {
      auto key = object((*items)[i], depth + 1);
      auto* name = key ? key->as<std::string>() : nullptr;
      if (!name) return std::nullopt;  // keys are strings
      auto value = object((*items)[*n + i], depth + 1);
      if (!value) return std::nullopt;
      out.add(std::move(*name), std::move(*value));
    }
    return out.take();
  }

  std::string_view bytes_;
  Budget budget_;
  uint8_t offsetSize_ = 0, refSize_ = 0;
  uint64_t count_ = 0, top_ = 0, table_ = 0;
};

}  // namespace

std::optional<PlistValue> ParseBinary(std::string_view bytes) { return BinaryReader(bytes).read(); }

}  // namespace ost::plist
