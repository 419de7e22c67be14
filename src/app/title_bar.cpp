#include "app/title_bar.h"

#include <webkit2/webkit2.h>

#include "shell/gref.h"

namespace vesk {
namespace {

constexpr char kTitleBarCss[] =
    "headerbar.vesk-titlebar { background: transparent; background-image: none; box-shadow: none; border: none; }";

void install_css_once() {
  static bool installed = false;
  if (installed) return;
  GRef<GtkCssProvider> css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kTitleBarCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed = true;
}

}  // namespace

void add_overlay_title_bar(GtkWindow* window, GtkOverlay* overlay, const std::string& title) {
  install_css_once();
  // An empty title bar widget makes the window draw its own frame without a title bar.
  gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));

  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "vesk-titlebar");
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_overlay_add_overlay(overlay, bar);
  // The overlay's window for the bar lets every pointer event through to the page below; the
  // window buttons keep their own input windows and so still take the presses meant for them.
  gtk_overlay_set_overlay_pass_through(overlay, bar, TRUE);
  g_object_bind_property(window, "title", bar, "title", G_BINDING_DEFAULT);
  // The application menu, which has no menu bar to live in under a hidden title bar, behind the
  // usual menu button next to the window buttons (a button keeps its own input window, so it
  // takes its presses through the pass-through bar).
  GtkApplication* application = gtk_window_get_application(window);
  if (GMenuModel* menu = application ? gtk_application_get_menubar(application) : nullptr) {
    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(button), FALSE);
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), menu);
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_MENU));
    gtk_widget_set_tooltip_text(button, "Menu");
    gtk_widget_set_can_focus(button, FALSE);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
  }
  // The page's own panels at the top (the find bar) go below the bar and its buttons: its
  // height, as the theme lays it out, goes to the page as `veskTitleBarHeight`.
  gtk_widget_show_all(bar);
  int height = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &height);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(overlay));
  if (height > 0 && child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
    const std::string source = "Object.defineProperty(window, \"veskTitleBarHeight\", {value: " +
                               std::to_string(height) + ", enumerable: false});";
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(child)),
                                           script);
    webkit_user_script_unref(script);
  }
  // No title bar over a fullscreen page.
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer header) -> gboolean {
                     gtk_widget_set_visible(GTK_WIDGET(header),
                                            (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) == 0);
                     return FALSE;
                   }),
                   bar);
}

std::string title_bar_overlay_script(const WindowConfig& window) {
  if (!window.hide_title_bar) return {};
  return "Object.defineProperty(window, \"veskTitleBarOverlay\", {value: true, enumerable: false});";
}

}  // namespace vesk
