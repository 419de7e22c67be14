// The badge label, as the launcher entry and the tray icon show it, updated at a bounded rate.
#pragma once

#include <optional>
#include <string>

namespace vesk {

// Shows `label` (nullopt: no badge) on the launcher entry and the tray icon. The first 50
// changes go out at once, then at most 20 a second: a page that sets its badge thousands of
// times a second sends a few signals, the last of them always with the newest label. Main
// thread only.
void publish_badge_label(std::optional<std::string> label);

}  // namespace vesk
