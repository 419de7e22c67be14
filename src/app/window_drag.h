// Window moves asked for by a page (its drag strip) while the primary button is down.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vesk {

// Arms a window move for the press in progress in `view`: once the pointer has moved by the
// drag threshold with the primary button still down, the window manager takes over the move
// from the point of the press. A release first (a click, the first click of a double click)
// disarms it, so the window manager never grabs the pointer for a press that has ended.
// Returns false, arming nothing, when the primary button is no longer down.
bool arm_window_drag(GtkWindow* window, WebKitWebView* view);

}  // namespace vesk
