/*
 * Reads and sets a window's always-on-top state. On X11 the state comes from the window's
 * _NET_WM_STATE atoms; elsewhere it comes from GDK's window state, and then from a flag that
 * set_kept_above stores on the window object.
 */
#include "shell/keep_above.h"

#include <gdk/gdkx.h>

#include <algorithm>

namespace vesk {
namespace {

constexpr char kKeptAboveKey[] = "vesk-kept-above";

}  // namespace

bool is_kept_above(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    GdkAtom type = nullptr;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_WM_STATE"), gdk_atom_intern_static_string("ATOM"),
                          0, 1024, FALSE, &type, &format, &length, &data))
      return false;
    const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
    // The property length is a byte count, so dividing it by the size of a GdkAtom gives the
    // number of atoms.
    const auto* end = atoms + length / static_cast<gint>(sizeof(GdkAtom));
    const bool above = std::find(atoms, end, gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE")) != end;
    g_free(data);
    return above;
  }
  if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0) return true;
  return g_object_get_data(G_OBJECT(window), kKeptAboveKey) != nullptr;
}

void set_kept_above(GtkWindow* window, bool above) {
  // A null pointer stands for false, so is_kept_above's final check sees only a true setting.
  g_object_set_data(G_OBJECT(window), kKeptAboveKey, above ? GINT_TO_POINTER(1) : nullptr);
  gtk_window_set_keep_above(window, above);
}

}  // namespace vesk
