// SPDX-License-Identifier: MIT
#pragma once
// The command channel: every byte the parent writes on standard input is one
// command. There are no replies and no framing.

#include <optional>
#include <string>

namespace ost {

class ReadSource;

enum class CommandAction { Ignore, Record, ShowRuntimeForm, ShowForm, UpdateConsent };

struct Command {
  CommandAction action = CommandAction::Ignore;
  const char* code = nullptr;  // the report code, for Record
};

// The command a byte stands for; exact byte values, lower case only.
Command CommandForByte(unsigned char byte);

// What the commands act on (the companion's root). Main thread.
class CommandTarget {
 public:
  // Records one occurrence of the report `code`.
  virtual void record(const char* code) = 0;
  // Shows the feedback form for `kind` ("runtime", or none); closing it
  // leaves the process running.
  virtual void showForm(const std::optional<std::string>& kind) = 0;
  // Re-reads the consent.
  virtual void updateConsent() = 0;

 protected:
  ~CommandTarget() = default;
};

// The read source's handler: reads up to 32 bytes from `fd` and carries them
// out in order on `target`. At end of file, and at any read error other than
// an interruption (EINTR) or nothing to read yet (EAGAIN), it cancels
// `reader`; the process goes on. Main thread.
void HandleCommandInput(int fd, ReadSource& reader, CommandTarget& target);

}  // namespace ost
