// A client of the desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts,
// versions 1 and 2) on the session bus: the way to a system-wide key combination on Wayland, where no
// program can grab keys for itself. Everything is asynchronous; nothing waits on the bus.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace vesk {

struct PortalShortcut {
  std::string app_id;             // the application id the app is known by to the desktop
  std::string id;                 // the name the portal reports back on activation
  std::string description;        // shown to the user in the desktop's shortcut settings
  std::string preferred_trigger;  // portal notation: "CTRL+ALT+k"
};

// An activation the portal reported: the shortcut's id and, from version 2 of the interface, a
// token that lets the app raise its window on a Wayland desktop ("" when none came).
struct PortalActivation {
  std::string id;
  std::string activation_token;
};

// Tells the portal the application id (the portal cannot tell it for programs outside a
// sandbox; an older portal without that registry is fine), then creates a global-shortcuts
// session and binds `shortcut` to it. `done` is called once, on the
// calling thread's main context: ok once the portal has bound it, or an error text when there
// is no session bus, no portal, no such interface, or the portal refuses (the user cancelled,
// or another answer than success). After ok, `activated` is called there each time the portal
// reports the shortcut pressed; only the portal's own signals for this session count. The
// session stays open for the life of the process unless the portal closes it: then `closed`
// is called once, with the reason, and no activation follows.
void portal_bind_shortcut(PortalShortcut shortcut, std::function<void(Status)> done,
                          std::function<void(const PortalActivation&)> activated,
                          std::function<void(const std::string& reason)> closed);

}  // namespace vesk
