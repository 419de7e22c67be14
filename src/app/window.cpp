#include "app/window.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/bridge.h"
#include "app/downloads.h"
#include "app/engine_tuning.h"
#include "app/external_links.h"
#include "app/file_drop.h"
#include "app/load_error.h"
#include "app/menu.h"
#include "app/page_zoom.h"
#include "app/site_permissions.h"
#include "app/title_bar.h"
#include "core/file_drop.h"
#include "core/link_routing.h"
#include "core/permissions.h"
#include "core/site_permissions.h"
#include "core/window_plan.h"
#include "shell/resources.h"

namespace vesk {
namespace {

constexpr char kWebViewKey[] = "vesk-web-view";
constexpr char kLabelKey[] = "vesk-label";
constexpr char kRootScriptsKey[] = "vesk-root-scripts";
constexpr char kTitleFallbackKey[] = "vesk-title-fallback";
constexpr char kShownPageKey[] = "vesk-shown-page";
constexpr char kPopupKey[] = "vesk-popup";

// The page scripts after the configuration object, in injection order.
constexpr std::array<const char*, 12> kBundledScripts = {
    "scripts/find-panel.js",     "scripts/toast.js",          "scripts/fullscreen.js",
    "scripts/zoom.js",           "scripts/keyboard.js",       "scripts/page-behaviour.js",
    "scripts/notification-bridge.js", "scripts/links.js",     "scripts/context-menu.js",
    "scripts/site-style.js",     "scripts/theme-follower.js", "scripts/sign-in.js",
};

void close_popup_left_blank(WebKitWebContext* context, WebKitDownload* download, gpointer data);

std::string data_dir_error(const std::string& path, int err) {
  return "Can't create dir " + path + ": " + std::strerror(err);
}

// Serves the app's own asset files under vesk://localhost/.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty() || path.back() == '/') path += "index.html";
  GCharPtr unescaped(g_uri_unescape_string(path.c_str(), nullptr));
  GBytesPtr bytes = unescaped ? resource_bytes("assets/" + std::string(unescaped.get())) : nullptr;
  if (!bytes || std::string_view(unescaped.get()).find("..") != std::string_view::npos) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes.get(), &size);
  gboolean uncertain = FALSE;
  GCharPtr content_type(g_content_type_guess(unescaped.get(), static_cast<const guchar*>(data), size, &uncertain));
  GCharPtr mime(g_content_type_get_mime_type(content_type.get()));
  GRef<GInputStream> stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(size),
                                   mime ? mime.get() : "application/octet-stream");
}

// The web context shared by all windows. Persistent data lives in the app's own directory so
// that two apps built from the template never share cookies or storage.
// The site's service workers show notifications through the engine, which shows them on the
// desktop itself and hands their clicks to the worker's notificationclick; the engine asks for
// the origins allowed once. Only the site's own origin: other sites' workers get none.
void allow_site_notifications(WebKitWebContext* context, const std::string& start_url) {
  const std::optional<std::string> origin = permission_origin(start_url);
  if (!origin || !(origin->starts_with("https://") || origin->starts_with("http://"))) return;
  auto* held = new std::string(*origin);
  g_signal_connect_data(
      context, "initialize-notification-permissions",
      G_CALLBACK(+[](WebKitWebContext* ctx, gpointer data) {
        WebKitSecurityOrigin* allowed = webkit_security_origin_new_for_uri(static_cast<std::string*>(data)->c_str());
        GList* list = g_list_append(nullptr, allowed);
        webkit_web_context_initialize_notification_permissions(ctx, list, nullptr);
        g_list_free(list);
        webkit_security_origin_unref(allowed);
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, G_CONNECT_DEFAULT);
}

WebKitWebContext* shared_web_context(App& app, const WindowConfig& window, const std::string& app_dir) {
  if (app.web_context) return app.web_context.get();
  GRef<WebKitWebsiteDataManager> data;
  if (window.incognito) {
    data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), app_directory_name(app.shell).c_str(), nullptr));
    data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", app_dir.c_str(), "base-cache-directory", cache_dir.get(), nullptr));
    GCharPtr cookies(g_build_filename(app_dir.c_str(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  enable_storage_access_prompts(data.get());
  if (window.ignore_certificate_errors)
    webkit_website_data_manager_set_tls_errors_policy(data.get(), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  if (is_usable_proxy(app.config.proxy_url)) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(app.config.proxy_url.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  WebKitWebContext* context = new_tuned_web_context(data.get());
  confine_web_processes(context, app.web_sandbox);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
  connect_download_hook(app, context);
  g_signal_connect(context, "download-started", G_CALLBACK(close_popup_left_blank), nullptr);
  allow_site_notifications(context, window.url);
  app.web_context = GRef<WebKitWebContext>::adopt(context);
  return context;
}

WebKitSettings* make_settings(const WindowConfig& window, const VeskConfig& config) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, config.user_agent.current().c_str());
  // Pages read the clipboard only through a user gesture and the site-permission prompt; the
  // user's own pastes (keys, menu) are the engine's and never asked.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  enable_media_capture(settings);
  tune_view_settings(settings);
  if (window.enable_wasm) {
    // WebKitGTK takes no browser switches; the nearest are its feature flags.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      std::string_view id = webkit_feature_get_identifier(feature);
      if (id == "WebGPU" || id.find("SharedArrayBuffer") != std::string_view::npos)
        webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
  }
  return settings;
}

// The link fallback, with the native rule for addresses the desktop may open and the window
// name under which the shell opens a clicked address outside the app.
std::string link_fallback_script() {
  std::string script = resource_text("scripts/link-fallback.js").value_or("");
  auto fill = [&script](const std::string& placeholder, std::string_view value) {
    const std::string quoted = "\"" + placeholder + "\"";
    if (auto at = script.find(quoted); at != std::string::npos)
      script.replace(at, quoted.size(), nlohmann::json(std::string(value)).dump());
  };
  fill("__VESK_OPENABLE_ADDRESS__", kOpenableAddressPattern);
  fill("__VESK_OUTSIDE_TARGET__", kOpenOutsideTarget);
  return script;
}

WebKitUserContentManager* make_scripts(const WindowConfig& window) {
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  auto add = [scripts](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
  };
  // The bridge's private half, in a script world of its own that page code cannot reach.
  WebKitUserScript* bridge_private = webkit_user_script_new_for_world(
      bridge_private_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, bridge_private);
  webkit_user_script_unref(bridge_private);
  // The shell's own scripts first: the bridge, then the services' scripts (the link fallback
  // of the open service, the notification service's and the calls notice's), so the scripts
  // below can rely on them.
  add(bridge_script());
  add(link_fallback_script());
  add(resource_text("scripts/notification-service.js").value_or(""));
  add(resource_text("scripts/calls-unavailable.js").value_or(""));
  add_frame_clipboard_guard(scripts);
  if (std::string overlay = title_bar_overlay_script(window); !overlay.empty()) add(overlay);
  add(config_script(window));
  for (const char* path : kBundledScripts) add(resource_text(path).value_or(""));
  add(custom_style_script(resource_text("scripts/custom-style.js").value_or(""),
                          resource_text("custom.css").value_or("")));
  return scripts;
}

// Every navigation goes ahead (the page decides which links leave the app) but one that opens
// a local file in place of the site: the engine's answer to a file dropped from another
// program where the page takes no drop. Refused here, before the engine asks the page whether
// it may be left, so the page stays as it was.
gboolean allow_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* current = webkit_web_view_get_uri(view);
  if (target != nullptr && opens_local_file_in_place(target, current ? current : "")) {
    std::fprintf(stderr, "[Vesk] Local file not opened in the window: %s\n", target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

// Without a configured title a window shows the title of its page, else its fallback title.
void refresh_title(GtkWindow* win) {
  const auto* fallback = static_cast<const std::string*>(g_object_get_data(G_OBJECT(win), kTitleFallbackKey));
  if (fallback == nullptr) return;  // a configured title: it stays
  WebKitWebView* view = window_web_view(win);
  const char* page = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
  gtk_window_set_title(win, window_title(std::nullopt, page ? page : "", *fallback).c_str());
}

void set_title_fallback(GtkWindow* win, std::string fallback) {
  g_object_set_data_full(G_OBJECT(win), kTitleFallbackKey, new std::string(std::move(fallback)),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  refresh_title(win);
}

// A pop-up whose first page turns out to be a file to download (a page opening an attachment in
// a new window) would stay behind empty: it closes once the download has its file, or has
// ended without one. The download goes on without it.
void close_popup_left_blank(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view == nullptr || g_object_get_data(G_OBJECT(view), kShownPageKey) != nullptr) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top) || g_object_get_data(G_OBJECT(top), kPopupKey) == nullptr) return;
  g_signal_connect_object(download, "created-destination",
                          G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }),
                          top, GConnectFlags{});
  g_signal_connect_object(download, "finished",
                          G_CALLBACK(+[](WebKitDownload*, gpointer w) { gtk_window_close(GTK_WINDOW(w)); }), top,
                          GConnectFlags{});
}

struct PopupHook {
  App* app;
  VeskConfig config;
  ShellConfig shell;
};

// A page asks for a new window: open it as a pop-up window of the app, or refuse.
GtkWidget* create_popup(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
  auto* hook = static_cast<PopupHook*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string address = uri ? uri : "";

  PopupFeatures features;
  features.opener = opener;
  BuildRequest build{next_window_label(*hook->app), address, true, true, features};
  auto window = build_window(*hook->app, hook->config, hook->shell, build);
  if (!window) {
    std::fprintf(stderr, "[Vesk] Failed to open requested window: %s\n", window.error().c_str());
    return nullptr;
  }
  // The host of the address, or the whole address when it has no host: the title with a
  // configured title, else until the page has a title of its own.
  std::string title = address;
  if (GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* host = g_uri_get_host(parsed); host != nullptr && *host != '\0') title = host;
    g_uri_unref(parsed);
  }
  const WindowConfig* entry = hook->config.first_window();
  if (entry != nullptr && entry->title && !entry->title->empty())
    gtk_window_set_title(*window, title.c_str());
  else
    set_title_fallback(*window, title);
  gtk_window_present(*window);
  return GTK_WIDGET(window_web_view(*window));
}

}  // namespace

std::string window_label(GtkWindow* window) {
  const auto* label = static_cast<const std::string*>(g_object_get_data(G_OBJECT(window), kLabelKey));
  return label ? *label : std::string();
}

WebKitWebView* window_web_view(GtkWindow* window) {
  return WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(window), kWebViewKey));
}

Result<GtkWindow*> build_window(App& app, const VeskConfig& config, const ShellConfig& shell,
                                const BuildRequest& request) {
  // The per-application directory in the user's data folder.
  const char* data_home = g_get_user_data_dir();
  if (data_home == nullptr || *data_home == '\0')
    return Result<GtkWindow*>::error("Failed to resolve config dir: no user data directory");
  GCharPtr app_dir(g_build_filename(data_home, app_directory_name(shell).c_str(), nullptr));
  if (!g_file_test(app_dir.get(), G_FILE_TEST_IS_DIR) && g_mkdir_with_parents(app_dir.get(), 0700) != 0)
    return Result<GtkWindow*>::error(data_dir_error(app_dir.get(), errno));

  const WindowConfig* entry = config.first_window();
  if (entry == nullptr) return Result<GtkWindow*>::error(std::string(kNoWindowsError));
  const WindowConfig& window = *entry;

  WebKitWebContext* context = shared_web_context(app, window, app_dir.get());
  GRef<WebKitSettings> settings = GRef<WebKitSettings>::adopt(make_settings(window, config));
  GRef<WebKitUserContentManager> scripts = GRef<WebKitUserContentManager>::adopt(make_scripts(window));

  WebKitWebView* opener = request.popup ? request.popup->opener : nullptr;
  GtkWidget* view_widget =
      opener ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings", settings.get(),
                                       "user-content-manager", scripts.get(), nullptr))
             : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(),
                                       "user-content-manager", scripts.get(), nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  apply_configured_zoom(view, window);
  if (window.new_window)
    g_signal_connect_data(view, "create", G_CALLBACK(create_popup), new PopupHook{&app, config, shell},
                          [](gpointer data, GClosure*) { delete static_cast<PopupHook*>(data); }, GConnectFlags{});
  install_bridge(app, scripts.get(), view);
  install_file_drop(scripts.get(), view);
  enable_spell_checking_on_first_key(view, enable_spell_checking);
  connect_site_permissions(app, view);

  // What the user clicked towards the outside leaves first; the rest goes to allow_navigation.
  route_user_links_outside(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(allow_navigation), nullptr);
  watch_load_errors(view);
  // The page is asked for before the window around it is built: the engine starts its web and
  // network processes and the request while the toolkit builds the rest. Every handler the
  // load reports to is connected above; its events come through the main loop, after this.
  if (opener == nullptr) webkit_web_view_load_uri(view, request.start_location.c_str());

  GtkWidget* window_widget = gtk_application_window_new(app.gtk_app);
  GtkWindow* win = GTK_WINDOW(window_widget);
  g_object_set_data_full(G_OBJECT(win), kLabelKey, new std::string(request.label),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_object_set_data(G_OBJECT(win), kWebViewKey, view);
  // With a title bar the application menu is a menu bar; a hidden title bar carries it behind a
  // menu button instead.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(win), !window.hide_title_bar);
  guard_accelerator_releases(win);

  const bool configured_title = window.title && !window.title->empty();
  const std::string title = window_title(window.title, "", app.shell.product_name);
  gtk_window_set_title(win, title.c_str());
  gtk_window_set_resizable(win, window.resizable);
  gtk_window_set_keep_above(win, window.always_on_top);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  const int width = static_cast<int>(std::lround(window.width));
  const int height = static_cast<int>(std::lround(window.height));
  gtk_window_set_default_size(win, width > 0 ? width : -1, height > 0 ? height : -1);
  if (auto min = minimum_inner_size(window))
    gtk_widget_set_size_request(view_widget, static_cast<int>(std::lround(min->width)),
                                static_cast<int>(std::lround(min->height)));
  if (window.maximize) gtk_window_maximize(win);
  if (window.fullscreen) gtk_window_fullscreen(win);

  if (!configured_title) {
    set_title_fallback(win, app.shell.product_name);
    g_signal_connect_object(view, "notify::title",
                            G_CALLBACK(+[](WebKitWebView*, GParamSpec*, gpointer w) { refresh_title(GTK_WINDOW(w)); }),
                            win, GConnectFlags{});
  }
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view_widget);
  gtk_container_add(GTK_CONTAINER(win), overlay);
  if (window.hide_title_bar) add_overlay_title_bar(win, GTK_OVERLAY(overlay), title);
  if (window.dark_mode) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  if (request.popup) {
    g_object_set_data(G_OBJECT(win), kPopupKey, GINT_TO_POINTER(1));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_COMMITTED)
                         g_object_set_data(G_OBJECT(v), kShownPageKey, GINT_TO_POINTER(1));
                     }),
                     nullptr);
    gtk_window_set_focus_on_map(win, TRUE);
    // A pop-up closes when its page or its opener asks (window.close(), popup.close()), as a
    // sign-in window does once the sign-in is done; it goes the way of a click on its close
    // button. The main window and the user's own new windows have no opener to ask.
    g_signal_connect_object(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                              gtk_window_close(GTK_WINDOW(window));
                            }),
                            win, GConnectFlags{});
  }

  if (app.window_state) {
    const auto min = minimum_inner_size(window);
    app.window_state->restore_and_track(win, request.label, min ? static_cast<int>(std::lround(min->width)) : 0,
                                        min ? static_cast<int>(std::lround(min->height)) : 0);
  }
  gtk_widget_show_all(overlay);
  if (request.visible) gtk_window_present(win);
  if (request.popup) gtk_widget_grab_focus(view_widget);

  if (opener != nullptr) {
    // A pop-up runs the page scripts and message channel of the first view of its chain of
    // openers; keep that view's content manager (and its channel) alive for as long as the
    // pop-up lives, also after the opener's window has closed.
    auto* root = static_cast<WebKitUserContentManager*>(g_object_get_data(G_OBJECT(opener), kRootScriptsKey));
    if (root == nullptr) root = webkit_web_view_get_user_content_manager(opener);
    g_object_set_data_full(G_OBJECT(view), kRootScriptsKey, g_object_ref(root), g_object_unref);
    // WebKit loads the requested page into a view made for a pop-up itself; the size and
    // position the page asked for are known once the view is ready to show.
    g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer w) {
                       GdkRectangle geometry{};
                       webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(v), &geometry);
                       if (geometry.width > 0 && geometry.height > 0)
                         gtk_window_resize(GTK_WINDOW(w), geometry.width, geometry.height);
                       if (geometry.x != 0 || geometry.y != 0) {
                         gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_NONE);
                         gtk_window_move(GTK_WINDOW(w), geometry.x, geometry.y);
                       }
                     }),
                     win);
  }
  return win;
}

Result<GtkWindow*> build_window_from_config(App& app, const VeskConfig& config, const ShellConfig& shell,
                                            const std::string& label) {
  const WindowConfig* window = config.first_window();
  if (window == nullptr) return Result<GtkWindow*>::error(std::string(kNoWindowsError));
  if (Status type = check_url_type(*window); !type) return Result<GtkWindow*>::error(type.error());
  return build_window(app, config, shell,
                      BuildRequest{label, resolve_app_location(window->url), false, false, std::nullopt});
}

GtkWindow* App::find_window(std::string_view label) const {
  for (GList* l = gtk_application_get_windows(gtk_app); l != nullptr; l = l->next) {
    GtkWindow* window = GTK_WINDOW(l->data);
    if (window_label(window) == label) return window;
  }
  return nullptr;
}

GtkWindow* App::main_window() const { return find_window(kMainWindowLabel); }

std::string next_window_label(App& app) {
  return std::string(kMainWindowLabel) + "-" + std::to_string(app.window_counter.fetch_add(1) + 1);
}

}  // namespace vesk
