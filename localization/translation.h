#pragma once
// Translation of source strings (written in Simplified Chinese) into the
// current UI language. Any thread may call.

#include <string>
#include <string_view>

std::string OstLocalized(std::string_view source);
