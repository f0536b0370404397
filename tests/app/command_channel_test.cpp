// SPDX-License-Identifier: MIT
#include "app/command_channel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ost {
namespace {

// Walks all 256 byte values: each of the ten table bytes must give its action and code, every
// other byte must give Ignore.
TEST(CommandChannel, EveryByteMapsByTheTableAndNothingElseActs) {
  const std::map<unsigned char, std::pair<CommandAction, std::string>> table = {
      {'c', {CommandAction::Record, "CONTROL_FAILED"}},
      {'d', {CommandAction::Record, "CONTROL_SESSION_CREATE_FAILED"}},
      {'e', {CommandAction::ShowRuntimeForm, ""}},
      {'i', {CommandAction::Record, "HELPER_INSTALL_FAILED"}},
      {'m', {CommandAction::ShowForm, ""}},
      {'o', {CommandAction::Record, "HELPER_CONNECTION_FAILED"}},
      {'r', {CommandAction::Record, "CONTROL_RESTORE_FAILED"}},
      {'u', {CommandAction::UpdateConsent, ""}},
      {'w', {CommandAction::Record, "CONTROL_HEARTBEAT_FAILED"}},
      {'x', {CommandAction::Record, "CONTROL_PROCESS_EXITED"}},
  };
  // The counter is an int so it can pass 255 and stop; an unsigned char counter would wrap to 0
  // and never end.
  for (int b = 0; b < 256; ++b) {
    Command command = CommandForByte(static_cast<unsigned char>(b));
    auto it = table.find(static_cast<unsigned char>(b));
    if (it == table.end()) {
      EXPECT_EQ(command.action, CommandAction::Ignore) << "byte " << b;
      continue;
    }
    EXPECT_EQ(command.action, it->second.first) << "byte " << b;
    // A null code compares as the empty string, so entries with no code, such as 'e', expect "".
    EXPECT_EQ(command.code ? std::string(command.code) : "", it->second.second) << "byte " << b;
  }
}

}  // namespace
}  // namespace ost
