#include "shell/global_shortcuts_portal.h"

#include <gio/gio.h>

#include <memory>
#include <string_view>
#include <utility>

#include "core/portal_trigger.h"
#include "shell/gref.h"

namespace vesk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";

std::string response_text(guint32 code) {
  switch (code) {
    case 1:
      return "the desktop portal answered 1 (cancelled by the user)";
    case 2:
      return "the desktop portal answered 2 (refused)";
    default:
      return "the desktop portal answered " + std::to_string(code);
  }
}

// One binding in progress or in place. Every pending call and signal subscription holds a
// shared pointer to it, so it lives exactly as long as something can still call back into it;
// once bound, the Activated subscription keeps it for the life of the process.
class Binding : public std::enable_shared_from_this<Binding> {
 public:
  using Ptr = std::shared_ptr<Binding>;

  Binding(PortalShortcut shortcut, std::function<void(Status)> done,
          std::function<void(const PortalActivation&)> activated, std::function<void(const std::string&)> closed)
      : shortcut_(std::move(shortcut)),
        done_(std::move(done)),
        activated_(std::move(activated)),
        closed_(std::move(closed)) {}

  void start() { g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, hold()); }

 private:
  enum class Step { Connecting, CreatingSession, Binding, Bound, Failed, Closed };

  // A new reference for a callback's user data; each is dropped by release() or free_hold().
  gpointer hold() { return new Ptr(shared_from_this()); }
  static Ptr release(gpointer data) {
    auto* held = static_cast<Ptr*>(data);
    Ptr self = std::move(*held);
    delete held;
    return self;
  }
  static void free_hold(gpointer data) { delete static_cast<Ptr*>(data); }
  static Binding& of(gpointer data) { return **static_cast<Ptr*>(data); }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    Ptr self = release(data);
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &raw);
    GErrorPtr error(raw);
    if (bus == nullptr) return self->fail(std::string("no session bus: ") + error->message);
    self->bus_ = GRef<GDBusConnection>::adopt(bus);
    const char* unique = g_dbus_connection_get_unique_name(bus);
    self->sender_ = sender_path_element(unique != nullptr ? unique : "");
    if (!is_object_path_element(self->sender_)) return self->fail("the session bus gave no usable name");
    self->token_prefix_ = "vesk_" + std::to_string(g_random_int());
    self->register_app();
  }

  // The registry must hear from a connection before its first portal call; its answer, an
  // error included (no such interface on older portals, or a call that came too late),
  // changes nothing for what follows.
  void register_app() {
    if (shortcut_.app_id.empty() || !g_application_id_is_valid(shortcut_.app_id.c_str())) return create_session();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_call(
        bus_.get(), kPortalName, kPortalPath, kRegistryInterface, "Register",
        g_variant_new("(sa{sv})", shortcut_.app_id.c_str(), &options), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          Ptr self = release(data);
          GError* raw = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
          GErrorPtr error(raw);
          if (reply != nullptr) g_variant_unref(reply);
          self->create_session();
        },
        hold());
  }

  std::string next_token() { return token_prefix_ + "_" + std::to_string(++tokens_); }

  // Listens for the Response of the request that `token` names. It is subscribed before the
  // call goes out, so an answer that comes at once is not missed.
  void expect_response(const std::string& token) {
    expect_response_at(std::string(kPortalPath) + "/request/" + sender_ + "/" + token);
  }
  void expect_response_at(const std::string& path) {
    drop_request_subscription();
    request_path_ = path;
    request_subscription_ =
        g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kRequestInterface, "Response", path.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, hold(), free_hold);
  }
  void drop_request_subscription() {
    if (request_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), request_subscription_);
    request_subscription_ = 0;
  }

  void create_session() {
    step_ = Step::CreatingSession;
    const std::string token = next_token();
    const std::string session_token = next_token();
    expect_response(token);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    call("CreateSession", g_variant_new("(a{sv})", &options));
  }

  void bind() {
    step_ = Step::Binding;
    const std::string token = next_token();
    expect_response(token);
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(shortcut_.description.c_str()));
    g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                          g_variant_new_string(shortcut_.preferred_trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut_.id.c_str(), &details);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    call("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_path_.c_str(), &shortcuts, "", &options));
  }

  // The step a method call belongs to: its reply may come before or after its Response.
  struct PendingCall {
    Ptr self;
    Step step;
  };

  void call(const char* method, GVariant* args) {
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kShortcutsInterface, method, args,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_call_reply,
                           new PendingCall{shared_from_this(), step_});
  }

  static void on_call_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    Ptr self = std::move(pending->self);
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error(raw);
    if (self->step_ != pending->step) {  // answered already, or given up
      if (reply != nullptr) g_variant_unref(reply);
      return;
    }
    if (reply == nullptr) return self->fail(error->message);
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Portals older than the handle_token convention pick their own request path: follow it.
    if (self->request_path_ != handle) self->expect_response_at(handle);
    g_variant_unref(reply);
  }

  static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                          gpointer data) {
    Binding& self = of(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    // The subscription is the one thing holding the binding, maybe: keep it until the end.
    Ptr keep = self.shared_from_this();
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    self.drop_request_subscription();
    if (self.step_ == Step::CreatingSession) {
      if (code != 0) {
        self.fail(response_text(code));
      } else if (!self.take_session(results)) {
        self.fail("the desktop portal gave no session handle");
      } else {
        self.bind();
      }
    } else if (self.step_ == Step::Binding) {
      if (code != 0) {
        self.fail(response_text(code));
      } else {
        self.step_ = Step::Bound;
        self.done_(ok_status());
      }
    }
    g_variant_unref(results);
  }

  // Reads the session handle (a string in version 1 of the interface, an object path in some
  // portals) and starts listening for the session's activations.
  bool take_session(GVariant* results) {
    GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
    if (handle == nullptr) return false;
    const bool text =
        g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH);
    if (text && g_variant_is_object_path(g_variant_get_string(handle, nullptr)))
      session_path_ = g_variant_get_string(handle, nullptr);
    g_variant_unref(handle);
    if (session_path_.empty()) return false;
    activated_subscription_ =
        g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kShortcutsInterface, "Activated", kPortalPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_activated, hold(), free_hold);
    closed_subscription_ =
        g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kSessionInterface, "Closed", session_path_.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, hold(), free_hold);
    return true;
  }

  // The token of a version 2 activation, when it is one a window can use: printable ASCII of a
  // sane length (it ends up in a window property and a Wayland request).
  static std::string activation_token(GVariant* options) {
    const char* token = nullptr;
    if (options == nullptr || !g_variant_lookup(options, "activation_token", "&s", &token)) return {};
    const std::string_view text(token);
    if (text.empty() || text.size() > 512) return {};
    for (char c : text)
      if (c < 0x21 || c > 0x7e) return {};
    return std::string(text);
  }

  static void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                           gpointer data) {
    Binding& self = of(data);
    if (self.step_ != Step::Bound || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    GVariant* options = nullptr;
    g_variant_get(params, "(&o&st@a{sv})", &session, &id, nullptr, &options);
    PortalActivation activation{id, activation_token(options)};
    g_variant_unref(options);
    if (self.session_path_ != session) return;
    self.activated_(activation);
  }

  // The portal ended the session (the desktop, or the user in its settings): the shortcut is
  // gone. No activation counts after it.
  static void on_closed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        gpointer data) {
    Binding& self = of(data);
    if (self.step_ != Step::Bound) return;
    Ptr keep = self.shared_from_this();
    self.step_ = Step::Closed;
    self.drop_session_subscriptions();
    self.closed_("the desktop portal closed the session");
  }

  void drop_session_subscriptions() {
    for (guint* id : {&activated_subscription_, &closed_subscription_}) {
      if (*id != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), *id);
      *id = 0;
    }
  }

  void fail(const std::string& message) {
    if (step_ == Step::Failed) return;
    step_ = Step::Failed;
    if (bus_) {
      drop_request_subscription();
      drop_session_subscriptions();
      if (!session_path_.empty())
        g_dbus_connection_call(bus_.get(), kPortalName, session_path_.c_str(), kSessionInterface, "Close", nullptr,
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    done_(Status::error(message));
  }

  PortalShortcut shortcut_;
  std::function<void(Status)> done_;
  std::function<void(const PortalActivation&)> activated_;
  std::function<void(const std::string&)> closed_;
  GRef<GDBusConnection> bus_;
  Step step_ = Step::Connecting;
  std::string sender_;
  std::string token_prefix_;
  unsigned tokens_ = 0;
  std::string request_path_;
  guint request_subscription_ = 0;
  std::string session_path_;
  guint activated_subscription_ = 0;
  guint closed_subscription_ = 0;
};

}  // namespace

void portal_bind_shortcut(PortalShortcut shortcut, std::function<void(Status)> done,
                          std::function<void(const PortalActivation&)> activated,
                          std::function<void(const std::string& reason)> closed) {
  std::make_shared<Binding>(std::move(shortcut), std::move(done), std::move(activated), std::move(closed))->start();
}

}  // namespace vesk
