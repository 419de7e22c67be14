/*
 * Tells which backend GDK's default display uses, and derives from that whether window positions
 * can be read and whether windows can be kept above.
 */
#include "shell/display_kind.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace vesk {
namespace {

bool display_is_x11() {
  GdkDisplay* display = gdk_display_get_default();
  // With no default display, this and every query below answer false.
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

}  // namespace

bool display_is_wayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
}

bool display_reports_window_positions() { return display_is_x11(); }

bool display_keeps_windows_above() { return display_is_x11(); }

}  // namespace vesk
