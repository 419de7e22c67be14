// The tray icon: a StatusNotifierItem whose menu and left click reach the application's actions,
// with the launcher badge drawn onto its image.
#pragma once

#include <optional>
#include <string>

#include "app/app.h"
#include "core/result.h"

namespace vesk {

// Puts the icon in the tray when the configuration enables the tray on this platform; does
// nothing otherwise. The icon image: the file `system_tray_path` (relative to the working
// directory), else the application's default window icon, else none (with a line on stderr).
Status setup_tray(App& app);

// Draws `label` as a badge on the tray icon (nullopt removes it). Main thread only; without a
// tray icon it does nothing.
void tray_show_badge(const std::optional<std::string>& label);

}  // namespace vesk
