// The overlaid title bar of windows whose title bar is hidden.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "core/config.h"

namespace vesk {

// Lays a transparent header bar with the title and the window buttons over the top of the
// page. Pointer input passes through it to the page everywhere except over its buttons: the
// page's own drag strip moves the window and its double click toggles full screen. The page
// learns the bar's height (the read-only page global `veskTitleBarHeight`, in pixels), so that
// the find bar can keep clear of it.
void add_overlay_title_bar(GtkWindow* window, GtkOverlay* overlay, const std::string& title);

// A document-start script that tells the page scripts the title bar is laid over the page
// (the read-only page global `veskTitleBarOverlay`), or "" when the window has its own title bar.
std::string title_bar_overlay_script(const WindowConfig& window);

}  // namespace vesk
