// SPDX-License-Identifier: MIT
// Our property-list reader: what it makes of well-formed files, and that
// crafted files (U+0000 in strings, deep nesting, shared and cyclic
// references, sizes past its bounds) cost bounded time, memory and stack.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "platform/plist_value.h"
#include "tests/support/file_checks.h"

namespace ost::test {
namespace {

// Writes the low `size` bytes of value, most significant first; for example, BigEndian(0x0102, 4)
// gives 00 00 01 02, and any bytes above what size holds are dropped.
std::string BigEndian(uint64_t value, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[size - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A binary property list of the given objects (each already encoded, with
// references of `refSize` bytes), object 0 first.
std::string Binary(const std::vector<std::string>& objects, int refSize = 2, uint64_t top = 0) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& object : objects) {
    // Offsets count from the start of the file, header included, so the first object sits at 8.
    offsets.push_back(out.size());
    out += object;
  }
  // The offset table starts right after the last object, and its position goes into the trailer.
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) out += BigEndian(offset, 4);
  // Trailer: six unused bytes, the offset size 4 that matches the table above, and the reference
  // size, followed by the object count, the top object and the table's offset, each 8 bytes; with
  // the header and one object, Binary({kTrue}) is 8 + 1 + 4 + 32 = 45 bytes.
  out += std::string(6, '\0') + static_cast<char>(4) + static_cast<char>(refSize);
  return out + BigEndian(objects.size(), 8) + BigEndian(top, 8) + BigEndian(table, 8);
}

// Two bytes wide, so objects built with Ref fit only Binary's default refSize of 2.
std::string Ref(uint64_t ref) { return BigEndian(ref, 2); }
const std::string kTrue = "\x09";

// Object i is a one-element array of object i + 1; the last is true.
std::string BinaryNested(size_t levels) {
  std::vector<std::string> objects;
  // BinaryNested(2) gives [[true]]: two array objects, then true, three objects in all.
  for (size_t i = 0; i < levels; ++i) objects.push_back("\xA1" + Ref(i + 1));
  objects.push_back(kTrue);
  return Binary(objects);
}

// Object i is an array holding object i + 1 twice: 2^levels paths.
std::string BinaryShared(size_t levels) {
  std::vector<std::string> objects;
  // The file has only levels + 1 objects, but a reader that followed each reference on its own
  // would visit 2^levels copies of true; BinaryShared(60) is expected not to be read at all.
  for (size_t i = 0; i < levels; ++i) objects.push_back("\xA2" + Ref(i + 1) + Ref(i + 1));
  objects.push_back(kTrue);
  return Binary(objects);
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string Xml(const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist>" + body + "</plist>"; }

// XmlNested(3) is three nested array elements with an empty one innermost, the value
// NestedArrays(3) builds.
std::string XmlNested(size_t levels) { return Xml(Repeat("<array>", levels) + Repeat("</array>", levels)); }

PlistValue NestedArrays(size_t levels) {
  PlistValue value = PlistArray{};
  // Starts at 1 because the empty array made above is already one level, so levels 3 gives [[[]]].
  for (size_t i = 1; i < levels; ++i) value = PlistArray{std::move(value)};
  return value;
}

PlistValue BinaryNestedValue(size_t levels) {
  PlistValue value = true;
  // The shape BinaryNested reads to: levels arrays around true, so both readers meet
  // kPlistMaxDepth containers at the limit.
  for (size_t i = 0; i < levels; ++i) value = PlistArray{std::move(value)};
  return value;
}

// A UTF-16 string of one "é" and one U+0000.
const std::string kUtf16WithNul = std::string("\x62\x00\xE9\x00\x00", 5);
// The value read back in UTF-8: é as its two bytes, with the NUL kept inside the string; the
// explicit length 3 keeps the literal from ending at it.
const std::string kReadUtf16WithNul = std::string("\xC3\xA9\0", 3);

struct CraftedCase {
  const char* name;
  std::string bytes;
  std::optional<PlistValue> expected;  // nothing: the file is not read
};

// Lets googletest print a case by its name instead of its bytes, which run past two megabytes for
// XmlUnclosedDeep's 300000 opening tags.
void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.name; }

// A document of exactly `size` bytes: one string of x.
std::string XmlOfSize(size_t size) {
  const std::string head = "<plist><string>", tail = "</string></plist>";
  // head is 15 bytes and tail 17, so size must be at least 32; XmlOfSize(kPlistMaxBytes) holds
  // kPlistMaxBytes - 32 x's, the string XmlAtTheSizeLimit expects.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A dictionary of `n` keys "k0", "k1"... in file order, each true.
std::pair<std::string, PlistValue> ManyKeys(size_t n) {
  std::string xml = "<plist><dict>";
  PlistDict dict;
  for (size_t i = 0; i < n; ++i) {
    std::string key = "k" + std::to_string(i);
    xml += "<key>" + key + "</key><true/>";
    // Keys go in the order written, matching the file order the reader keeps for dictionaries.
    dict.emplace_back(key, true);
  }
  return {xml + "</dict></plist>", PlistValue(std::move(dict))};
}

std::vector<CraftedCase> CraftedCases() {
  const std::string atLimit = XmlOfSize(kPlistMaxBytes);
  // The XML text and the dictionary the reader must build from it, taken apart once so both go
  // into the XmlManyKeys case.
  const auto [manyKeys, manyKeysValue] = ManyKeys(100000);
  // Each case either reads to its expected value or must not be read. Cases at a limit pair with
  // one past it (one more container, one more byte). Some references point at themselves or past
  // the objects. BinaryTruncated keeps 30 of its 45 bytes and so ends inside the trailer.
  // XmlManyValues holds kPlistMaxValues trues plus their array, one value more than
  // kPlistMaxValues.
  return {
      {"BinaryNulInUtf16String", Binary({"\xA1" + Ref(1), kUtf16WithNul}), PlistArray{kReadUtf16WithNul}},
      {"BinaryNulInUtf16Key", Binary({"\xD1" + Ref(1) + Ref(2), kUtf16WithNul, kTrue}),
       PlistDict{{kReadUtf16WithNul, true}}},
      {"BinaryNulInAsciiString", Binary({std::string("\x53" "a\0b", 4)}), std::string("a\0b", 3)},
      {"BinaryNestedToTheLimit", BinaryNested(kPlistMaxDepth), BinaryNestedValue(kPlistMaxDepth)},
      {"BinaryNestedPastTheLimit", BinaryNested(kPlistMaxDepth + 1), std::nullopt},
      {"BinaryNestedDeep", BinaryNested(60000), std::nullopt},
      {"BinaryArrayHoldingItself", Binary({"\xA1" + Ref(0)}), std::nullopt},
      {"BinaryDictionaryHoldingItself", Binary({"\xD1" + Ref(1) + Ref(0), "\x51k"}), std::nullopt},
      {"BinaryReferencesSharedExponentially", BinaryShared(60), std::nullopt},
      {"BinaryReferencePastTheObjects", Binary({"\xA1" + Ref(7)}), std::nullopt},
      {"BinaryTopPastTheObjects", Binary({kTrue}, 2, 1), std::nullopt},
      {"BinaryReferenceSizeZero", Binary({kTrue}, 0), std::nullopt},
      {"BinaryLengthPastTheEnd", Binary({"\x5F\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xF0"}), std::nullopt},
      {"BinaryKeyNotAString", Binary({"\xD1" + Ref(1) + Ref(1), kTrue}), std::nullopt},
      {"BinaryTruncated", Binary({kTrue}).substr(0, 30), std::nullopt},
      {"XmlNestedToTheLimit", XmlNested(kPlistMaxDepth), NestedArrays(kPlistMaxDepth)},
      {"XmlNestedPastTheLimit", XmlNested(kPlistMaxDepth + 1), std::nullopt},
      {"XmlArraysNestedDeep", XmlNested(200000), std::nullopt},
      {"XmlDictionariesNestedDeep", Xml(Repeat("<dict><key>a</key>", 100000) + "<true/>" + Repeat("</dict>", 100000)),
       std::nullopt},
      {"XmlUnclosedDeep", Xml(Repeat("<array>", 300000)), std::nullopt},
      {"XmlManyValues", Xml("<array>" + Repeat("<true/>", kPlistMaxValues) + "</array>"), std::nullopt},
      {"XmlManyKeys", manyKeys, manyKeysValue},
      {"XmlAtTheSizeLimit", atLimit, std::string(kPlistMaxBytes - 32, 'x')},
      {"XmlPastTheSizeLimit", XmlOfSize(kPlistMaxBytes + 1), std::nullopt},
  };
}

// Parses in a child process, so that a crash or a hang fails its case only.
// The child exits 0 when nothing was read, 1 when the expected value was,
// 2 when another value was.
std::optional<ExitStatus> ParseInChild(const CraftedCase& c) {
  // fork copies the whole test process; the child only parses and leaves through _exit, so it runs
  // no googletest teardown or atexit handlers.
  pid_t child = fork();
  if (child == 0) {
    // SIGALRM ends a child whose parse hangs past 30 s, and the parent then sees it as not exited.
    alarm(30);
    auto value = ParsePlist(c.bytes);
    // The conditional nests as !value ? 0 : (...), so a value read where none was expected gives
    // 2, as does a value unequal to the expected one.
    _exit(!value ? 0 : c.expected && *value == *c.expected ? 1 : 2);
  }
  // The 40 s bound exceeds the child's alarm, so a hang normally ends by the signal; past the
  // bound the child is killed and reaped, so it neither runs on nor lingers.
  auto status = WaitForExit(child, std::chrono::seconds(40));
  if (!status) KillAndReap(child);
  return status;
}

class CraftedFile : public testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedFile, IsReadWithinBoundsOrNotAtAll) {
  const CraftedCase& c = GetParam();
  auto status = ParseInChild(c);
  // A crash or the alarm ends the child by a signal, which leaves exited false and fails this case
  // only.
  ASSERT_TRUE(status && status->exited) << status;
  EXPECT_EQ(status->code, c.expected ? 1 : 0) << "0: not read, 1: read as expected, 2: read otherwise";
}

INSTANTIATE_TEST_SUITE_P(Cases, CraftedFile, testing::ValuesIn(CraftedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct ValueCase {
  const char* name;
  std::string xml;
  std::optional<PlistValue> expected;  // nothing: the file is not read
};

// Plist dates count seconds from 2001-01-01, and 978307200 is that moment in seconds since 1970;
// so Date(1706745600), which is 2024-02-01, gives 728438400.
double Date(int64_t secondsSince1970) { return static_cast<double>(secondsSince1970 - 978307200); }

// What the XML reader makes of each construct of the format, and what it
// refuses.
TEST(PlistRead, XmlValues) {
  // Some values are mapped, not copied: 18446744073709551615 reads as -1 in the 64-bit integer,
  // 1e999 overflows to HUGE_VAL and -1e-999 to -0.0, CR LF becomes LF while &#13; stays CR, and
  // the partial date 2024-02Z reads as the first of that month, 1706745600.
  const std::vector<ValueCase> cases = {
      {"plist element and declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<true/>\n</plist>\n",
       true},
      {"bare root", "<false/>", false},
      {"byte-order mark and comments", "\xEF\xBB\xBF<!-- a --><plist><!-- b --><integer>1</integer></plist>",
       int64_t{1}},
      {"integers", "<array><integer> -42 </integer><integer>+7</integer><integer>0x1F</integer>"
                   "<integer>9223372036854775807</integer><integer>-9223372036854775808</integer>"
                   "<integer>18446744073709551615</integer></array>",
       PlistArray{int64_t{-42}, int64_t{7}, int64_t{31}, INT64_MAX, INT64_MIN, int64_t{-1}}},
      {"integer out of range", "<integer>18446744073709551616</integer>", std::nullopt},
      {"integer with a fraction", "<integer>1.5</integer>", std::nullopt},
      {"empty integer", "<integer/>", std::nullopt},
      {"reals", "<array><real>1.5</real><real>-2.5e-3</real><real>7</real><real>+infinity</real>"
                "<real>-inf</real><real>1e999</real><real>-1e-999</real></array>",
       PlistArray{1.5, -2.5e-3, 7.0, HUGE_VAL, -HUGE_VAL, HUGE_VAL, -0.0}},
      {"real with a comma", "<real>1,5</real>", std::nullopt},
      {"strings and entities",
       "<array><string>a &amp; b &lt;c&gt; &#x41;&#66;</string><string/><string><![CDATA[<x>]]></string>"
       "<string>line\r\nend&#13;</string></array>",
       PlistArray{"a & b <c> AB", "", "<x>", "line\nend\r"}},
      {"data", "<data>\n\tAAEC\n\t/w==\n</data>", PlistData{std::string("\0\x01\x02\xff", 4)}},
      {"dates", "<array><date>2001-01-01T00:00:00Z</date><date>2025-12-06T05:46:40Z</date>"
                "<date>1969-12-31T23:59:59Z</date><date>2024-02Z</date></array>",
       PlistArray{PlistDate{0}, PlistDate{Date(1765000000)}, PlistDate{Date(-1)}, PlistDate{Date(1706745600)}}},
      {"date out of range", "<date>2024-13-01T00:00:00Z</date>", std::nullopt},
      {"dictionary in file order, a repeated key keeps its place and last value",
       "<dict><key>b</key><integer>1</integer><key>a</key><dict/><key>b</key><integer>3</integer></dict>",
       PlistDict{{"b", int64_t{3}}, {"a", PlistDict{}}}},
      {"key without a value", "<dict><key>a</key></dict>", std::nullopt},
      {"value without a key", "<dict><true/></dict>", std::nullopt},
      {"two keys in a row", "<dict><key>a</key><key>b</key><true/></dict>", std::nullopt},
      {"key outside a dictionary", "<array><key>a</key></array>", std::nullopt},
      {"two values in the plist element", "<plist><true/><true/></plist>", std::nullopt},
      {"two roots", "<true/><true/>", std::nullopt},
      {"empty plist element", "<plist/>", std::nullopt},
      {"text between elements", "<array>x<true/></array>", std::nullopt},
      {"element inside a string", "<string><true/></string>", std::nullopt},
      {"unknown element", "<array><null/></array>", std::nullopt},
      {"unknown entity", "<string>&nbsp;</string>", std::nullopt},
      {"U+0000 by reference", "<string>&#0;</string>", std::nullopt},
      {"not UTF-8", "<string>\xff</string>", std::nullopt},
      {"unclosed", "<array><true/>", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // Every case runs even after one fails; the name printed tells which one it was.
  for (const auto& c : cases) {
    auto value = ParsePlist(c.xml);
    EXPECT_EQ(value.has_value(), c.expected.has_value()) << c.name;
    if (value && c.expected) {
      // On a mismatch, the value read is printed through WritePlistXml.
      EXPECT_TRUE(*value == *c.expected) << c.name << "\n" << WritePlistXml(*value);
    }
  }
}

// Python's plistlib writes a binary property list of every type; ours reads
// the same values.
TEST(PlistRead, BinaryWrittenByAnotherWriter) {
  TempHome home;
  const std::string file = home.path() + "/every-type.plist";
  // Python writes the file with sort_keys=False, so the keys stay in the order listed, which is
  // the order of expected below; 'shared' holds the same string twice, which the writer may store
  // once.
  ASSERT_TRUE(RunPython("import datetime, plistlib, sys\n"
                        "value = {'string': 'caf\\u00e9 \\U0001F600', 'ascii': 'plain', 'int': -5, 'byte': 200,\n"
                        "         'big': 2**40, 'top': 2**64 - 1, 'real': 0.1, 'true': True, 'false': False,\n"
                        "         'data': b'\\x00\\x01', 'date': datetime.datetime(2025, 12, 6, 5, 46, 40),\n"
                        "         'array': [1, 'x', [], {}], 'uid': plistlib.UID(7), 'shared': ['plain', 'plain']}\n"
                        "with open(sys.argv[1], 'wb') as f: plistlib.dump(value, f, fmt=plistlib.FMT_BINARY,\n"
                        "                                                 sort_keys=False)\n",
                        {file}));
  auto value = ReadPlistFile(file);
  ASSERT_TRUE(value);
  // top, 2**64 - 1, reads as -1 as in the XML case, the UID comes back as the integer 7, and the
  // naive datetime is taken as UTC, Date(1765000000) being 2025-12-06T05:46:40Z.
  const PlistValue expected = PlistDict{
      {"string", "caf\u00e9 \U0001F600"},
      {"ascii", "plain"},
      {"int", int64_t{-5}},
      {"byte", int64_t{200}},
      {"big", int64_t{1} << 40},
      {"top", int64_t{-1}},
      {"real", 0.1},
      {"true", true},
      {"false", false},
      {"data", PlistData{std::string("\0\x01", 2)}},
      {"date", PlistDate{Date(1765000000)}},
      {"array", PlistArray{int64_t{1}, "x", PlistArray{}, PlistDict{}}},
      {"uid", int64_t{7}},
      {"shared", PlistArray{"plain", "plain"}},
  };
  EXPECT_TRUE(*value == expected) << WritePlistXml(*value);
}

}  // namespace
}  // namespace ost::test
