// SPDX-License-Identifier: MIT
// The consent test: "automaticFeedback" in $XDG_CONFIG_HOME/cn.local.ostrelle.plist,
// XML or binary, read afresh at every use.

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/preferences.h"
#include "reports/report_queue.h"
#include "tests/support/file_checks.h"

namespace ost::test {
namespace {

// How the preference file is made: by Python's plistlib from a Python
// expression for the root, as raw bytes, or not at all.
enum class Made { Xml, Binary, Raw, Missing };

// One row of the table: how the preference file is made, what goes into it, and the value
// ConsentGiven must then return.
struct ConsentCase {
  const char* name;
  Made made;
  std::string content;  // the Python expression, or the raw bytes
  bool consents;
};

// Lets gtest name a failing parameter by its row name rather than dump the struct, whose content
// may be raw bytes.
void PrintTo(const ConsentCase& c, std::ostream* os) { *os << c.name; }

// Consent is expected only for True, integer 1 and real 1.0, in XML or binary and among other
// keys; any other value, a key in another case, an array root, and a missing, empty or unreadable
// file all read as no consent.
const ConsentCase kConsentCases[] = {
    {"XmlTrue", Made::Xml, "{'automaticFeedback': True}", true},
    {"BinaryTrue", Made::Binary, "{'automaticFeedback': True}", true},
    {"XmlIntegerOne", Made::Xml, "{'automaticFeedback': 1}", true},
    {"BinaryIntegerOne", Made::Binary, "{'automaticFeedback': 1}", true},
    {"XmlRealOne", Made::Xml, "{'automaticFeedback': 1.0}", true},
    {"BinaryRealOne", Made::Binary, "{'automaticFeedback': 1.0}", true},
    {"TrueAmongOtherKeys", Made::Binary, "{'uiLanguage': 'de', 'automaticFeedback': True, 'x': [1, 2]}", true},
    {"XmlFalse", Made::Xml, "{'automaticFeedback': False}", false},
    {"BinaryFalse", Made::Binary, "{'automaticFeedback': False}", false},
    {"Zero", Made::Binary, "{'automaticFeedback': 0}", false},
    {"Two", Made::Xml, "{'automaticFeedback': 2}", false},
    {"MinusOne", Made::Binary, "{'automaticFeedback': -1}", false},
    {"RealNearOne", Made::Binary, "{'automaticFeedback': 1.0000001}", false},
    {"StringYes", Made::Xml, "{'automaticFeedback': 'yes'}", false},
    {"StringOne", Made::Binary, "{'automaticFeedback': '1'}", false},
    {"ArrayOfTrue", Made::Xml, "{'automaticFeedback': [True]}", false},
    {"KeyInOtherCase", Made::Xml, "{'AutomaticFeedback': True}", false},
    {"ArrayRoot", Made::Binary, "[{'automaticFeedback': True}]", false},
    {"MissingFile", Made::Missing, "", false},
    {"EmptyFile", Made::Raw, "", false},
    {"GarbageFile", Made::Raw, std::string("garbage\0\x01\xff<plist>", 17), false},
    {"BrokenBinary", Made::Raw, std::string("bplist00\xd1\x01\x02\x08\x09", 13), false},
    {"TruncatedXml", Made::Raw, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>automaticFeedback</key><tr",
     false},
};

// gtest builds a fresh fixture for each row, so each case gets its own TempHome and sees no file
// left by an earlier row.
class ConsentTest : public testing::TestWithParam<ConsentCase> {
 protected:
  TempHome home_;
};

TEST_P(ConsentTest, Reads) {
  const ConsentCase& c = GetParam();
  const std::string file = PreferencesFile(kApplicationDomain);
  // Checks that the preference path lies inside the temporary home before anything is written
  // there.
  ASSERT_EQ(file, home_.path() + "/.config/cn.local.ostrelle.plist");
  // Raw rows are written byte for byte; the empty row leaves a zero-length file, unlike Missing,
  // which writes nothing.
  if (c.made == Made::Raw) WriteWholeFile(file, c.content);
  if (c.made == Made::Xml || c.made == Made::Binary) {
    WriteWholeFile(file, "");
    // The script takes the file, the row's expression and XML or BINARY as its arguments, evals
    // the expression into the root, and has plistlib write it in that format; a failed run stops
    // the case.
    ASSERT_TRUE(RunPython("import plistlib, sys\n"
                          "with open(sys.argv[1], 'wb') as f:\n"
                          "  plistlib.dump(eval(sys.argv[2]), f, fmt=getattr(plistlib, 'FMT_' + sys.argv[3]))\n",
                          {file, c.content, c.made == Made::Xml ? "XML" : "BINARY"}));
  }
  EXPECT_EQ(ConsentGiven(), c.consents);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsentTest, testing::ValuesIn(kConsentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Consent is toggled on one home and the file finally removed; each answer must follow the file's
// current content, so no earlier read may be cached.
TEST(ConsentFreshness, EveryTestReadsTheFileAgain) {
  TempHome home;
  EXPECT_FALSE(ConsentGiven());
  home.setConsent(true);
  EXPECT_TRUE(ConsentGiven());
  home.setConsent(false);
  EXPECT_FALSE(ConsentGiven());
  home.setConsent(true);
  // unlink returning 0 also proves the file existed, so the last false comes from its absence.
  ASSERT_EQ(unlink(PreferencesFile(kApplicationDomain).c_str()), 0);
  EXPECT_FALSE(ConsentGiven());
}

}  // namespace
}  // namespace ost::test
