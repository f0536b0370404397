#include "feedback/native_context.h"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include "feedback/bridge_rules.h"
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

std::string MachineModel() {
  // At most 127 bytes, as the model buffer of the original platform held.
  std::string model = Trimmed(ReadFile("/sys/class/dmi/id/product_name").value_or(""));
  return model.substr(0, 127);
}

std::string NativeContextScript() {
  nlohmann::json context{{"name", OstLocalized("Ostrelle")},
                         {"version", Version()},
                         {"platform", OperatingSystemVersionString()},
                         {"machineModel", MachineModel()}};
  return "window.mirraneNativeContext=" + Json(context) + ";";
}

}  // namespace ost::feedback
