// send_notification, the four badge commands and the notification service's built-ins.

#include "app/notifications.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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
#include "core/site_permissions.h"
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

// ---- the page's notification objects ------------------------------------------------------

// A view held without keeping it alive: empty once the view is gone.
class WeakView {
 public:
  explicit WeakView(WebKitWebView* view) { g_weak_ref_init(&ref_, view); }
  WeakView(const WeakView&) = delete;
  WeakView& operator=(const WeakView&) = delete;
  ~WeakView() { g_weak_ref_clear(&ref_); }
  GRef<WebKitWebView> get() { return GRef<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&ref_))); }
  bool is(WebKitWebView* view) {
    GRef<WebKitWebView> held = get();
    return held && held.get() == view;
  }

 private:
  GWeakRef ref_;
};

// One notification a page made with its Notification object, until it closes: where its click
// and its end are told, and which desktop notification it is.
struct PageNotification {
  std::string key;     // the page's name for it
  std::string origin;  // of the document that made it: only that origin may close or replace it
  std::string tag;     // "" for none
  WeakView view;
  std::uint32_t daemon_id = 0;  // 0 until the daemon has answered
  bool close_requested = false;
  bool superseded = false;  // a newer one with its tag took its place before the daemon answered

  PageNotification(std::string k, std::string o, std::string t, WebKitWebView* v)
      : key(std::move(k)), origin(std::move(o)), tag(std::move(t)), view(v) {}
};

// What the page's Notification object sends beside the record: its name and options.
struct PageOptions {
  std::string key;
  std::string tag;
  bool silent = false;
  bool require_interaction = false;
};

// Notifications a page may still close or hear about. A page that makes thousands keeps only
// its newest ones: older ones still show, but no longer tell the page of their click or end.
constexpr std::size_t kMaxPerView = 64;
constexpr std::size_t kMaxPageNotifications = 512;
constexpr std::size_t kMaxKeyLength = 64;
constexpr std::size_t kMaxTagLength = 1024;
// How long a click waits for the page's answer before the window comes forward anyway.
constexpr std::chrono::milliseconds kClickAnswerWait{1000};

std::deque<std::shared_ptr<PageNotification>>& page_notifications() {
  static std::deque<std::shared_ptr<PageNotification>> list;
  return list;
}

void keep(std::shared_ptr<PageNotification> record, WebKitWebView* view) {
  auto& list = page_notifications();
  std::size_t of_view = 0;
  for (const auto& r : list)
    if (r->view.is(view)) ++of_view;
  if (of_view >= kMaxPerView) {
    auto oldest = std::find_if(list.begin(), list.end(), [view](const auto& r) { return r->view.is(view); });
    if (oldest != list.end()) list.erase(oldest);
  }
  list.push_back(std::move(record));
  if (list.size() > kMaxPageNotifications) list.pop_front();
}

// The record of the desktop notification `id`; with `take`, it is done with.
std::shared_ptr<PageNotification> by_daemon_id(std::uint32_t id, bool take) {
  auto& list = page_notifications();
  auto it = std::find_if(list.begin(), list.end(), [id](const auto& r) { return r->daemon_id == id; });
  if (it == list.end() || id == 0) return nullptr;
  std::shared_ptr<PageNotification> found = *it;
  if (take) list.erase(it);
  return found;
}

// Tells the page in `view` what became of one of its notifications ("click" or "close"), if
// the view still shows a document of the origin that made it. `done` gets whether the page
// left the event's default alone (true also when nobody heard it).
void tell_page(const std::shared_ptr<PageNotification>& record, const char* what, std::function<void(bool)> done) {
  GRef<WebKitWebView> view = record->view.get();
  const char* uri = view ? webkit_web_view_get_uri(view.get()) : nullptr;
  if (!view || uri == nullptr || permission_origin(uri) != record->origin) return done(true);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "detail", "s", (std::string(what) + "\n" + record->key).c_str());
  static constexpr char kBody[] =
      "return dispatchEvent(new CustomEvent(\"vesk-notification\", {cancelable: true, detail: detail}));";
  auto* pending = new std::function<void(bool)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view.get(), kBody, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> own(static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool left_alone = true;
        if (value != nullptr) {
          if (jsc_value_is_boolean(value)) left_alone = jsc_value_to_boolean(value);
          g_object_unref(value);
        }
        g_clear_error(&error);
        (*own)(left_alone);
      },
      pending);
}

// How long a notification waits for its icon, from the page's call: then it shows without.
constexpr auto kIconWait = std::chrono::seconds(5);

// A notification on its way to the daemon, its icon still being fetched or decoded. Main
// thread only.
struct Outgoing {
  DesktopNotification notification;
  ReplyPtr reply;
  bool ready = false;  // the icon is there, or will not be
  std::shared_ptr<PageNotification> record;  // for the page's Notification object, else none
};

// The daemon's id of the notification with this one's origin and tag, which it replaces; the
// older record is done with.
std::uint32_t replaced_by(const std::shared_ptr<PageNotification>& record) {
  auto& list = page_notifications();
  if (!record || record->tag.empty() || std::find(list.begin(), list.end(), record) == list.end()) return 0;
  std::uint32_t replaced = 0;
  // Only older ones: those before it in the list.
  for (auto it = list.begin(); it != list.end() && *it != record;) {
    const auto& other = *it;
    if (other->origin == record->origin && other->tag == record->tag) {
      if (other->daemon_id != 0)
        replaced = other->daemon_id;
      else
        other->superseded = true;  // closed when the daemon answers
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  return replaced;
}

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
    next->notification.replaces_id = replaced_by(next->record);
    auto done = [reply = next->reply, record = next->record](Result<std::uint32_t> answer) {
      if (answer && record) {
        record->daemon_id = *answer;
        if (record->close_requested || record->superseded) close_desktop_notification(*answer);
      } else if (record) {
        auto& list = page_notifications();  // never shown: nothing to hear about
        list.erase(std::remove(list.begin(), list.end(), record), list.end());
      }
      if (answer)
        reply->resolve();
      else
        reply->reject("Failed to show notification: " + answer.error());
    };
    send_desktop_notification(std::move(next->notification), std::move(done));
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
void show_notification(const Caller& caller, NotificationParams params, const ReplyPtr& reply,
                       const std::optional<PageOptions>& options = std::nullopt) {
  if (!notification_allowed())
    return reply->reject("Failed to show notification: too many notifications at once; try again in a moment");
  const App& app = caller.app;
  auto item = std::make_shared<Outgoing>();
  DesktopNotification& n = item->notification;
  n.app_name = app.shell.product_name;
  n.summary = std::move(params.title);
  n.body = std::move(params.body);
  n.desktop_entry = app.shell.identifier;
  item->reply = reply;
  if (options) {
    n.suppress_sound = options->silent;
    n.persistent = options->require_interaction;
    std::optional<std::string> origin = permission_origin(caller.document_uri);
    if (!options->key.empty() && origin && caller.view != nullptr) {
      item->record = std::make_shared<PageNotification>(options->key, std::move(*origin), options->tag, caller.view);
      keep(item->record, caller.view);
    }
  }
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

// The page's Notification object's "options" beside the record: { id: text, tag?: text,
// silent?: flag, requireInteraction?: flag }; none at all for other callers.
Result<std::optional<PageOptions>> read_page_options(const json& args) {
  using R = Result<std::optional<PageOptions>>;
  const auto it = args.is_object() ? args.find("options") : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) return R(std::nullopt);
  const json& o = *it;
  auto bad = [](const char* what) {
    return R::error(std::string("invalid args `options` for command send_notification: ") + what);
  };
  if (!o.is_object()) return bad("expected an object");
  PageOptions options;
  const auto id = o.find("id");
  if (id == o.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      id->get_ref<const std::string&>().size() > kMaxKeyLength)
    return bad("`id` must be a text of 1 to 64 characters");
  options.key = id->get<std::string>();
  if (const auto tag = o.find("tag"); tag != o.end() && !tag->is_null()) {
    if (!tag->is_string() || tag->get_ref<const std::string&>().size() > kMaxTagLength)
      return bad("`tag` must be a text of at most 1024 bytes");
    options.tag = tag->get<std::string>();
  }
  for (auto [key, field] :
       {std::pair{"silent", &options.silent}, std::pair{"requireInteraction", &options.require_interaction}}) {
    const auto flag = o.find(key);
    if (flag == o.end() || flag->is_null()) continue;
    if (!flag->is_boolean()) return bad("`silent` and `requireInteraction` must be true or false");
    *field = flag->get<bool>();
  }
  return R(std::move(options));
}

}  // namespace

void send_notification_command(const Caller& caller, const json& args, const ReplyPtr& reply) {
  auto params = read_notification_params(args);
  if (!params) return reply->reject(params.error());
  auto options = read_page_options(args);
  if (!options) return reply->reject(options.error());
  show_notification(caller, std::move(*params), reply, *options);
}

void close_notification_command(const Caller& caller, const json& args, const ReplyPtr& reply) {
  const auto id = args.is_object() ? args.find("id") : args.end();
  if (!args.is_object() || id == args.end() || !id->is_string())
    return reply->reject("invalid args `id` for command close_notification: expected a string");
  std::optional<std::string> origin = permission_origin(caller.document_uri);
  auto& list = page_notifications();
  // Only a notification of this view and of the calling document's origin.
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) {
    return origin && r->origin == *origin && r->key == id->get_ref<const std::string&>() && r->view.is(caller.view);
  });
  if (it != list.end()) {
    std::shared_ptr<PageNotification> record = *it;
    if (record->daemon_id != 0) {
      close_desktop_notification(record->daemon_id);
    } else {
      record->close_requested = true;  // closed when the daemon answers
    }
    // Its end is the page's own doing: the page fires its close event itself.
    list.erase(it);
  }
  reply->resolve();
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
  set_notification_click_handler([&app](std::uint32_t id, const std::string& token) {
    // The notification closes after its click; its end is told to the page then.
    std::shared_ptr<PageNotification> record = by_daemon_id(id, false);
    if (!record) return show_main_window(app, token);
    // The page hears of the click first; unless it prevents the default, the window comes
    // forward (the page has forgotten the notification by then, so the focus is no second click).
    // A page that does not answer in time (a busy or hung page) does not keep the window away.
    // The daemon's activation token lets a Wayland desktop give the window the focus.
    auto answered = std::make_shared<bool>(false);
    tell_page(record, "click", [&app, answered, token](bool left_alone) {
      if (std::exchange(*answered, true)) return;
      if (left_alone) show_main_window(app, token);
    });
    if (*answered) return;
    struct Waiting {
      App* app;
      std::shared_ptr<bool> answered;
      std::string token;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kClickAnswerWait.count()),
        +[](gpointer data) -> gboolean {
          auto* waiting = static_cast<Waiting*>(data);
          if (!std::exchange(*waiting->answered, true)) show_main_window(*waiting->app, waiting->token);
          return G_SOURCE_REMOVE;
        },
        new Waiting{&app, answered, token}, +[](gpointer data) { delete static_cast<Waiting*>(data); });
  });
  set_notification_closed_handler([](std::uint32_t id) {
    if (std::shared_ptr<PageNotification> record = by_daemon_id(id, true)) tell_page(record, "close", [](bool) {});
  });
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
