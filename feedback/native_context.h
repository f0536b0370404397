#pragma once
// The native context handed to the feedback page as
// window.mirraneNativeContext: product name, version, operating system and
// machine model.

#include <string>

namespace ost::feedback {

// The operating system as a person reads it: PRETTY_NAME of /etc/os-release
// followed by the kernel ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0").
std::string OperatingSystemVersionString();

// The machine model from the firmware tables; "" when unreadable.
std::string MachineModel();

// window.mirraneNativeContext={"name":..,"version":..,"platform":..,"machineModel":..};
std::string NativeContextScript();

}  // namespace ost::feedback
