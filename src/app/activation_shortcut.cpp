#include "app/activation_shortcut.h"

#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/app_actions.h"
#include "core/portal_trigger.h"
#include "core/shortcut.h"
#include "core/window_plan.h"
#include "shell/global_shortcuts_portal.h"
#include "shell/hotkey.h"

namespace vesk {
namespace {

// The id the desktop portal knows the shortcut by.
constexpr const char* kPortalShortcutId = "activate";

// One line on stderr, whatever line breaks an error text from another program holds.
void print_line(const char* format, const std::string& text, std::string error) {
  for (char& c : error)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, format, text.c_str(), error.c_str());
  std::fflush(stderr);
}

// What a desktop's own keyboard settings can run for the same toggle, where the app cannot bind
// the keys itself: the executable (the name the desktop entry runs) with --toggle.
std::string toggle_command(const App& app) { return app_directory_name(app.shell) + " --toggle"; }

// The X11 way: a key grab on the root window.
void bind_with_key_grab(App& app, const std::string& text, const Shortcut& shortcut,
                        const std::shared_ptr<ShortcutGate>& gate) {
  if (Status service = hotkey_service_start(); !service) {
    print_line("[Vesk] Failed to register global shortcut plugin '%s': %s; continuing without it.\n", text,
               service.error());
    return;
  }
  const std::string accelerator = shortcut.accelerator;
  // The grabber reports presses only; the gate also keeps a held key's repeats from toggling
  // the window back and forth.
  Status bound = hotkey_bind(accelerator, [&app, gate, accelerator](const std::string& fired) {
    gate->trigger(ShortcutGate::Clock::now(), [&] {
      if (fired == accelerator) toggle_main_window(app);
    });
  });
  if (!bound) print_line("[Vesk] Failed to bind global shortcut '%s': %s\n", text, bound.error());
}

// The Wayland way: the desktop portal binds the shortcut (the desktop may ask the user first)
// and tells the app when it is pressed. When the portal cannot, an X11 display (XWayland) still
// takes a key grab, which sees presses while an X11 window has the focus.
void bind_with_portal(App& app, const std::string& text, const Shortcut& shortcut,
                      const std::shared_ptr<ShortcutGate>& gate) {
  PortalShortcut request{app.shell.identifier, kPortalShortcutId, "Show or hide " + app.shell.product_name,
                         portal_trigger(shortcut)};
  portal_bind_shortcut(
      std::move(request),
      [&app, text, shortcut, gate](Status bound) {
        if (bound) return;
        if (hotkey_grabs_supported()) {
          print_line("[Vesk] Global shortcut portal unavailable for '%s': %s; using an X11 key grab instead.\n", text,
                     bound.error());
          bind_with_key_grab(app, text, shortcut, gate);
        } else {
          print_line("[Vesk] Global shortcut '%s' unavailable: %s\n", text,
                     bound.error() + "; bind it in the desktop's keyboard settings to '" + toggle_command(app) + "'.");
        }
      },
      [&app, gate](const PortalActivation& activation) {
        gate->trigger(ShortcutGate::Clock::now(), [&] {
          if (activation.id == kPortalShortcutId) toggle_main_window(app, activation.activation_token);
        });
      },
      [&app, text, shortcut, gate](const std::string& reason) {
        if (hotkey_grabs_supported()) {
          print_line("[Vesk] Global shortcut '%s' ended: %s; using an X11 key grab instead.\n", text, reason);
          bind_with_key_grab(app, text, shortcut, gate);
        } else {
          print_line("[Vesk] Global shortcut '%s' ended: %s\n", text,
                     reason + "; bind it in the desktop's keyboard settings to '" + toggle_command(app) + "'.");
        }
      });
}

// A Wayland session: WAYLAND_DISPLAY is set (GTK may still run on XWayland, whose key grabs
// see X11 clients' key presses only), or the display takes no key grabs at all.
bool wayland_session() {
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return (wayland != nullptr && *wayland != '\0') || !hotkey_grabs_supported();
}

}  // namespace

void register_activation_shortcut(App& app) {
  const std::string& text = app.activation_shortcut;
  if (text.empty()) return;
  auto shortcut = parse_shortcut(text);
  if (!shortcut) {
    print_line("[Vesk] Invalid activation shortcut '%s': %s\n", text, shortcut.error());
    return;
  }
  // The interval counts from now: a press at start-up does nothing.
  auto gate = std::make_shared<ShortcutGate>();
  if (wayland_session()) {
    bind_with_portal(app, text, *shortcut, gate);
  } else {
    bind_with_key_grab(app, text, *shortcut, gate);
  }
}

}  // namespace vesk
