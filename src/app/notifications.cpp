// send_notification, the four badge commands and the notification service's built-ins.

#include "app/notifications.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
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
#include "core/notification_icon.h"
#include "core/rate_limit.h"
#include "core/window_plan.h"
#include "shell/gref.h"
#include "shell/icon_fetch.h"
#include "shell/launcher_entry.h"
#include "shell/main_thread.h"
#include "shell/notifications_dbus.h"
#include "shell/session_request.h"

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

// How long a notification waits for its icon, from the page's call: then it shows without.
constexpr auto kIconWait = std::chrono::seconds(5);

// A notification on its way to the daemon, its icon still being fetched or decoded. Main
// thread only.
struct Outgoing {
  DesktopNotification notification;
  ReplyPtr reply;
  bool ready = false;  // the icon is there, or will not be
};

// Notifications in the order the pages sent them: one whose icon is slow holds back the later
// ones (for at most kIconWait), so that the daemon still gets them in that order.
std::deque<std::shared_ptr<Outgoing>>& outgoing() {
  static std::deque<std::shared_ptr<Outgoing>> queue;
  return queue;
}

void send_ready() {
  auto& queue = outgoing();
  while (!queue.empty() && queue.front()->ready) {
    std::shared_ptr<Outgoing> next = std::move(queue.front());
    queue.pop_front();
    send_desktop_notification(std::move(next->notification), [reply = next->reply](Result<std::uint32_t> answer) {
      if (answer)
        reply->resolve();
      else
        reply->reject("Failed to show notification: " + answer.error());
    });
  }
}

// The icon's outcome; a late one (after kIconWait) is dropped.
void settle(const std::shared_ptr<Outgoing>& item, std::optional<NotificationImage> image) {
  if (item->ready) return;
  item->notification.image = std::move(image);
  item->ready = true;
  send_ready();
}

// One icon fetch that may take a few hops. Cookies go only with addresses of the page's own
// origin, and only while every hop so far has been of that origin.
struct IconFetch {
  std::shared_ptr<Outgoing> item;
  GRef<WebKitCookieManager> cookies;
  std::string page_uri;
  IconFetchRequest request;
  bool with_cookies = false;
  int redirects = 0;
};

void fetch_hop(const std::shared_ptr<IconFetch>& fetch);

void on_hop(const std::shared_ptr<IconFetch>& fetch, IconFetchResult result) {
  if (fetch->item->ready) return;
  switch (result.kind) {
    case IconFetchResult::Kind::Image:
      return settle(fetch->item, std::move(result.image));
    case IconFetchResult::Kind::Failed:
      return settle(fetch->item, std::nullopt);
    case IconFetchResult::Kind::Redirect:
      break;
  }
  std::optional<std::string> next = icon_redirect_target(result.location, fetch->request.url);
  if (!next || ++fetch->redirects > kMaxIconRedirects) return settle(fetch->item, std::nullopt);
  fetch->with_cookies = fetch->with_cookies && same_origin(*next, fetch->page_uri);
  fetch->request.url = std::move(*next);
  fetch->request.cookie_header.clear();
  fetch_hop(fetch);
}

void start_hop(const std::shared_ptr<IconFetch>& fetch) {
  fetch_icon(fetch->request, [fetch](IconFetchResult result) { on_hop(fetch, std::move(result)); });
}

// Looks up the session's cookies for exactly the address curl will fetch (HttpOnly ones too),
// then starts the hop.
void fetch_hop(const std::shared_ptr<IconFetch>& fetch) {
  if (!fetch->with_cookies || !fetch->cookies) return start_hop(fetch);
  auto* pending = new std::shared_ptr<IconFetch>(fetch);
  webkit_cookie_manager_get_cookies(
      fetch->cookies.get(), fetch->request.url.c_str(), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<IconFetch>> own(static_cast<std::shared_ptr<IconFetch>*>(data));
        const std::shared_ptr<IconFetch>& f = *own;
        GError* error = nullptr;
        GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        // An unreadable store: the icon is asked for without cookies.
        g_clear_error(&error);
        f->request.cookie_header = take_cookie_header(cookies);
        start_hop(f);
      },
      pending);
}

// Gets the icon the page named, if it is one the app shows (see choose_notification_icon):
// an http(s) image fetched with the page's session, or a data: image, handed to the daemon as
// pixels; a theme name as the daemon's app_icon. The item is ready at once or within kIconWait.
void get_icon(const Caller& caller, const std::string& icon, const std::shared_ptr<Outgoing>& item) {
  IconChoice choice = choose_notification_icon(icon, caller.document_uri);
  switch (choice.kind) {
    case IconChoice::Kind::None:
      item->ready = true;
      return;
    case IconChoice::Kind::ThemeName:
      item->notification.icon = std::move(choice.text);
      item->ready = true;
      return;
    case IconChoice::Kind::Inline:
      decode_icon(std::move(choice.bytes), [item](std::optional<NotificationImage> image) { settle(item, std::move(image)); });
      break;
    case IconChoice::Kind::Fetch: {
      auto fetch = std::make_shared<IconFetch>();
      fetch->item = item;
      fetch->page_uri = std::string(caller.document_uri);
      fetch->with_cookies = choice.same_origin;
      fetch->request.url = std::move(choice.text);
      fetch->request.deadline = std::chrono::steady_clock::now() + kIconWait;
      const App& app = caller.app;
      if (is_usable_proxy(app.config.proxy_url)) fetch->request.proxy = app.config.proxy_url;
      if (caller.view != nullptr) {
        fetch->request.user_agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(caller.view));
        WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(caller.view);
        fetch->request.verify_tls =
            webkit_website_data_manager_get_tls_errors_policy(data) != WEBKIT_TLS_ERRORS_POLICY_IGNORE;
        fetch->cookies = GRef<WebKitCookieManager>::ref(webkit_website_data_manager_get_cookie_manager(data));
      }
      fetch_hop(fetch);
      break;
    }
  }
  // Whatever the fetch or the decoder does, the notification goes out without its icon then.
  auto* held = new std::shared_ptr<Outgoing>(item);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(kIconWait).count()),
      +[](gpointer data) -> gboolean {
        settle(*static_cast<std::shared_ptr<Outgoing>*>(data), std::nullopt);
        return G_SOURCE_REMOVE;
      },
      held, +[](gpointer data) { delete static_cast<std::shared_ptr<Outgoing>*>(data); });
}

// Hands the title, body and icon to the desktop's notification daemon, in the order the pages
// sent them; the reply is answered when the daemon has answered (the main loop keeps running
// meanwhile). Main thread.
void show_notification(const Caller& caller, NotificationParams params, const ReplyPtr& reply) {
  if (!notification_allowed())
    return reply->reject("Failed to show notification: too many notifications at once; try again in a moment");
  const App& app = caller.app;
  auto item = std::make_shared<Outgoing>();
  item->notification = DesktopNotification{app.shell.product_name, std::move(params.title), std::move(params.body),
                                           "", app.shell.identifier, std::nullopt};
  item->reply = reply;
  outgoing().push_back(item);
  get_icon(caller, params.icon, item);
  send_ready();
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
  auto params = read_notification_params(args);
  if (!params) return reply->reject(params.error());
  show_notification(caller, std::move(*params), reply);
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
  show_notification(caller, std::move(*params), reply);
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
