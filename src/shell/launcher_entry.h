// The launcher badge and progress of the app's desktop entry, published on the session bus
// as com.canonical.Unity.LauncherEntry "Update" signals (shown by docks and panels such as
// dash-to-dock, Plank and KDE's task manager).
#pragma once

#include <optional>
#include <string>

#include "core/badge.h"

namespace vesk {

// The desktop entry the signals are about, e.g. "vesk-norvane.desktop". Call once at start.
void launcher_set_desktop_id(const std::string& desktop_id);

// Count / count-visible / urgent. Main thread only.
void launcher_publish_badge(const LauncherProps& props);

// Progress 0..1 with progress-visible, or nullopt to hide the progress. Main thread only.
void launcher_publish_progress(std::optional<double> progress);

}  // namespace vesk
