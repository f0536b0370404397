// SPDX-License-Identifier: MIT
// The messages the feedback page posts: the host's reader against the JSON
// library's parser, which must agree on every text (the same value, or both
// refuse it), followed by the checks a "fetch" goes through. (Only strings
// of more than 44 MiB, far beyond any input here, read differently: as
// null, unread.)

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "feedback/bridge_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json read = ost::feedback::ParseMessage(text);
  nlohmann::json expected = nlohmann::json::parse(text, nullptr, false);
  if (expected.is_discarded()) expected = nullptr;
  if (read != expected) abort();
  if (read.is_object()) {
    auto checked = ost::feedback::CheckFetch(read);
    if (auto* request = std::get_if<ost::feedback::FetchRequest>(&checked)) {
      if (!ost::feedback::ValidRequestPath(request->path)) abort();
      if (request->body && request->body->size() > ost::feedback::kRequestBodyLimit) abort();
    }
  }
  return 0;
}
