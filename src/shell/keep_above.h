// Always-on-top as the window manager has it.
#pragma once

#include <gtk/gtk.h>

namespace vesk {

// Whether the window is kept above the others. GDK does not follow the window manager's "above"
// state on X11, so there it is read from the window's _NET_WM_STATE, which also sees a change
// the user made through the window manager; elsewhere GDK's state or, failing that, what
// set_kept_above last set counts. A failed query counts as not on top.
bool is_kept_above(GtkWindow* window);

// gtk_window_set_keep_above, remembered for is_kept_above where the state cannot be read.
void set_kept_above(GtkWindow* window, bool above);

}  // namespace vesk
