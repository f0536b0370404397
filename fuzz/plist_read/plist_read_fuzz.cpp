// SPDX-License-Identifier: MIT
// The property-list reading behind the report queue and the preferences:
// any bytes are read within bounds or not at all, and what is read survives
// the XML writer: its output always reads back, and writing that again gives
// the same text (unless characters XML cannot carry were replaced, which may
// make two dictionary keys one).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/plist_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = ost::ParsePlist(bytes);
  if (!value) return 0;
  const std::string xml = ost::WritePlistXml(*value);
  if (xml.size() > ost::kPlistMaxBytes) return 0;
  auto again = ost::ParsePlist(xml);
  if (!again) abort();
  const std::string xmlAgain = ost::WritePlistXml(*again);
  if (xmlAgain != xml && xml.find("\xEF\xBF\xBD") == std::string::npos) abort();
  auto third = ost::ParsePlist(xmlAgain);
  if (!third || ost::WritePlistXml(*third) != xmlAgain) abort();
  return 0;
}
