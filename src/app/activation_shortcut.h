// The global activation shortcut: a key combination that shows and focuses the main window
// from anywhere, or hides it when it is shown.
#pragma once

#include "app/app.h"

namespace vesk {

// Registers `app.activation_shortcut` (nothing when it is empty). Every failure is one line on
// stderr, and the app goes on without the shortcut.
void register_activation_shortcut(App& app);

}  // namespace vesk
