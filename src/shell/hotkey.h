// System-wide key grabs on X11 (Xlib key grabs on the root window): a key combination that
// reaches the app whichever window has the focus, matched by key and modifiers, with Caps Lock,
// Num Lock and Scroll Lock on or off, and grabbed again when the keyboard layout changes.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace vesk {

// Whether this process's display takes key grabs (an X11 display, XWayland included).
bool hotkey_grabs_supported();

// Prepares the key grabber. An error when the display is not an X11 one (a Wayland session),
// where no program can grab keys for itself.
Status hotkey_service_start();

// Grabs `accelerator` ("<Control><Alt>k") on the root window; `fired` is called on the main
// thread with the accelerator on each press. An error when the grab is refused, most often
// because another program holds the same combination.
Status hotkey_bind(const std::string& accelerator, std::function<void(const std::string&)> fired);

}  // namespace vesk
