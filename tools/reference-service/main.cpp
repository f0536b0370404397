// SPDX-License-Identifier: MIT
// ostrelle-reference-service: a small HTTPS feedback service for
// development, tests and the demo. Loopback only.
//
//   ostrelle-reference-service [--port N] [--host 127.0.0.1|::1]
//                              [--data FOLDER] [--pki FOLDER]
//                              [--debug-files FOLDER]...
//   ostrelle-reference-service --list [--data FOLDER]
//
// The development CA that clients trust is FOLDER/dev-ca.pem under --pki
// (made on first start; the folder and the certificate readable by
// everyone, the keys by us only). Without --data and --pki the build's
// folders are used when we can write there, else folders of the user's own
// under $XDG_DATA_HOME (see state_folders.h). Each stored report is announced on standard output
// in one short line; lines that output does not take in time are dropped
// rather than make a reply wait.
//
// Crash reports that carry a stack are grouped by where they happened on
// /feedback/crashes; frames without a name get one from the debug files
// found by build id under each --debug-files FOLDER (as the debug symbol
// packages lay them out, .build-id/ab/cdef….debug) and /usr/lib/debug,
// or from the debuginfod servers DEBUGINFOD_URLS names.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/system_info.h"
#include "tools/reference-service/feedback_store.h"
#include "tools/reference-service/pki_files.h"
#include "tools/reference-service/receipt_log.h"
#include "tools/reference-service/reference_server.h"
#include "tools/reference-service/service_routes.h"
#include "tools/reference-service/symbolizer.h"
#include "tools/reference-service/state_folders.h"

using namespace ost;
using namespace ost::reference;

namespace {

struct Arguments {
  int port = OSTRELLE_REFERENCE_PORT;
  std::string host = "127.0.0.1";
  std::string data;  // empty until chosen: given, or see state_folders.h
  std::string pki;
  bool list = false;
  std::vector<std::string> debugFiles;  // folders of debug files, in order
};

// A TCP port: 1 to 65535 in plain decimal, nothing else.
std::optional<int> ParsePort(const char* text) {
  int port = 0;
  if (*text == '\0') return std::nullopt;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    port = port * 10 + (*c - '0');
    if (port > 65535) return std::nullopt;
  }
  if (port < 1) return std::nullopt;
  return port;
}

bool Parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--list") args.list = true;
    else if (arg == "--port" && hasValue) {
      auto port = ParsePort(argv[++i]);
      if (!port) return false;
      args.port = *port;
    }
    else if (arg == "--host" && hasValue) args.host = argv[++i];
    else if (arg == "--data" && hasValue) args.data = argv[++i];
    else if (arg == "--pki" && hasValue) args.pki = argv[++i];
    else if (arg == "--debug-files" && hasValue) args.debugFiles.push_back(argv[++i]);
    else return false;
  }
  return args.host == "127.0.0.1" || args.host == "::1";
}

int List(FeedbackStore& store) {
  store.forEachNewest(0, [](const StoredFeedback& row, std::string_view json) {
    nlohmann::json line = {{"id", row.id}, {"receivedAtUnix", row.receivedAt}, {"type", row.type}};
    printf("%s\n", WithStoredText(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "feedback",
                                   std::string(json))
                       .c_str());
  });
  return 0;
}

std::string Resolved(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string result = resolved ? resolved : path;
  free(resolved);
  return result;
}

// Fills in the folders not given: the build's, or the user's own.
bool ChooseFolders(Arguments& args) {
  auto perUser = PerUserStateFolder(getenv("XDG_DATA_HOME"), HomeDirectory());
  auto choose = [&](std::string& folder, const char* configured, const char* leaf) {
    folder = ChooseStateFolder(folder, configured, WritableFolder(configured),
                               perUser ? JoinPath(*perUser, leaf) : std::string());
    if (folder.empty()) fprintf(stderr, "cannot write %s and there is no home folder: give --%s\n", configured, leaf);
    return !folder.empty();
  };
  if (!choose(args.data, OSTRELLE_REFERENCE_DATA_DIR, "data")) return false;
  // The CA: the build's folder only where we may hold the key of the CA
  // kept there; given that very folder, the same holds.
  bool givenConfigured = !args.pki.empty() && Resolved(args.pki) == Resolved(OSTRELLE_REFERENCE_PKI_DIR);
  if (!args.pki.empty() && !(OSTRELLE_REFERENCE_PKI_ROOT_ONLY && givenConfigured)) return true;
  CaFolderChoice ca = ChooseCaFolder(OSTRELLE_REFERENCE_PKI_DIR, OSTRELLE_REFERENCE_PKI_ROOT_ONLY, geteuid());
  if (!ca.refusal.empty()) {
    fprintf(stderr, "%s\n", ca.refusal.c_str());
    return false;
  }
  if (givenConfigured && !ca.useConfigured) {
    fprintf(stderr, "%s holds the CA the companion installed here trusts, whose key only root may hold\n",
            OSTRELLE_REFERENCE_PKI_DIR);
    return false;
  }
  args.pki = ChooseStateFolder(args.pki, OSTRELLE_REFERENCE_PKI_DIR, ca.useConfigured,
                               perUser ? JoinPath(*perUser, "pki") : std::string());
  if (args.pki.empty()) fprintf(stderr, "cannot use %s and there is no home folder: give --pki\n", OSTRELLE_REFERENCE_PKI_DIR);
  return !args.pki.empty();
}

int Serve(const Arguments& args, FeedbackStore& store) {
  auto pki = EnsurePkiFiles(args.pki);
  if (!pki) {
    fprintf(stderr, "cannot make the development certificates in %s\n", args.pki.c_str());
    return 1;
  }
  std::string trusted = JoinPath(OSTRELLE_REFERENCE_PKI_DIR, "dev-ca.pem");
  if (pki->authority != trusted) {
    if (OSTRELLE_REFERENCE_PKI_ROOT_ONLY)
      fprintf(stderr,
              "note: the companion installed here trusts %s, whose key only root may hold, not this\n"
              "service's CA %s; run the service as root to serve it, or run the demo of a\n"
              "development build (scripts/demo), whose companion trusts a CA of its builder's own\n",
              trusted.c_str(), pki->authority.c_str());
    else
      fprintf(stderr, "note: the companion of this build trusts %s, not this service's CA %s\n", trusted.c_str(),
              pki->authority.c_str());
  }
  // Receipt lines waiting for standard output at most: 64 of at most 4 KiB.
  ReceiptWriter receipts(STDOUT_FILENO, 64);
  ReferenceServer server;
  if (!server.loadCertificate(pki->certificate, pki->key)) {
    fprintf(stderr, "cannot load the server certificate\n");
    return 1;
  }
  Symbolizer symbolizer(args.debugFiles);
  InstallRoutes(
      server, store, [&receipts](const std::string& line) { receipts.post(line); }, &symbolizer);
  if (!server.bind(args.host, args.port)) {
    fprintf(stderr, "cannot listen on %s port %d\n", args.host.c_str(), args.port);
    return 1;
  }
  // SIGINT and SIGTERM are blocked in every thread and taken here.
  std::thread stopper([&server] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
    server.stopServing();
  });
  std::string shownHost = args.host == "::1" ? "[::1]" : args.host;
  printf("listening on https://%s:%d/feedback/ (clients trust %s)\n", shownHost.c_str(), args.port,
         pki->authority.c_str());
  fflush(stdout);
  server.serve();
  // Should serving end otherwise, a signal to ourselves ends the stopper.
  kill(getpid(), SIGTERM);
  stopper.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!Parse(argc, argv, args)) {
    fprintf(stderr, "usage: %s [--port N] [--host 127.0.0.1|::1] [--data FOLDER] [--pki FOLDER] [--debug-files FOLDER]... [--list]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  if (!ChooseFolders(args)) return 1;
  // The CA's folder first: the folders above it stay searchable by everyone
  // when both share a parent the service makes.
  if (!args.list && !CreateDirectoryTree(args.pki, 0755)) {
    fprintf(stderr, "cannot make %s\n", args.pki.c_str());
    return 1;
  }
  if (!CreateDirectoryTree(args.data, 0700)) {
    fprintf(stderr, "cannot make %s\n", args.data.c_str());
    return 1;
  }
  auto store = FeedbackStore::Open(JoinPath(args.data, "feedback.sqlite"));
  if (!store) {
    fprintf(stderr, "cannot open the database in %s\n", args.data.c_str());
    return 1;
  }
  return args.list ? List(*store) : Serve(args, *store);
}
