// SPDX-License-Identifier: MIT
#pragma once
// What the feedback form may do about the crashed application: start it
// again. The companion's entry supplies it; the form only asks.

#include <functional>

namespace ost {

struct ReopenOffer {
  // Whether the form may offer to start the application again now. Empty:
  // never.
  std::function<bool()> available;
  // Starts it again; whether it started. Only called when available.
  std::function<bool()> start;
};

}  // namespace ost
