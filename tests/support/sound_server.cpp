// SPDX-License-Identifier: MIT
#include "tests/support/sound_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/scoped_fd.h"

namespace ost::test {
namespace {

bool Accepts(const std::string& socketPath) {
  ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// Starts `arguments` with exactly `environment`, its standard output on
// `output` (-1: /dev/null), the rest on /dev/null; it dies with this
// process. Everything the child needs is made before the fork: the test
// process may already run threads.
pid_t Spawn(std::vector<std::string> arguments, std::vector<std::string> environment, int output = -1) {
  std::vector<char*> argv, envp;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(output >= 0 ? output : null, 1), dup2(null, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Whether a capture client of the server gets `bytes` of audio within
// `bound`. A server that has just started gives a new capture its first
// audio late: 2 s for this client here, more on a busy machine; once one
// capture has had audio, the next get theirs within some 40 ms (*measured*).
bool CaptureGetsAudio(std::vector<std::string> environment, size_t bytes, std::chrono::seconds bound) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  ScopedFd reader(ends[0]), writer(ends[1]);
  pid_t client = Spawn({"parec", "--raw", "--format=s16le", "--rate=22050", "--channels=1", "--latency-msec=10"},
                       std::move(environment), writer.get());
  writer.reset();
  if (client < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + bound;
  size_t got = 0;
  char buffer[4096];
  while (got < bytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{reader.get(), POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(reader.get(), buffer, sizeof(buffer));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  return got >= bytes;
}

}  // namespace

SoundServer::SoundServer(Capture capture) {
  std::string socketPath = dir_.file("native");
  address_ = "unix:" + socketPath;
  // The server's own configuration: nothing but these modules. Anonymous
  // access on the socket spares a cookie in the home folder. Without the
  // sinks there is no source either (each sink brings its monitor).
  std::string tone = "load-module module-null-sink sink_name=voice rate=22050 channels=1\n"
                     "load-module module-sine sink=voice frequency=440\n"
                     // A listener that keeps the sink rendering in small blocks, as
                     // a sound card does; alone, a null sink renders seconds at once
                     // and a new capture waits that long for its first audio.
                     "load-module module-null-sink sink_name=drain rate=22050 channels=1\n"
                     "load-module module-loopback source=voice.monitor sink=drain latency_msec=10\n"
                     "set-default-source voice.monitor\n";
  std::string script = dir_.write("server.pa", (capture == Capture::Tone ? tone : std::string()) +
                                                   "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                                   socketPath + "\n");
  std::string home = dir_.path();
  CreateDirectoryTree(dir_.file("runtime"), 0700);
  CreateDirectoryTree(dir_.file("state"), 0700);
  std::vector<std::string> environment;
  auto replaced = [](std::string_view entry) {
    for (const char* prefix : {"HOME=", "XDG_CONFIG_HOME=", "PULSE_", "DBUS_SESSION_BUS_ADDRESS="})
      if (entry.starts_with(prefix)) return true;
    return false;
  };
  for (char** entry = environ; *entry; ++entry)
    if (!replaced(*entry)) environment.emplace_back(*entry);
  environment.push_back("HOME=" + home);
  environment.push_back("XDG_CONFIG_HOME=" + home + "/config");
  environment.push_back("PULSE_RUNTIME_PATH=" + home + "/runtime");
  environment.push_back("PULSE_STATE_PATH=" + home + "/state");
  // As root the server warns that it is meant for a user session and runs
  // all the same; as any other user it runs as usual.
  pid_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit",
                "-F", script},
               environment);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    if (Accepts(socketPath)) {
      running_ = true;
      break;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Warmed up by a capture of its own, so that the test's first recording
  // gets its audio as the next would, not seconds late.
  if (running_ && capture == Capture::Tone) {
    environment.push_back("PULSE_SERVER=" + address_);
    running_ = CaptureGetsAudio(environment, 2205, std::chrono::seconds(30));  // 0.1 s of audio
  }
}

SoundServer::~SoundServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string NoSoundServerAddress() { return "unix:/nonexistent/ostrelle-no-sound-server"; }

}  // namespace ost::test
