#include "app/menu.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_actions.h"
#include "app/invoke.h"
#include "app/site_permissions.h"
#include "app/window.h"
#include "core/menu_model.h"
#include "shell/display_kind.h"
#include "shell/gref.h"
#include "shell/keep_above.h"

#ifndef VESK_HOME_PAGE
#define VESK_HOME_PAGE ""
#endif

namespace vesk {
namespace {

constexpr char kSwallowedReleasesKey[] = "vesk-swallowed-releases";

bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
}

// Adds "app.<name>" running `run` with the application handle, unless an action of that name
// exists already. Returns the action added, or nullptr.
template <typename Run>
GSimpleAction* add_action(App& app, std::string_view name, Run run) {
  const std::string id(name);
  if (g_action_map_lookup_action(G_ACTION_MAP(app.gtk_app), id.c_str()) != nullptr) return nullptr;
  struct Target {
    App* app;
    Run run;
  };
  GSimpleAction* action = g_simple_action_new(id.c_str(), nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                          auto* target = static_cast<Target*>(data);
                          target->run(*target->app);
                        }),
                        new Target{&app, std::move(run)},
                        [](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app.gtk_app), G_ACTION(action));
  g_object_unref(action);  // the map holds it
  return action;
}

// A page call's answer that nobody waits for: the menu reports nothing.
class DroppedReply final : public Reply {
 public:
  void resolve(nlohmann::json) override {}
  void reject(std::string) override {}
};

void run_in_main_window(App& app, std::string_view script) {
  GtkWindow* main = app.main_window();
  WebKitWebView* view = main ? window_web_view(main) : nullptr;
  if (view == nullptr) return;
  // Queued only; an exception in the page (a missing global) stays in the page.
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void open_home_page() {
  const char* uri = VESK_HOME_PAGE;
  if (*uri == '\0') return;
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr,
                                          [](GObject*, GAsyncResult* result, gpointer) {
                                            GError* raw = nullptr;
                                            g_app_info_launch_default_for_uri_finish(result, &raw);
                                            GErrorPtr dropped(raw);  // no browser: nothing to report
                                          },
                                          nullptr);
}

void toggle_always_on_top(App& app) {
  GtkWindow* main = app.main_window();
  if (main == nullptr) return;
  // The state is read afresh each time: the item carries no check mark of its own.
  set_kept_above(main, !is_kept_above(main));
}

void run_menu_action(App& app, const MenuAction& action) {
  switch (action.kind) {
    case MenuAction::Kind::NewWindow:
      if (auto window = open_new_window(app); !window)
        std::fprintf(stderr, "[Vesk] Failed to open requested window: %s\n", window.error().c_str());
      break;
    case MenuAction::Kind::OpenHomePage:
      open_home_page();
      break;
    case MenuAction::Kind::Nothing:
      break;
    case MenuAction::Kind::Script:
      run_in_main_window(app, action.script);
      break;
    case MenuAction::Kind::PasteScript:
      if (GtkWindow* main = app.main_window(); main != nullptr && window_web_view(main) != nullptr)
        run_as_user_paste(window_web_view(main), action.script);
      break;
    case MenuAction::Kind::ClearCacheRestart:
      clear_cache_and_restart_command(app, nlohmann::json(), std::make_shared<DroppedReply>());
      break;
    case MenuAction::Kind::ToggleAlwaysOnTop:
      toggle_always_on_top(app);
      break;
  }
}

// Standard items act on the window that has (or last had) the focus, as the desktop's own
// items do.
GtkWindow* focused_window(App& app) { return gtk_application_get_active_window(app.gtk_app); }

void edit(App& app, const char* command) {
  GtkWindow* window = focused_window(app);
  WebKitWebView* view = window ? window_web_view(window) : nullptr;
  if (view != nullptr) webkit_web_view_execute_editing_command(view, command);
}

void run_standard(App& app, StandardRole role) {
  GtkWindow* window = focused_window(app);
  switch (role) {
    case StandardRole::About:
      gtk_show_about_dialog(window, "program-name", app.shell.product_name.c_str(), "version",
                            app.shell.version.c_str(), nullptr);
      return;
    case StandardRole::Quit:
      quit_app(app);
      return;
    case StandardRole::Undo: edit(app, WEBKIT_EDITING_COMMAND_UNDO); return;
    case StandardRole::Redo: edit(app, WEBKIT_EDITING_COMMAND_REDO); return;
    case StandardRole::Cut: edit(app, WEBKIT_EDITING_COMMAND_CUT); return;
    case StandardRole::Copy: edit(app, WEBKIT_EDITING_COMMAND_COPY); return;
    case StandardRole::Paste: edit(app, WEBKIT_EDITING_COMMAND_PASTE); return;
    case StandardRole::SelectAll: edit(app, WEBKIT_EDITING_COMMAND_SELECT_ALL); return;
    default: break;
  }
  if (window == nullptr) return;
  switch (role) {
    case StandardRole::CloseWindow:
      gtk_window_close(window);  // the main window hides when hide-on-close is set
      break;
    case StandardRole::ToggleFullScreen:
      if (has_state(window, GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      break;
    case StandardRole::Minimize:
      gtk_window_iconify(window);
      break;
    case StandardRole::Maximize:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    default:
      break;
  }
}

constexpr StandardRole kStandardRoles[] = {
    StandardRole::About, StandardRole::Quit,  StandardRole::CloseWindow, StandardRole::Undo,
    StandardRole::Redo,  StandardRole::Cut,   StandardRole::Copy,        StandardRole::Paste,
    StandardRole::SelectAll, StandardRole::ToggleFullScreen, StandardRole::Minimize, StandardRole::Maximize,
};

// An accelerator of the menu, in GTK notation, and whether GTK is to act on it.
struct Accelerator {
  std::string action;
  std::string keys;
  bool bound;
};

Status check_accelerator(const std::string& action, const std::string& keys) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(keys.c_str(), &key, &mods);
  if (key == 0) return Status::error("Invalid accelerator '" + keys + "' for " + action);
  return ok_status();
}

// One menu item: its label, "app.<action>", and the accelerator shown beside it.
Result<GRef<GMenuItem>> make_item(const MenuEntry& entry, std::vector<Accelerator>& accelerators) {
  std::string label, action, accelerator;
  bool bound = true;
  if (entry.kind == MenuEntry::Kind::Custom) {
    label = entry.label;
    action = entry.id;
    if (!entry.accelerator.empty()) {
      auto gtk = gtk_accelerator(entry.accelerator);
      if (!gtk) return Result<GRef<GMenuItem>>::error(gtk.error());
      accelerator = *gtk;
    }
  } else {
    const StandardItem item = standard_item(entry.role);
    label = entry.label_override.empty() ? std::string(item.label) : entry.label_override;
    action = item.action;
    accelerator = item.accelerator;
    bound = item.bound;
  }
  const std::string detailed = "app." + action;
  GRef<GMenuItem> menu_item = GRef<GMenuItem>::adopt(g_menu_item_new(label.c_str(), detailed.c_str()));
  if (!accelerator.empty()) {
    if (Status status = check_accelerator(action, accelerator); !status)
      return Result<GRef<GMenuItem>>::error(status.error());
    // A bound accelerator is shown from the binding. One that is only shown goes into the
    // item; GTK 3 binds what it finds there, so build_menu unbinds it again.
    if (!bound) g_menu_item_set_attribute(menu_item.get(), "accel", "s", accelerator.c_str());
    accelerators.push_back({detailed, accelerator, bound});
  }
  return menu_item;
}

// A submenu: the runs of entries between separators become sections, which GTK draws with a
// separator line between them.
Result<GRef<GMenu>> make_submenu(const Submenu& submenu, std::vector<Accelerator>& accelerators) {
  GRef<GMenu> menu = GRef<GMenu>::adopt(g_menu_new());
  GRef<GMenu> section = GRef<GMenu>::adopt(g_menu_new());
  auto close_section = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
    section = GRef<GMenu>::adopt(g_menu_new());
  };
  for (const MenuEntry& entry : submenu.entries) {
    if (entry.kind == MenuEntry::Kind::Separator) {
      close_section();
      continue;
    }
    auto item = make_item(entry, accelerators);
    if (!item) return Result<GRef<GMenu>>::error(item.error());
    g_menu_append_item(section.get(), item->get());
  }
  close_section();
  return menu;
}

struct SwallowedReleases {
  std::vector<guint16> keycodes;
};

// Ctrl with a key of the page's shortcut table that the menu binds as well ("[", "]", "-",
// "=", "+", "0", "r": the key's own text, so Shift+R is not one of them).
bool is_page_table_chord(const GdkEventKey* event) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return false;
  const gunichar key = gdk_keyval_to_unicode(event->keyval);
  return key != 0 && std::u32string_view(U"[]-=+0r").find(key) != std::u32string_view::npos;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* swallowed = static_cast<SwallowedReleases*>(data);
  std::erase(swallowed->keycodes, event->hardware_keycode);  // a new press starts afresh
  // A chord of the page's shortcut table goes to the web view first, so that the page's own
  // handlers see it and the keyboard layer of the page scripts acts on it, on the press. A press
  // the page did not cancel (no shortcut listener: an embedded frame has the focus, a page
  // without the page scripts, or the shortcuts switched off) comes back from the web view,
  // where this second propagation returns FALSE: then the menu's accelerator acts on it. Either
  // way one press makes one action, whatever the order of the releases.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
  if (focus != nullptr && WEBKIT_IS_WEB_VIEW(focus) && is_page_table_chord(event)) {
    GRef<GtkWidget> keep = GRef<GtkWidget>::ref(widget);
    if (!gtk_window_propagate_key_event(GTK_WINDOW(widget), event)) gtk_window_activate_key(GTK_WINDOW(widget), event);
    return TRUE;
  }
  // What GtkWindow's own handler does first; done here to learn whether an accelerator took
  // the key. The window is kept alive in case the action closes it.
  GRef<GtkWidget> keep = GRef<GtkWidget>::ref(widget);
  if (!gtk_window_activate_key(GTK_WINDOW(widget), event)) return FALSE;
  swallowed->keycodes.push_back(event->hardware_keycode);
  return TRUE;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* swallowed = static_cast<SwallowedReleases*>(data);
  const auto at = std::find(swallowed->keycodes.begin(), swallowed->keycodes.end(), event->hardware_keycode);
  if (at == swallowed->keycodes.end()) return FALSE;
  swallowed->keycodes.erase(at);
  return TRUE;
}

// A release that goes to another window (the action opened one, say) never comes here: forget
// the presses when the focus leaves.
gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  static_cast<SwallowedReleases*>(data)->keycodes.clear();
  return FALSE;
}

}  // namespace

Status build_menu(App& app) {
  if (app.gtk_app == nullptr) return Status::error("Failed to build the menu: no application");
  const WindowConfig* first = app.config.first_window();
  const std::vector<Submenu> model = menu_model(app.config.multi_window, first != nullptr && first->enable_find);
  GRef<GMenu> bar = GRef<GMenu>::adopt(g_menu_new());
  std::vector<Accelerator> accelerators;
  for (const Submenu& submenu : model) {
    auto menu = make_submenu(submenu, accelerators);
    if (!menu) return Status::error(menu.error());
    g_menu_append_submenu(bar.get(), submenu.title.c_str(), G_MENU_MODEL(menu->get()));
  }
  gtk_application_set_menubar(app.gtk_app, G_MENU_MODEL(bar.get()));
  // The accelerators that are only shown are unbound again (GTK 3 binds what an item carries),
  // so that their keys go on to the web view and the page.
  for (const Accelerator& accelerator : accelerators) {
    const char* bound[] = {accelerator.keys.c_str(), nullptr};
    const char* none[] = {nullptr};
    gtk_application_set_accels_for_action(app.gtk_app, accelerator.action.c_str(), accelerator.bound ? bound : none);
  }
  return ok_status();
}

void install_menu_listener(App& app) {
  for (const MenuAction& row : menu_actions()) {
    GSimpleAction* action = add_action(app, row.id, [row](App& a) { run_menu_action(a, row); });
    // "Toggle Developer Tools" stays disabled for the whole run; so does "Toggle Always on Top"
    // where the display system has no way to keep a window above (GTK 3 on Wayland), rather than
    // doing nothing when chosen.
    if (action != nullptr && row.kind == MenuAction::Kind::Nothing) g_simple_action_set_enabled(action, FALSE);
    if (action != nullptr && row.kind == MenuAction::Kind::ToggleAlwaysOnTop && !display_keeps_windows_above())
      g_simple_action_set_enabled(action, FALSE);
  }
  for (StandardRole role : kStandardRoles)
    add_action(app, standard_item(role).action, [role](App& a) { run_standard(a, role); });
}

void guard_accelerator_releases(GtkWindow* window) {
  auto* swallowed = new SwallowedReleases;
  g_object_set_data_full(G_OBJECT(window), kSwallowedReleasesKey, swallowed,
                         [](gpointer data) { delete static_cast<SwallowedReleases*>(data); });
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), swallowed);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_release), swallowed);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), swallowed);
}

}  // namespace vesk
