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

std::string MachineModel() { return MachineModelFromProductName(ReadFile("/sys/class/dmi/id/product_name").value_or("")); }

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
