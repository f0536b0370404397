#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/files.h"
#include "platform/preferences.h"

namespace ost::l10n::testing {
namespace {

// Reads both pipes until they close or the deadline passes; then reaps.
void Collect(pid_t pid, int outFd, int errFd, int timeoutSeconds, bool& finished, int& exitCode, std::string& out,
             std::string& err) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  std::vector<pollfd> fds{{outFd, POLLIN, 0}};
  if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
  size_t open = fds.size();
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  finished = open == 0 && WIFEXITED(status);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TranslationTable Table(const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
  TranslationTable table;
  for (const auto& [key, value] : entries) table.Set(key, value);
  return table;
}

FreshLocalization::FreshLocalization(const Setup& setup)
    : environment_({{"XDG_CONFIG_HOME", config_.path()},
                    {"LANGUAGE", setup.language},
                    {"LC_ALL", setup.lcAll},
                    {"LC_MESSAGES", ""},
                    {"LANG", setup.lang}}),
      defaults_(ParseArgumentDomain(setup.arguments), kApplicationDomain),
      localization_(defaults_),
      installed_(localization_) {
  if (!setup.application.empty())
    config_.write(std::string(kApplicationDomain) + ".plist", WritePlistXml(PlistValue(setup.application)));
  if (!setup.global.empty())
    config_.write(std::string(kGlobalDomain) + ".plist", WritePlistXml(PlistValue(setup.global)));
}

ChildResult RunInChild(const std::function<std::string()>& body, int timeoutSeconds) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text = body();
    for (size_t done = 0; done < text.size();) {
      ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(3);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  std::string ignored;
  Collect(pid, fds[0], -1, timeoutSeconds, result.finished, result.exitCode, result.output, ignored);
  close(fds[0]);
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds) {
  ProgramResult result;
  int out[2], err[2];
  if (pipe(out) != 0) return result;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (pid > 0) Collect(pid, out[0], err[0], timeoutSeconds, result.finished, result.exitCode, result.out, result.err);
  close(out[0]);
  close(err[0]);
  return result;
}

}  // namespace ost::l10n::testing
