// The application menu bar and the actions behind its items.
#pragma once

#include <gtk/gtk.h>

#include "app/app.h"
#include "core/result.h"

namespace vesk {

// Builds the menu bar from the menu model (by the configuration's `multi_window` and the first
// window entry's `enable_find`), installs it on the application and binds the accelerators.
// Every item activates an application action, "app.<id>". Fails on an accelerator GTK does not
// take; then no menu is installed.
Status build_menu(App& app);

// Adds the application actions of the menu: the custom items' ids (acting on the main window
// "vesk", whichever window has the focus) and the standard items (acting on the focused window).
// Actions that already exist (new_window, quit) are the shared ones and are left as they are.
void install_menu_listener(App& app);

// An accelerator acts on the key press; GTK would still hand the key's release to the web view,
// where the page's key-release shortcuts (zoom, reload, back, forward) would act a second time.
// Keeps the release of every key whose press activated an accelerator from the window's
// contents. A chord of the page's key-release table ("Ctrl" with "[", "]", "-", "=", "+", "0",
// "r") in a web view whose page has the keyboard layer of the page behaviour script is the
// page's alone: no accelerator acts on its press. Called for every window.
void guard_accelerator_releases(GtkWindow* window);

}  // namespace vesk
