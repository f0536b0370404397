// SPDX-License-Identifier: MIT
// A real WebKitGTK web view showing the feedback page, for tests: it injects
// a native context at document start, receives the page's messages through
// WebKit's own script message handler "mirraneFeedback", answers fetches
// with canned replies, and evaluates script in the page.
//
// Main thread only; gtk_init must have succeeded. Every wait runs the GLib
// main loop with a timeout and reports failure instead of hanging; the
// timeouts are generous because the machines running the suite are shared.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ost::page_test {

using nlohmann::json;
using namespace std::chrono_literals;

enum class Appearance { Light, Dark };

struct PageOptions {
  std::string language = "en";  // WebKit's preferred language
  Appearance appearance = Appearance::Light;
  json context = {{"name", "Ostrelle"},
                  {"version", "1.0.0"},
                  {"platform", "Debian GNU/Linux 12 (bookworm), Linux 6.18.0"},
                  {"machineModel", "Test Machine 7"}};
  // What the companion tells a page opened for a crash or a problem before
  // the page runs (window.mirraneNativeAnnouncement); null for none.
  json announcement = nullptr;
  // A script of the test's own, run at document start after the others.
  std::string startScript = "";
};

struct FetchReply {
  int status;
  json body;
};

// Decides the reply to one fetch message; nullopt keeps it unanswered.
using FetchHandler = std::function<std::optional<FetchReply>(const json& message)>;

// The folder holding index.html in the build tree.
std::string FeedbackFolder();

class PageHarness {
 public:
  explicit PageHarness(PageOptions options = {});
  ~PageHarness();
  PageHarness(const PageHarness&) = delete;
  PageHarness& operator=(const PageHarness&) = delete;

  // Loads index.html and waits until the load has finished.
  bool Load(std::chrono::milliseconds timeout = 60s);

  // Evaluates script in the page; the value of its last expression as JSON
  // (null for undefined). A script error gives {"error": message}.
  json Eval(const std::string& script, std::chrono::milliseconds timeout = 30s);

  // Polls the script expression until it is true.
  bool WaitFor(const std::string& expression, std::chrono::milliseconds timeout = 30s);

  // Runs the main loop until count messages have arrived.
  bool WaitForMessages(size_t count, std::chrono::milliseconds timeout = 30s);

  // Every message the page posted, in order.
  const std::vector<json>& Messages() const { return messages_; }
  std::vector<json> MessagesWithAction(const std::string& action) const;

  void SetFetchHandler(FetchHandler handler) { fetchHandler_ = std::move(handler); }
  // Answers a fetch the handler left open.
  void Resolve(long long id, int status, const json& body);

  // The files the next file chooser selects; empty cancels it.
  void SetChooserFiles(std::vector<std::string> paths) { chooserFiles_ = std::move(paths); }
  // Whether the last file chooser allowed several files, and its MIME types.
  bool LastChooserMultiple() const { return lastChooserMultiple_; }
  int ChooserCount() const { return chooserCount_; }

  void SetAppearance(Appearance appearance);

  // Hides the window as a close does, and shows it again; each returns once
  // the page saw the change (document.visibilityState).
  bool HideWindow(std::chrono::milliseconds timeout = 30s);
  bool ShowWindow(std::chrono::milliseconds timeout = 30s);

  // Writes a PNG of the whole document.
  bool Snapshot(const std::string& path, std::chrono::milliseconds timeout = 30s);

  // Sends a real key press and release (a GDK key value such as 0xff09,
  // Tab) to the web view, with the given GDK modifier mask.
  void PressKey(unsigned keyval, unsigned modifiers = 0);

  // Runs the main loop for a while (layout, images).
  void Spin(std::chrono::milliseconds duration);

 private:
  struct Impl;
  Impl* impl_;
  std::vector<json> messages_;
  FetchHandler fetchHandler_;
  std::vector<std::string> chooserFiles_;
  bool lastChooserMultiple_ = false;
  int chooserCount_ = 0;

  friend struct HarnessCallbacks;
};

// A JSON text usable as a script literal.
std::string Js(const json& value);

}  // namespace ost::page_test
