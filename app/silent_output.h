// SPDX-License-Identifier: MIT
#pragma once
// The companion writes nothing to standard output or standard error and
// logs nothing, whatever the libraries it loads (GLib, GIO modules, GTK,
// dconf, WebKit, GStreamer) and the processes it starts (WebKit's, the
// sandbox probe's) would print there. A parent that gave the companion its
// own terminal or log as output would otherwise collect their warnings.

namespace ost {

// Whether this build keeps standard error for the sanitizers' reports.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kStandardErrorKept = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kStandardErrorKept = true;
#else
inline constexpr bool kStandardErrorKept = false;
#endif
#else
inline constexpr bool kStandardErrorKept = false;
#endif

// Main thread, first thing in the process, before anything could log; call
// once (GLib takes one log writer per process). Drops every GLib log
// message and g_print/g_printerr text, and points standard output and
// standard error at /dev/null, so that direct writes and the processes
// started later are quiet too. A sanitizer build keeps standard error,
// where the sanitizers' reports go; only GLib's output is dropped there.
void SilenceOutput();

}  // namespace ost
