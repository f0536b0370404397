// SPDX-License-Identifier: MIT
#pragma once
// The native context handed to the feedback page as
// window.mirraneNativeContext: product name, version, operating system and
// machine model.

#include <string>

namespace ost::feedback {

// The operating system as a person reads it: PRETTY_NAME of /etc/os-release
// followed by the kernel ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0").
std::string OperatingSystemVersionString();

// The machine model from the firmware tables: the maker and product name,
// else the board's maker and name, else a device tree's model; never the
// placeholder firmware writes for an unfilled field, never the host name;
// "" when Linux has none of them (the page then leaves the line out).
std::string MachineModel();
// The same, with the files read under `root` (for tests).
std::string MachineModelUnder(const std::string& root);

// The model as the firmware's product name gives it: trailing spaces and
// line feeds dropped, at most 127 bytes, never cut inside a character.
std::string MachineModelFromProductName(std::string productName);

// What the page is told about the product and the machine.
struct NativeContext {
  std::string name;
  std::string version;
  std::string platform;
  std::string machineModel;
};

// window.mirraneNativeContext={"name":..,"version":..,"platform":..,"machineModel":..};
// Every member is kept: firmware tables and /etc/os-release are not bound
// to be UTF-8, so invalid sequences become U+FFFD.
std::string NativeContextScript(const NativeContext& context);

// The script for this product on this machine.
std::string NativeContextScript();

}  // namespace ost::feedback
