// A StatusNotifierItem (org.kde.StatusNotifierItem) with its menu over com.canonical.dbusmenu,
// on the session bus: the tray icon of desktops that follow the freedesktop tray protocol
// (KDE Plasma, GNOME with the AppIndicator extension, XFCE, waybar ...).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/tray_menu.h"

namespace vesk {

// One size of the icon: ARGB32 pixels in network byte order.
struct TrayPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

struct StatusNotifierHandlers {
  std::function<void(const std::string& action)> menu_selected;  // a menu item was clicked
  // A left click on the icon, with the activation token the host provided for it
  // (ProvideXdgActivationToken) or "".
  std::function<void(const std::string& activation_token)> activated;
};

// Starts the item: connects to the session bus asynchronously, exports the item and its menu,
// and registers with the tray host's watcher, now and whenever a watcher appears later. Never
// blocks; without a bus or a watcher the item simply stays unseen. Main thread only; one item
// per process.
void status_notifier_start(std::string id, std::string title, DbusMenuModel menu, StatusNotifierHandlers handlers);

// Replaces the icon's pixmaps and tells the host (NewIcon). Main thread only.
void status_notifier_set_icon(std::vector<TrayPixmap> pixmaps);

// Replaces the tooltip's title text and tells the host (NewToolTip). Main thread only.
void status_notifier_set_tooltip(std::string title);

}  // namespace vesk
