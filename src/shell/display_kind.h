// What the display system this process runs on lets the app do with its windows.
#pragma once

namespace vesk {

// GDK runs on a Wayland compositor (not on XWayland).
bool display_is_wayland();

// The app can read and set where its windows are on the screen: an X11 display. A Wayland
// compositor places windows itself and tells no client where they are.
bool display_reports_window_positions();

// The app can ask for a window to be kept above the others: an X11 display, where the window
// manager takes the request. GTK 3 has no way to ask a Wayland compositor.
bool display_keeps_windows_above();

}  // namespace vesk
