// The permission requests of the web views, the prompt that asks the user, and the file of
// remembered decisions.

#include "app/site_permissions.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "app/embedded.h"
#include "core/downloads.h"
#include "core/site_permissions.h"
#include "core/spell_checking.h"
#include "shell/gref.h"
#include "shell/resources.h"

namespace vesk {
namespace {

constexpr char kPromptsKey[] = "vesk-permission-prompts";
constexpr char kUserPasteKey[] = "vesk-user-paste";
constexpr char kFileName[] = "site-permissions.json";
// Requests of one web view waiting for the user beyond this are denied at once: a page that
// asks in a loop gets no pile of prompts.
constexpr std::size_t kMaxWaiting = 8;

// The remembered decisions and their file; main thread only.
struct Store {
  std::string path;
  SitePermissions decisions;
};

Store& store() {
  static Store s;
  return s;
}

void save_store() {
  Store& s = store();
  if (s.path.empty()) return;
  GCharPtr dir(g_path_get_dirname(s.path.c_str()));
  g_mkdir_with_parents(dir.get(), 0700);
  const std::string text = s.decisions.to_json();
  GError* raw = nullptr;
  // Written to a temporary file and renamed over the old one: a crash leaves one or the other.
  if (!g_file_set_contents_full(s.path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw)) {
    GErrorPtr error(raw);
    std::fprintf(stderr, "[Vesk] Failed to save site permissions: %s\n", error->message);
  }
}

void load_store(const std::string& path) {
  Store& s = store();
  s.path = path;
  gchar* raw_text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &raw_text, &size, nullptr)) return;  // none yet
  GCharPtr text(raw_text);
  auto loaded = SitePermissions::from_json(std::string_view(text.get(), size));
  if (loaded) {
    s.decisions = std::move(*loaded);
  } else {
    // Every question is asked again; the file is replaced at the next decision.
    std::fprintf(stderr, "[Vesk] Ignoring damaged site permissions file %s: %s\n", path.c_str(),
                 loaded.error().c_str());
  }
}

// One request waiting for an answer.
struct Waiting {
  GRef<WebKitPermissionRequest> request;
  std::string origin;  // the key its decision is kept under
  std::string host;    // the site the question names
  std::string embedder;
  std::vector<PermissionKind> kinds;
};

// The prompt of one web view and the requests behind it; lives as long as the view.
struct Prompts {
  std::deque<Waiting> waiting;  // front: the one being asked
  GtkWidget* dialog = nullptr;  // cleared by a weak pointer when the dialog goes

  ~Prompts() {
    if (dialog != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
      gtk_widget_destroy(dialog);
    }
    for (Waiting& w : waiting) webkit_permission_request_deny(w.request.get());
  }
};

Prompts& prompts_of(WebKitWebView* view) {
  auto* prompts = static_cast<Prompts*>(g_object_get_data(G_OBJECT(view), kPromptsKey));
  if (prompts == nullptr) {
    prompts = new Prompts;
    g_object_set_data_full(G_OBJECT(view), kPromptsKey, prompts, [](gpointer p) { delete static_cast<Prompts*>(p); });
  }
  return *prompts;
}

void ask_next(WebKitWebView* view);

void settle(WebKitPermissionRequest* request, bool allowed) {
  if (allowed)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  Prompts& prompts = prompts_of(view);
  if (prompts.dialog != GTK_WIDGET(dialog) || prompts.waiting.empty()) return;
  Waiting asked = std::move(prompts.waiting.front());
  prompts.waiting.pop_front();
  g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&prompts.dialog));
  prompts.dialog = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));

  const bool allowed = response == GTK_RESPONSE_ACCEPT;
  // Allow and Deny are remembered; a prompt closed without an answer denies this once.
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
    store().decisions.remember(asked.origin, asked.kinds, allowed);
    save_store();
  }
  settle(asked.request.get(), allowed);
  ask_next(view);
}

// Answers the waiting requests that a remembered decision covers, and asks about the first
// one that none does.
void ask_next(WebKitWebView* view) {
  Prompts& prompts = prompts_of(view);
  if (prompts.dialog != nullptr) return;
  while (!prompts.waiting.empty()) {
    Waiting& next = prompts.waiting.front();
    const PermissionAnswer known = store().decisions.answer(next.origin, next.kinds);
    if (known == PermissionAnswer::Ask) break;
    settle(next.request.get(), known == PermissionAnswer::Allow);
    prompts.waiting.pop_front();
  }
  if (prompts.waiting.empty()) return;

  const Waiting& next = prompts.waiting.front();
  const std::string question = permission_question(next.host, next.kinds, next.embedder);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  // The prompt takes the focus while the user may be typing into the page: Enter or Space
  // deny; only a deliberate Alt+A or click allows.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT));
  // The title repeats the question: window lists and the accessibility tree show it.
  gtk_window_set_title(GTK_WINDOW(dialog), question.c_str());
  gtk_widget_set_name(dialog, "vesk-permission-prompt");
  prompts.dialog = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&prompts.dialog));
  g_signal_connect_object(dialog, "response", G_CALLBACK(on_response), view, GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

std::string view_address(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// Asks (or answers from memory) a request for `kinds`.
void ask(WebKitWebView* view, WebKitPermissionRequest* request, std::vector<PermissionKind> kinds,
         std::optional<std::string> origin, std::string host, std::string embedder = "") {
  // A page without a site of its own (about:blank, data:) is never granted anything.
  if (!origin || kinds.empty()) return webkit_permission_request_deny(request);
  Prompts& prompts = prompts_of(view);
  if (prompts.waiting.size() >= kMaxWaiting) return webkit_permission_request_deny(request);
  prompts.waiting.push_back(
      Waiting{GRef<WebKitPermissionRequest>::ref(request), std::move(*origin), std::move(host), std::move(embedder),
              std::move(kinds)});
  ask_next(view);
}

bool window_has_focus(WebKitWebView* view) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(toplevel) && gtk_window_is_active(GTK_WINDOW(toplevel));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const std::string address = view_address(view);
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::vector<PermissionKind> kinds;
    if (webkit_user_media_permission_is_for_display_device(media)) {
      kinds.push_back(PermissionKind::ScreenCapture);
    } else {
      if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(PermissionKind::Camera);
      if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(PermissionKind::Microphone);
    }
    ask(view, request, std::move(kinds), permission_origin(address), permission_host(address));
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    ask(view, request, {PermissionKind::Location}, permission_origin(address), permission_host(address));
  } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    // The read of a paste the user chose from the menu is the user's own: no question.
    if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view), kUserPasteKey)) > 0) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    ask(view, request, {PermissionKind::ClipboardRead}, permission_origin(address), permission_host(address));
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    ask(view, request, {PermissionKind::DeviceEnumeration}, permission_origin(address), permission_host(address));
  } else if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    // An embedded sign-in (a frame of `requesting`) wants its own cookies on `current`: the
    // decision belongs to that pair of sites.
    auto* access = WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request);
    const char* requesting = webkit_website_data_access_permission_request_get_requesting_domain(access);
    const char* current = webkit_website_data_access_permission_request_get_current_domain(access);
    if (requesting == nullptr || *requesting == '\0' || current == nullptr || *current == '\0') {
      webkit_permission_request_deny(request);
    } else {
      ask(view, request, {PermissionKind::StorageAccess}, std::string(requesting) + " on " + current, requesting,
          current);
    }
  } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    // Games and remote desktops lock the pointer; only the window the user is working in may.
    settle(request, window_has_focus(view));
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    // Notifications need no permission on this desktop (the notification service says "granted").
    webkit_permission_request_allow(request);
  } else {
    // Content decryption (no module is shipped), installing media plug-ins, and any kind this
    // code does not know: denied.
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// navigator.permissions.query(): what a new request would get.
gboolean on_permission_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
  const std::string_view name = webkit_permission_state_query_get_name(query);
  if (name == "notifications") {
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
    return TRUE;
  }
  std::optional<PermissionKind> kind;
  if (name == "camera") kind = PermissionKind::Camera;
  if (name == "microphone") kind = PermissionKind::Microphone;
  if (name == "geolocation") kind = PermissionKind::Location;
  if (!kind) return FALSE;  // WebKit's own answer
  WebKitSecurityOrigin* security = webkit_permission_state_query_get_security_origin(query);
  GCharPtr origin_text(security ? webkit_security_origin_to_string(security) : nullptr);
  const auto origin = origin_text ? permission_origin(origin_text.get()) : std::nullopt;
  WebKitPermissionState state = WEBKIT_PERMISSION_STATE_PROMPT;
  if (origin) {
    switch (store().decisions.answer(*origin, {*kind})) {
      case PermissionAnswer::Allow: state = WEBKIT_PERMISSION_STATE_GRANTED; break;
      case PermissionAnswer::Deny: state = WEBKIT_PERMISSION_STATE_DENIED; break;
      case PermissionAnswer::Ask: break;
    }
  }
  webkit_permission_state_query_finish(query, state);
  return TRUE;
}

}  // namespace

void register_site_permissions(App& app) {
  GCharPtr path(g_build_filename(app.context.state_dir.c_str(), kFileName, nullptr));
  load_store(path.get());
  GSimpleAction* action = g_simple_action_new("reset_site_permissions", nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     store().decisions.clear();
                     save_store();
                     // WebKit keeps the storage access it granted in its tracking-prevention
                     // records; they go too, so the embedded sites ask again.
                     const App& a = *static_cast<const App*>(data);
                     if (a.web_context)
                       webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(a.web_context.get()),
                                                         WEBKIT_WEBSITE_DATA_ITP, 0, nullptr, nullptr, nullptr);
                   }),
                   &app);
  g_action_map_add_action(G_ACTION_MAP(app.gtk_app), G_ACTION(action));
  g_object_unref(action);
}

void connect_site_permissions(App&, WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_permission_query), nullptr);
}

void run_as_user_paste(WebKitWebView* view, std::string_view script) {
  // WebKit asks for the clipboard while the script runs (the page waits for the answer), so the
  // mark is up from before the script starts until WebKit reports it finished.
  const guint running = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view), kUserPasteKey));
  g_object_set_data(G_OBJECT(view), kUserPasteKey, GUINT_TO_POINTER(running + 1));
  g_object_ref(view);
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        auto* v = WEBKIT_WEB_VIEW(source);
        GError* raw = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(v, result, &raw)) g_object_unref(value);
        GErrorPtr dropped(raw);  // an exception stays in the page
        const guint now = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(v), kUserPasteKey));
        g_object_set_data(G_OBJECT(v), kUserPasteKey, GUINT_TO_POINTER(now > 0 ? now - 1 : 0));
        g_object_unref(v);
      },
      nullptr);
}

void add_frame_clipboard_guard(WebKitUserContentManager* scripts) {
  const std::string source = resource_text("scripts/frame-clipboard-guard.js").value_or("");
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
}

void enable_storage_access_prompts(WebKitWebsiteDataManager* data) {
  // WebKit's tracking prevention keeps cross-site frames from their cookies and storage and
  // turns document.requestStorageAccess() into a permission request; without it every frame
  // has its cookies and the request is granted without a word.
  webkit_website_data_manager_set_itp_enabled(data, TRUE);
}

void enable_media_capture(WebKitSettings* settings) {
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_capabilities(settings, TRUE);
  if (embedded::mock_capture_devices()) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

void enable_spell_checking(WebKitWebContext* context) {
  const std::vector<std::string> languages = spell_checking_languages(process_env);
  std::vector<const gchar*> names;
  for (const std::string& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, names.data());
}

}  // namespace vesk
