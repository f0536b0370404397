// SPDX-License-Identifier: MIT
// The XML property-list writer, read back by Python's plistlib and by our
// own reader.

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/plist_value.h"
#include "tests/support/file_checks.h"

namespace ost::test {
namespace {

// A text put into the plist and what both plistlib and our reader must give back for it.
struct TextCase {
  const char* name;
  std::string text;
  std::string readBack;
};

// Text that XML allows comes back unchanged, CR included, even though a raw CR LF in an XML file
// is read as LF. Control characters other than tab, LF and CR (NUL included), the noncharacters
// and invalid UTF-8 each come back as U+FFFD, while DEL survives.
const TextCase kTexts[] = {
    {"Ampersand", "fish & chips &amp;", "fish & chips &amp;"},
    {"AngleBrackets", "<string>x > y</string>", "<string>x > y</string>"},
    {"CdataEnd", "]]>", "]]>"},
    {"Quotes", "\"'", "\"'"},
    {"NonAscii", "Gr\u00fc\u00dfe \u65e5\u672c\u8a9e \U0001F600", "Gr\u00fc\u00dfe \u65e5\u672c\u8a9e \U0001F600"},
    {"TabAndLineFeed", "a\tb\nc", "a\tb\nc"},
    {"CarriageReturn", "a\rb\r\nc", "a\rb\r\nc"},
    {"Delete", "a\x7f", "a\x7f"},
    {"ControlCharacters", std::string("\x01x\x1b[0m\0y", 8), "\uFFFDx\uFFFD[0m\uFFFDy"},
    {"NonCharacters", "a\xef\xbf\xbe b\xef\xbf\xbf", "a\uFFFD b\uFFFD"},
    {"InvalidUtf8", "c\xff d\xc3", "c\uFFFD d\uFFFD"},
};

// Each text goes in as an array element and as a dictionary key.
TEST(PlistXml, TextsSurviveOrBecomeReplacementCharacters) {
  TempHome home;
  PlistArray root;
  PlistDict keys;
  for (const auto& t : kTexts) {
    root.push_back(t.text);
    // Each text is also a key, with its case name as its value, and the dictionary becomes the
    // array's last element.
    Set(keys, t.text, t.name);
  }
  root.push_back(std::move(keys));
  const std::string bytes = WritePlistXml(PlistValue(root));
  const std::string file = home.path() + "/texts.plist";
  WriteWholeFile(file, bytes);

  auto python = ReadWithPython(file);
  ASSERT_TRUE(python) << bytes;
  auto ours = ParsePlist(bytes);
  ASSERT_TRUE(ours && ours->is<PlistArray>());
  const auto& ourArray = *ours->as<PlistArray>();
  // One element per text, plus the dictionary.
  ASSERT_EQ(python->size(), std::size(kTexts) + 1);
  ASSERT_EQ(ourArray.size(), std::size(kTexts) + 1);
  const auto& ourKeys = *ourArray.back().as<PlistDict>();
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    const TextCase& t = kTexts[i];
    EXPECT_EQ((*python)[i], t.readBack) << t.name << " (plistlib)";
    // plistlib's dictionary is looked up by the read-back text; ours is checked by position, as
    // its keys stay in insertion order.
    EXPECT_EQ((*python).back()[t.readBack], std::string(t.name)) << t.name << " as a key (plistlib)";
    ASSERT_TRUE(ourArray[i].as<std::string>()) << t.name;
    EXPECT_EQ(*ourArray[i].as<std::string>(), t.readBack) << t.name << " (ours)";
    // The bound check comes first, so a short dictionary fails the expectation instead of being
    // read past its end.
    EXPECT_TRUE(i < ourKeys.size() && ourKeys[i].first == t.readBack) << t.name << " as a key (ours)";
  }
}

// Integers stay integers and reals stay reals, whole or not.
TEST(PlistXml, NumbersKeepTheirType) {
  TempHome home;
  const std::string file = home.path() + "/numbers.plist";
  WriteWholeFile(file, WritePlistXml(PlistValue(PlistArray{int64_t{-3}, int64_t{1765000000}, int64_t{INT64_MAX}, 0.1,
                                                           1765000000.0, 1765000000.25, -2.5e-300, 1e300, true})));
  auto python = ReadWithPython(file);
  ASSERT_TRUE(python);
  // Parsed from text, so 1765000000.0 is a JSON float and 1765000000 an integer; comparing type()
  // catches a whole real written as an integer.
  const nlohmann::json expected =
      nlohmann::json::parse("[-3, 1765000000, 9223372036854775807, 0.1, 1765000000.0, 1765000000.25, -2.5e-300, "
                            "1e300, true]");
  ASSERT_EQ(python->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*python)[i], expected[i]) << i;
    EXPECT_EQ((*python)[i].type(), expected[i].type()) << i;
  }
  auto ours = ReadPlistFile(file);
  ASSERT_TRUE(ours);
  // Writing what was read reproduces the file byte for byte.
  EXPECT_EQ(WritePlistXml(*ours), *ReadFile(file)) << "our reader and writer round-trip";
}

// Dates are written with four-digit years and read back to the second.
TEST(PlistXml, DatesRoundTrip) {
  const double kYear5 = -62009366400.0 - 978307200.0;  // 0005-01-01, seconds since 2001
  for (double seconds : {0.0, 787000000.0, -1.0, kYear5}) {
    const std::string xml = WritePlistXml(PlistValue(PlistDate{seconds}));
    auto back = ParsePlist(xml);
    ASSERT_TRUE(back) << xml;
    EXPECT_TRUE(*back == PlistValue(PlistDate{seconds})) << xml;
  }
  // The year 5 is padded to four digits, 0005, rather than written as 5.
  EXPECT_NE(WritePlistXml(PlistValue(PlistDate{kYear5})).find("<date>0005-01-01T00:00:00Z</date>"), std::string::npos);
}

}  // namespace
}  // namespace ost::test
