#include "app/badge_updates.h"

#include <glib.h>

#include <utility>

#include "app/tray.h"
#include "core/badge.h"
#include "core/update_throttle.h"
#include "shell/launcher_entry.h"

namespace vesk {
namespace {

// Enough for every change a person could follow to go out on its own.
constexpr double kBurst = 50;
constexpr double kPerSecond = 20;

struct BadgeUpdates {
  UpdateThrottle throttle{kBurst, kPerSecond};
  std::optional<std::string> label;  // the newest label, sent or not
};

BadgeUpdates& updates() {
  static BadgeUpdates* u = new BadgeUpdates();  // main thread only; lives until the process ends
  return *u;
}

void send(const std::optional<std::string>& label) {
  launcher_publish_badge(launcher_props_for(label));
  tray_show_badge(label);
}

gboolean on_due(gpointer) {
  BadgeUpdates& u = updates();
  if (!u.throttle.due()) return G_SOURCE_CONTINUE;
  send(u.label);
  return G_SOURCE_REMOVE;
}

}  // namespace

void publish_badge_label(std::optional<std::string> label) {
  BadgeUpdates& u = updates();
  u.label = std::move(label);
  switch (u.throttle.change()) {
    case UpdateThrottle::Step::SendNow:
      send(u.label);
      break;
    case UpdateThrottle::Step::Schedule:
      g_timeout_add(u.throttle.retry_ms(), on_due, nullptr);
      break;
    case UpdateThrottle::Step::Held:
      break;
  }
}

}  // namespace vesk
