// SPDX-License-Identifier: MIT
#include "feedback/native_context.h"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace ost::feedback {
namespace {

// A script counts as a context assignment only if it begins with exactly these bytes.
constexpr const char* kPrefix = "window.mirraneNativeContext=";
// Each invalid byte or cut-off sequence in the cases below is expected to become exactly one copy
// of these three bytes.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The object the script assigns; null when it is not one JSON object.
nlohmann::json Assigned(const std::string& script) {
  // A missing prefix or trailing semicolon returns null, so the caller's is_object assertion fails
  // instead of the parse seeing stray text.
  if (!script.starts_with(kPrefix) || !script.ends_with(";")) return nullptr;
  std::string text = script.substr(std::string(kPrefix).size());
  // Drops the closing semicolon that ends_with just confirmed, leaving only the JSON text.
  text.pop_back();
  // With exceptions turned off, malformed JSON yields a discarded value rather than throwing, and
  // is_object is false for it.
  return nlohmann::json::parse(text, nullptr, false);
}

// Pairs the context handed to NativeContextScript with the members the page should read back after
// replacement.
struct ContextCase {
  const char* name;
  NativeContext context;
  NativeContext expected;
};

TEST(NativeContext, KeepsEveryMemberAndReplacesInvalidSequences) {
  const ContextCase cases[] = {
      {"plain", {"Ostrelle", "1.0.0", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0", "ThinkPad X1"},
       {"Ostrelle", "1.0.0", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0", "ThinkPad X1"}},
      {"valid non-ASCII kept", {"Ostrelle", "1.0.0", "Système, Linux 6.1.0", "Équipe ☃ 𝄞"},
       {"Ostrelle", "1.0.0", "Système, Linux 6.1.0", "Équipe ☃ 𝄞"}},
      {"stray byte in the model", {"Ostrelle", "1.0.0", "Linux", "Model\xFF X"},
       {"Ostrelle", "1.0.0", "Linux", "Model" + kReplacement + " X"}},
      {"Latin-1 in the system name", {"Ostrelle", "1.0.0", "Syst\xE8me, Linux 6.1.0", "PC"},
       {"Ostrelle", "1.0.0", "Syst" + kReplacement + "me, Linux 6.1.0", "PC"}},
      {"character cut at the end", {"Ostrelle", "1.0.0", "Linux", "Model \xC3"},
       {"Ostrelle", "1.0.0", "Linux", "Model " + kReplacement}},
      {"lone continuation byte", {"Ostrelle", "1.0.0", "Linux \x80", "PC"},
       {"Ostrelle", "1.0.0", "Linux " + kReplacement, "PC"}},
      {"both broken", {"Ostrelle", "1.0.0", "\xFE", "\xFF"},
       {"Ostrelle", "1.0.0", kReplacement, kReplacement}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Round-trips each case through the generated script, so the test checks what a page would
    // actually parse, not the C++ struct.
    nlohmann::json context = Assigned(NativeContextScript(c.context));
    ASSERT_TRUE(context.is_object());
    // Exactly four members, so the script adds nothing beyond the fields compared below.
    EXPECT_EQ(context.size(), 4u);
    // The "?" default makes a missing or renamed member a plain mismatch instead of an exception.
    EXPECT_EQ(context.value("name", "?"), c.expected.name);
    EXPECT_EQ(context.value("version", "?"), c.expected.version);
    EXPECT_EQ(context.value("platform", "?"), c.expected.platform);
    EXPECT_EQ(context.value("machineModel", "?"), c.expected.machineModel);
  }
}

struct ModelCase {
  const char* name;
  std::string productName;
  std::string model;
};

TEST(NativeContext, MachineModelIsTrimmedAndCutBeforeACharacter) {
  // The model limit is 127 bytes, so 126 'a's leave one byte of room. A two- or three-byte
  // character starting there would end past the limit and must be dropped whole.
  const std::string a126(126, 'a');
  const ModelCase cases[] = {
      {"trailing line feed and spaces", "ThinkPad X1 \n", "ThinkPad X1"},
      {"unreadable", "", ""},
      {"127 bytes kept", std::string(127, 'a'), std::string(127, 'a')},
      {"longer cut to 127", std::string(200, 'a'), std::string(127, 'a')},
      {"two-byte character across the limit", a126 + "\xC3\xA9" + "b", a126},
      {"three-byte character across the limit", a126 + "\xE2\x98\x83", a126},
      {"character ending at the limit", a126.substr(1) + "\xC3\xA9" + "b", a126.substr(1) + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MachineModelFromProductName(c.productName), c.model);
  }
}

// What Linux tells of the machine, read from a folder laid out as /sys is:
// the maker's product, else the board, else a device tree's model; never a
// firmware placeholder; nothing when none is there, which the page leaves
// out instead of saying "Unknown".
TEST(NativeContext, TheMachineModelIsWhatLinuxKnowsOrNothing) {
  // This path is relative to the temporary root, so the same layout stands in for /sys without
  // touching the real one.
  const std::string dmi = "sys/class/dmi/id/";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string model;
  } cases[] = {
      {"product and its maker", {{dmi + "sys_vendor", "Dell Inc.\n"}, {dmi + "product_name", "XPS 13 9310\n"}},
       "Dell Inc. XPS 13 9310"},
      {"product naming its maker", {{dmi + "sys_vendor", "LENOVO\n"}, {dmi + "product_name", "LENOVO 20XW\n"}},
       "LENOVO 20XW"},
      {"product without a maker", {{dmi + "product_name", "Virtual Machine\n"}}, "Virtual Machine"},
      {"placeholder product: the board",
       {{dmi + "sys_vendor", "System manufacturer\n"}, {dmi + "product_name", "System Product Name\n"},
        {dmi + "board_vendor", "ASUSTeK COMPUTER INC.\n"}, {dmi + "board_name", "PRIME B450M-A\n"}},
       "ASUSTeK COMPUTER INC. PRIME B450M-A"},
      {"O.E.M. placeholders everywhere: nothing",
       {{dmi + "product_name", "To Be Filled By O.E.M.\n"}, {dmi + "board_name", "Default string\n"}}, ""},
      {"a device tree", {{"sys/firmware/devicetree/base/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31)}},
       "Raspberry Pi 4 Model B Rev 1.4"},
      {"nothing at all", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, so files written for one case cannot decide the next.
    test::TempDir root;
    // Paths are written relative to the root, including their subfolders.
    for (const auto& [path, bytes] : c.files) root.write(path, bytes);
    EXPECT_EQ(MachineModelUnder(root.path()), c.model);
  }
}

}  // namespace
}  // namespace ost::feedback
