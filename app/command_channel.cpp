// SPDX-License-Identifier: MIT
#include "app/command_channel.h"

#include <unistd.h>

#include <cerrno>

#include "platform/read_source.h"

namespace ost {

Command CommandForByte(unsigned char byte) {
  switch (byte) {
    case 'c': return {CommandAction::Record, "CONTROL_FAILED"};
    case 'd': return {CommandAction::Record, "CONTROL_SESSION_CREATE_FAILED"};
    case 'e': return {CommandAction::ShowRuntimeForm};
    case 'i': return {CommandAction::Record, "HELPER_INSTALL_FAILED"};
    case 'm': return {CommandAction::ShowForm};
    case 'o': return {CommandAction::Record, "HELPER_CONNECTION_FAILED"};
    case 'r': return {CommandAction::Record, "CONTROL_RESTORE_FAILED"};
    case 'u': return {CommandAction::UpdateConsent};
    case 'w': return {CommandAction::Record, "CONTROL_HEARTBEAT_FAILED"};
    case 'x': return {CommandAction::Record, "CONTROL_PROCESS_EXITED"};
    default: return {};
  }
}

void HandleCommandInput(int fd, ReadSource& reader, CommandTarget& target) {
  unsigned char buffer[32];
  ssize_t n = read(fd, buffer, sizeof buffer);
  // Any error but an interruption or an empty non-blocking descriptor comes
  // back at every call (a directory, a descriptor not open for reading, a
  // pipe without reader), and the descriptor stays ready: the channel ends
  // as at end of file, or the source would fire without end.
  bool transient = n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
  if (transient) return;
  if (n <= 0) {
    reader.cancel();
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    Command command = CommandForByte(buffer[i]);
    switch (command.action) {
      case CommandAction::Record: target.record(command.code); break;
      case CommandAction::ShowRuntimeForm: target.showForm("runtime"); break;
      case CommandAction::ShowForm: target.showForm(std::nullopt); break;
      case CommandAction::UpdateConsent: target.updateConsent(); break;
      case CommandAction::Ignore: break;
    }
  }
}

}  // namespace ost
