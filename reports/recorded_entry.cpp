#include "reports/recorded_entry.h"

namespace ost {
namespace {

const std::string* StringOf(const PlistDict& entry, const char* key) {
  const PlistValue* value = Find(entry, key);
  return value ? value->as<std::string>() : nullptr;
}

bool Same(const PlistDict& entry, const char* key, const std::string& expected) {
  const std::string* s = StringOf(entry, key);
  return s && *s == expected;
}

}  // namespace

std::optional<std::string> RecordedEntryId(const PlistArray& queue, const Occurrence& o) {
  for (size_t i = queue.size(); i-- > 0;) {
    const auto* entry = queue[i].as<PlistDict>();
    if (!entry || !Same(*entry, "code", o.code) || !Same(*entry, "version", o.version) ||
        !Same(*entry, "platform", o.platform))
      continue;
    const PlistValue* first = Find(*entry, "first");
    auto since = first ? first->number() : std::nullopt;
    if (!since || !(o.now - *since < kMergeWindowSeconds)) continue;
    const std::string* id = StringOf(*entry, "id");
    if (id) return *id;
  }
  return std::nullopt;
}

}  // namespace ost
