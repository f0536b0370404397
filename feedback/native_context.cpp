// SPDX-License-Identifier: MIT
#include "feedback/native_context.h"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include "localization/translation.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace ost::feedback {
namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string PrettyName() {
  auto release = ReadFile("/etc/os-release");
  if (!release) return "Linux";
  size_t start = 0;
  while (start < release->size()) {
    size_t end = release->find('\n', start);
    if (end == std::string::npos) end = release->size();
    std::string_view line(release->data() + start, end - start);
    if (line.starts_with("PRETTY_NAME=")) {
      std::string value(line.substr(12));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
    start = end + 1;
  }
  return "Linux";
}

}  // namespace

std::string OperatingSystemVersionString() {
  struct utsname name {};
  std::string kernel = uname(&name) == 0 ? std::string("Linux ") + name.release : "Linux";
  return PrettyName() + ", " + kernel;
}

namespace {

// What firmware writes where the maker left a field unfilled.
bool Placeholder(const std::string& value) {
  static constexpr const char* kPlaceholders[] = {"to be filled by o.e.m.", "system product name", "system version",
                                                  "default string", "system manufacturer", "not applicable", "not specified", "none",
                                                  "n/a", "unknown", "0", "x.x", "type1productconfigid"};
  std::string lower;
  for (char c : value) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* placeholder : kPlaceholders)
    if (lower == placeholder) return true;
  return lower.empty();
}

// A firmware field, trimmed; "" when absent or a placeholder.
std::string Field(const std::string& root, const char* path) {
  std::string value = Trimmed(ReadFile(root + path).value_or(""));
  // A device tree's strings end with a zero byte.
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return Placeholder(value) ? "" : value;
}

// "vendor name", or the one of them known.
std::string Joined(const std::string& vendor, const std::string& name) {
  if (vendor.empty() || name.empty()) return vendor + name;
  return name.starts_with(vendor) ? name : vendor + " " + name;
}

}  // namespace

std::string MachineModelUnder(const std::string& root) {
  // The maker's product name (with its maker), as the firmware tables give it.
  std::string product = Field(root, "/sys/class/dmi/id/product_name");
  if (!product.empty())
    return MachineModelFromProductName(Joined(Field(root, "/sys/class/dmi/id/sys_vendor"), product));
  // A board without a product name, such as a self-built computer.
  std::string board = Field(root, "/sys/class/dmi/id/board_name");
  if (!board.empty())
    return MachineModelFromProductName(Joined(Field(root, "/sys/class/dmi/id/board_vendor"), board));
  // Boards described by a device tree instead (most ARM computers).
  return MachineModelFromProductName(Field(root, "/sys/firmware/devicetree/base/model"));
}

std::string MachineModel() { return MachineModelUnder(""); }

std::string MachineModelFromProductName(std::string productName) {
  // At most 127 bytes, as the model buffer of the original platform held.
  constexpr size_t kLimit = 127;
  std::string model = Trimmed(std::move(productName));
  if (model.size() <= kLimit) return model;
  // Back up over the continuation bytes of the character the limit cuts (at
  // most three), so the cut falls before it.
  size_t cut = kLimit;
  while (cut > kLimit - 3 && (static_cast<unsigned char>(model[cut]) & 0xC0) == 0x80) --cut;
  return model.substr(0, cut);
}

std::string NativeContextScript(const NativeContext& context) {
  nlohmann::json members{{"name", context.name},
                         {"version", context.version},
                         {"platform", context.platform},
                         {"machineModel", context.machineModel}};
  return "window.mirraneNativeContext=" +
         members.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";";
}

std::string NativeContextScript() {
  return NativeContextScript({OstLocalized("Ostrelle"), Version(), OperatingSystemVersionString(), MachineModel()});
}

}  // namespace ost::feedback
