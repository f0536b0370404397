// SPDX-License-Identifier: MIT
#include "tests/support/gui_session.h"

#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "tests/support/command_output.h"

namespace ost::test {
namespace {

// Single quotes for the shell.
std::string Quoted(const std::string& text) {
  // Wraps text in single quotes for sh; each single quote inside becomes '\'' (close, escaped
  // quote, reopen), so "it's" becomes 'it'\''s' and the shell expands nothing inside.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Succeeds(const std::string& command) {
  // The echo runs only when the command exits with status 0, so the output is exactly "ok\n" on
  // success and empty on failure or timeout; the command's own output goes to /dev/null.
  return CommandOutput(command + " >/dev/null 2>&1 && echo ok") == "ok\n";
}

// ---- X11 ---------------------------------------------------------------

// The X window id of the first mapped window whose title contains `part`,
// or "". xwininfo prints titles in UTF-8 (xdotool's name search misses
// titles in some scripts).
std::string XWindowId(const std::string& part) {
  std::string tree = CommandOutput("timeout 10 xwininfo -root -tree 2>/dev/null");
  // Each tree line starts with indentation and the window id, then the quoted title; for every
  // occurrence of `part` this steps back to the start of its line, skips the spaces and takes the
  // id up to the next space.
  for (size_t at = tree.find(part); at != std::string::npos; at = tree.find(part, at + 1)) {
    size_t line = tree.rfind('\n', at);
    size_t start = tree.find_first_not_of(' ', line == std::string::npos ? 0 : line + 1);
    std::string id = tree.substr(start, tree.find(' ', start) - start);
    // The tree also lists unmapped windows with the same title, so an id is returned only when
    // xwininfo reports its map state as IsViewable; otherwise the search goes on to the next
    // occurrence.
    if (CommandOutput("timeout 10 xwininfo -id " + id + " 2>/dev/null").find("IsViewable") != std::string::npos)
      return id;
  }
  return "";
}

std::string XWindowTitle(const std::string& id) {
  std::string line = CommandOutput("timeout 10 xprop -id " + id + " _NET_WM_NAME 2>/dev/null");
  size_t open = line.find('"'), close = line.rfind('"');
  // xprop prints the property as `_NET_WM_NAME(UTF8_STRING) = "title"`; the title is what lies
  // between the first and the last double quote, and "" when no pair of quotes is found.
  return open == std::string::npos || close <= open ? "" : line.substr(open + 1, close - open - 1);
}

// ---- Wayland (sway) ------------------------------------------------------

struct SwayWindow {
  std::string title;
  // The Wayland app id, the only name WindowIdentity reports under sway.
  std::string appId;
  int x = 0, y = 0, width = 0, height = 0;  // on the output
};

void FindWindows(const nlohmann::json& node, std::vector<SwayWindow>& found) {
  if (!node.is_object()) return;
  // In sway's tree only views (application windows) carry a pid; outputs, workspaces and
  // containers do not, and views hidden in tabbed or stacked containers have visible false.
  if (node.contains("pid") && node.value("visible", false) && node["name"].is_string()) {
    const auto& rect = node["rect"];
    found.push_back({node["name"], node.value("app_id", ""), rect.value("x", 0), rect.value("y", 0), rect.value("width", 0),
                     rect.value("height", 0)});
  }
  // Depth first, tiled children before floating ones, so `found` follows the tree's order and
  // SwayFind returns the first title match in that order.
  for (const char* children : {"nodes", "floating_nodes"})
    if (node.contains(children))
      for (const auto& child : node[children]) FindWindows(child, found);
}

std::optional<SwayWindow> SwayFind(const std::string& part) {
  // Parsing without exceptions turns empty or broken swaymsg output into a discarded value, which
  // FindWindows drops as a non-object, so the result is nothing rather than a throw.
  auto tree = nlohmann::json::parse(CommandOutput("timeout 10 swaymsg -r -t get_tree 2>/dev/null"), nullptr, false);
  std::vector<SwayWindow> windows;
  FindWindows(tree, windows);
  for (const auto& window : windows)
    if (window.title.find(part) != std::string::npos) return window;
  return std::nullopt;
}

// The feedback window's content is 740x680 (the page); what the window is
// taller than that is its own title bar, drawn by GTK above the content.
constexpr int kContentHeight = 680;

// wtype makes a new virtual keyboard each time; a key sent at once with its
// keymap can be lost (the first letter went missing), so it waits first.
constexpr const char* kWtypeSettle = "-s 200";

std::string WtypeKey(const std::string& key) {
  // The last plus splits modifier from key: "ctrl+a" becomes "-M ctrl -k 'a' -m ctrl", which
  // presses ctrl, taps a and releases ctrl; "Tab" becomes "-k 'Tab'".
  size_t plus = key.rfind('+');
  if (plus == std::string::npos) return "-k " + Quoted(key);
  std::string modifier = key.substr(0, plus), name = key.substr(plus + 1);
  return "-M " + modifier + " -k " + Quoted(name) + " -m " + modifier;
}

}  // namespace

GuiKind CurrentGui() {
  const char* backend = getenv("GDK_BACKEND");
  const char* display = getenv("WAYLAND_DISPLAY");
  // Both must hold; a Wayland display alone, with GDK_BACKEND unset or set otherwise, still counts
  // as X11.
  return backend && std::string(backend) == "wayland" && display && *display ? GuiKind::Wayland : GuiKind::X11;
}

std::string ShownWindowTitle(const std::string& part) {
  if (CurrentGui() == GuiKind::Wayland) {
    auto window = SwayFind(part);
    return window ? window->title : "";
  }
  std::string id = XWindowId(part);
  return id.empty() ? "" : XWindowTitle(id);
}

bool FocusWindow(const std::string& part) {
  if (CurrentGui() == GuiKind::Wayland)
    return Succeeds("timeout 10 swaymsg " + Quoted("[title=\"" + part + "\"] focus"));
  std::string id = XWindowId(part);
  // --sync makes xdotool wait until the focus has actually moved before it exits, so a key sent
  // next reaches this window.
  return !id.empty() && Succeeds("timeout 10 xdotool windowfocus --sync " + id);
}

void ClickInWindow(const std::string& part, int x, int y) {
  if (CurrentGui() == GuiKind::Wayland) {
    auto window = SwayFind(part);
    if (!window) return;
    // Everything above the 680 pixel content is the title bar GTK draws: a window 717 high at y
    // 100 has a 37 pixel bar, so content row 0 is screen row 137; a window no taller than the
    // content gets no offset.
    int top = window->y + std::max(0, window->height - kContentHeight);
    // The cursor is placed in output coordinates, then button 1 is pressed and released, each as
    // its own swaymsg call with its own timeout.
    CommandOutput("timeout 10 swaymsg seat - cursor set " + std::to_string(window->x + x) + " " +
                  std::to_string(top + y) + " >/dev/null 2>&1; timeout 10 swaymsg seat - cursor press button1 "
                  ">/dev/null 2>&1; timeout 10 swaymsg seat - cursor release button1 >/dev/null 2>&1");
    return;
  }
  std::string id = XWindowId(part);
  if (!id.empty())
    CommandOutput("timeout 10 xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) +
                  " click 1");
}

void PressKeys(const std::vector<std::string>& keys) {
  std::string command;
  if (CurrentGui() == GuiKind::Wayland) {
    // wtype waits 200 ms after its virtual keyboard appears, then sleeps 60 ms after each key; the
    // 20 second timeout covers the whole sequence, not each key.
    command = "timeout 20 wtype " + std::string(kWtypeSettle);
    for (const auto& key : keys) command += " " + WtypeKey(key) + " -s 60";
  } else {
    // xdotool takes the names in `keys` as they are, so they pass unchanged, 60 ms apart, in one
    // call.
    command = "timeout 20 xdotool key --delay 60";
    for (const auto& key : keys) command += " " + Quoted(key);
  }
  CommandOutput(command + " 2>/dev/null");
}

void TypeText(const std::string& text) {
  if (CurrentGui() == GuiKind::Wayland)
    CommandOutput("timeout 20 wtype " + std::string(kWtypeSettle) + " -d 30 -- " + Quoted(text) + " 2>/dev/null");
  else
    CommandOutput("timeout 20 xdotool type --delay 30 " + Quoted(text) + " 2>/dev/null");
}

std::string SelectedText() {
  // GTK 3 takes no Wayland clipboard for a copy typed on the virtual
  // keyboard the tests use (a plain GtkEntry neither), while the selection
  // itself reaches the primary selection: read that.
  if (CurrentGui() == GuiKind::Wayland) return CommandOutput("timeout 5 wl-paste --primary --no-newline 2>/dev/null");
  return CommandOutput("timeout 5 xclip -o -selection clipboard 2>/dev/null");
}

std::vector<std::string> WindowIdentity(const std::string& part) {
  if (CurrentGui() == GuiKind::Wayland) {
    auto window = SwayFind(part);
    // sway gives one name, the app id, where X11 gives the two WM_CLASS names.
    return window ? std::vector<std::string>{window->appId} : std::vector<std::string>{};
  }
  std::string id = XWindowId(part);
  if (id.empty()) return {};
  // WM_CLASS(STRING) = "instance", "class"
  std::string line = CommandOutput("timeout 10 xprop -id " + id + " WM_CLASS 2>/dev/null");
  std::vector<std::string> names;
  // After each pair the search resumes past the closing quote: `"ost", "Ost"` yields ost and Ost;
  // a last quote without a partner is skipped.
  for (size_t open = line.find('"'); open != std::string::npos; open = line.find('"', open + 1)) {
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) break;
    names.push_back(line.substr(open + 1, close - open - 1));
    open = close;
  }
  return names;
}

bool ScreenShot(const std::string& path) {
  // grim without a geometry captures every output; import -window root captures the whole X
  // screen.
  if (CurrentGui() == GuiKind::Wayland) return Succeeds("timeout 20 grim " + Quoted(path));
  return Succeeds("timeout 20 import -window root " + Quoted(path));
}

bool WindowShot(const std::string& part, const std::string& path) {
  if (CurrentGui() == GuiKind::Wayland) {
    auto window = SwayFind(part);
    if (!window) return false;
    // grim's geometry is "x,y widthxheight", taken from the window's rect in sway's tree, so the
    // shot includes the title bar GTK draws.
    std::string geometry = std::to_string(window->x) + "," + std::to_string(window->y) + " " +
                           std::to_string(window->width) + "x" + std::to_string(window->height);
    return Succeeds("timeout 20 grim -g " + Quoted(geometry) + " " + Quoted(path));
  }
  std::string id = XWindowId(part);
  return !id.empty() && Succeeds("timeout 20 import -window " + id + " " + Quoted(path));
}

}  // namespace ost::test
