// send_notification, the four badge commands and the notification service's built-ins.

#include "app/notifications.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/app_actions.h"
#include "app/badge_updates.h"
#include "core/badge.h"
#include "core/commands.h"
#include "core/rate_limit.h"
#include "core/window_plan.h"
#include "shell/launcher_entry.h"
#include "shell/main_thread.h"
#include "shell/notifications_dbus.h"

namespace vesk {
namespace {

using nlohmann::json;

// The stored count behind the badge commands, shared by every window.
BadgeCounter& badge_counter() {
  static BadgeCounter counter;
  return counter;
}

// Notifications the app hands to the daemon: 20 at once, then 5 a second, for all pages
// together. A page that calls thousands of times a second gets the rest refused instead of
// flooding the desktop with popups and the daemon with calls.
constexpr double kNotificationBurst = 20;
constexpr double kNotificationsPerSecond = 5;

bool notification_allowed() {
  static std::mutex mutex;
  static RateLimit limit(kNotificationBurst, kNotificationsPerSecond);
  std::lock_guard lock(mutex);
  return limit.take();
}

// Hands the three texts to the desktop's notification daemon; the reply is answered when
// the daemon has answered (the main loop keeps running meanwhile).
void show_notification(const App& app, NotificationParams params, const ReplyPtr& reply) {
  if (!notification_allowed())
    return reply->reject("Failed to show notification: too many notifications at once; try again in a moment");
  DesktopNotification notification{app.shell.product_name, std::move(params.title), std::move(params.body),
                                   std::move(params.icon), app.shell.identifier};
  send_desktop_notification(std::move(notification), [reply](Result<std::uint32_t> answer) {
    if (answer)
      reply->resolve();
    else
      reply->reject("Failed to show notification: " + answer.error());
  });
}

// Queues the launcher update to the main thread and answers at once: success, or the
// error text when the job cannot be queued.
Status apply_badge_label(const App& app, const std::optional<std::string>& label) {
  static std::once_flag desktop_id_set;
  std::call_once(desktop_id_set, [&app] { launcher_set_desktop_id(app.shell.identifier + ".desktop"); });
  if (!run_on_main([label] { publish_badge_label(label); }))
    return Status::error("Failed to dispatch dock badge update: the main loop is not running");
  return ok_status();
}


// Arguments of "notify" as the notification service's page script sends them:
// { title: text, body?: text|null, icon?: text|null }.
Result<NotificationParams> read_builtin_notification(const json& args) {
  using R = Result<NotificationParams>;
  if (!args.is_object()) return R::error("invalid args for notification command `notify`: expected an object");
  auto text = [&args](const char* key, bool required) -> std::optional<std::string> {
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return required ? std::nullopt : std::optional<std::string>("");
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  NotificationParams params;
  for (auto [key, field, required] : {std::tuple{"title", &params.title, true}, std::tuple{"body", &params.body, false},
                                      std::tuple{"icon", &params.icon, false}}) {
    std::optional<std::string> value = text(key, required);
    if (!value)
      return R::error(std::string("invalid args `") + key + "` for notification command `notify`: expected a string");
    *field = std::move(*value);
  }
  return params;
}

}  // namespace

void send_notification_command(const Caller& caller, const json& args, const ReplyPtr& reply) {
  App& app = caller.app;
  auto params = read_notification_params(args);
  if (!params) return reply->reject(params.error());
  show_notification(app, std::move(*params), reply);
}

void badge_command(App& app, Command command, const json& args, const ReplyPtr& reply) {
  BadgeCounter& counter = badge_counter();
  std::optional<std::string> label;
  switch (command) {
    case Command::IncrementDockBadge:
      label = counter.increment();
      break;
    case Command::SetDockBadge: {
      auto count = read_badge_count(args);
      if (!count) return reply->reject(count.error());
      label = counter.set_count(*count);
      break;
    }
    case Command::SetDockBadgeLabel: {
      auto text = read_badge_label(args);
      if (!text) return reply->reject(text.error());
      auto next = counter.set_label(std::move(*text));
      if (!next) return reply->reject(next.error());  // the badge stays as it was
      label = std::move(*next);
      break;
    }
    case Command::ClearDockBadge:
      label = counter.clear();
      break;
    default:
      return reply->reject(std::string(command_name(command)) + " is not a badge command");
  }
  if (Status applied = apply_badge_label(app, label); !applied) return reply->reject(applied.error());
  reply->resolve();
}

void connect_notification_clicks(App& app) {
  set_notification_click_handler([&app] { show_main_window(app); });
}

void notification_notify(const Caller& caller, const json& args, const ReplyPtr& reply) {
  auto params = read_builtin_notification(args);
  if (!params) return reply->reject(params.error());
  show_notification(caller.app, std::move(*params), reply);
}

void notification_granted_flag(const Caller&, const json&, const ReplyPtr& reply) { reply->resolve(true); }

void notification_granted(const Caller&, const json&, const ReplyPtr& reply) { reply->resolve("granted"); }

void notification_empty_list(const Caller&, const json&, const ReplyPtr& reply) { reply->resolve(json::array()); }

void notification_unsupported(const Caller& caller, const json&, const ReplyPtr& reply) {
  std::string_view op = caller.command;
  op.remove_prefix(op.find(':') + 1);
  reply->reject("Notification command `" + std::string(op) + "` is not supported on this platform");
}

}  // namespace vesk
