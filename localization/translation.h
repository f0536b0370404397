// SPDX-License-Identifier: MIT
#pragma once
// Translation of source strings (written in Simplified Chinese) into the
// current UI language. Any thread may call.

#include <string>
#include <string_view>

// The source string (UTF-8) in the current language: its translation when
// it is a key of the language's table laid over the English one; otherwise
// the two message prefixes ("错误：", "恢复失败：") are translated apart from
// the rest, a string with ideographs is fitted to the format templates, and
// every known phrase in it is replaced. A string nothing applies to comes
// back unchanged. Reads each language's tables once per process.
std::string OstLocalized(std::string_view source);
