#include "app/activation_shortcut.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/app_actions.h"
#include "core/shortcut.h"
#include "shell/hotkey.h"

namespace vesk {

void register_activation_shortcut(App& app) {
  const std::string& text = app.activation_shortcut;
  if (text.empty()) return;
  auto shortcut = parse_shortcut(text);
  if (!shortcut) {
    std::fprintf(stderr, "[Vesk] Invalid activation shortcut '%s': %s\n", text.c_str(), shortcut.error().c_str());
    std::fflush(stderr);
    return;
  }
  // The interval counts from now: a press at start-up does nothing.
  auto gate = std::make_shared<ShortcutGate>();
  if (Status service = hotkey_service_start(); !service) {
    std::fprintf(stderr, "[Vesk] Failed to register global shortcut plugin '%s': %s; continuing without it.\n",
                 text.c_str(), service.error().c_str());
    std::fflush(stderr);
    return;
  }
  const std::string accelerator = shortcut->accelerator;
  // The grabber reports presses only; the gate also keeps a held key's repeats from toggling
  // the window back and forth.
  Status bound = hotkey_bind(accelerator, [&app, gate, accelerator](const std::string& fired) {
    gate->trigger(ShortcutGate::Clock::now(), [&] {
      if (fired == accelerator) toggle_main_window(app);
    });
  });
  if (!bound) {
    std::fprintf(stderr, "[Vesk] Failed to bind global shortcut '%s': %s\n", text.c_str(), bound.error().c_str());
    std::fflush(stderr);
  }
}

}  // namespace vesk
