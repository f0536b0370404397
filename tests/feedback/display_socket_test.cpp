// SPDX-License-Identifier: MIT
// The Wayland socket the web process sandbox is given beside WebKit's own.

#include "feedback/ui/display_socket.h"

#include <gtest/gtest.h>

namespace ost::feedback_ui {
namespace {

TEST(DisplaySocketForSandbox, OnlyAnAbsoluteDisplayPathIsAdded) {
  struct Case {
    const char* display;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"wayland-0", std::nullopt},
      {"/run/user/1000/wayland-0", "/run/user/1000/wayland-0"},
      {"/tmp/compositor run/wayland-1", "/tmp/compositor run/wayland-1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DisplaySocketForSandbox(c.display), c.expected) << (c.display ? c.display : "(unset)");
}

}  // namespace
}  // namespace ost::feedback_ui
