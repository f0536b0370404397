// SPDX-License-Identifier: MIT
#include "tools/gallery/gallery_capture.h"

#include "platform/gobject_ptr.h"

namespace ost::gallery {

bool WaitForDraw(GtkWidget* window, int timeoutMs) {
  bool drawn = false;
  // The after-handler only sets a flag in this stack frame and returns FALSE, so drawing goes on.
  // It is disconnected before the return because the flag dies with the frame.
  gulong handler = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) {
                                            *static_cast<bool*>(flag) = true;
                                            return FALSE;
                                          }),
                                          &drawn);
  gtk_widget_show_all(window);
  gtk_widget_queue_draw(window);
  gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
  // Non-blocking iterations, with 1 ms sleeps when idle, run until the flag is set or the deadline
  // passes.
  while (!drawn && g_get_monotonic_time() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  g_signal_handler_disconnect(window, handler);
  Settle();
  return drawn;
}

void Settle(int timeoutMs) {
  gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
  while (g_main_context_pending(nullptr) && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  gdk_display_sync(gdk_display_get_default());
}

bool SaveScreenshot(GtkWidget* window, const std::string& path) {
  GdkWindow* surface = gtk_widget_get_window(window);
  // A widget that is not yet realized has no GdkWindow; otherwise the capture covers the window's
  // full width and height.
  if (!surface) return false;
  GObjectPtr<GdkPixbuf> pixels(
      gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface)));
  return pixels && gdk_pixbuf_save(pixels.get(), path.c_str(), "png", nullptr, nullptr);
}

}  // namespace ost::gallery
