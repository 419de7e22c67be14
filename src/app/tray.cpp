#include "app/tray.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/app_actions.h"
#include "core/tray_menu.h"
#include "core/update_throttle.h"
#include "shell/gref.h"
#include "shell/status_notifier.h"

namespace vesk {
namespace {

// Sizes sent to the tray host for a large image; a small one is sent as it is.
constexpr int kLargestPixmap = 64;
constexpr int kSmallerPixmap = 32;
// Drawn on when there is a badge but no icon image.
constexpr int kBlankIconSize = 32;

// The tooltip follows the main window's title, which a page may change as often as it likes:
// every change a person could read goes out, a flood does not.
constexpr double kTooltipBurst = 20;
constexpr double kTooltipsPerSecond = 4;

struct TrayState {
  bool started = false;
  UpdateThrottle tooltip_throttle{kTooltipBurst, kTooltipsPerSecond};
  std::string tooltip;    // the newest title, sent or not
  GRef<GdkPixbuf> image;  // the icon without badge; empty when there is none
  std::optional<std::string> badge;
};

TrayState& tray() {
  static TrayState* s = new TrayState();  // lives until the process ends
  return *s;
}

GRef<GdkPixbuf> load_tray_file(const std::string& path) {
  if (path.empty()) return {};
  // A missing or unreadable file is not an error: the default icon takes its place.
  return GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
}

GRef<GdkPixbuf> default_icon(App& app) {
  if (GList* list = gtk_window_get_default_icon_list()) {
    GRef<GdkPixbuf> icon = GRef<GdkPixbuf>::ref(GDK_PIXBUF(list->data));
    g_list_free(list);
    return icon;
  }
  if (GtkWindow* main = app.main_window()) {
    if (GdkPixbuf* icon = gtk_window_get_icon(main)) return GRef<GdkPixbuf>::ref(icon);
  }
  if (const gchar* name = gtk_window_get_default_icon_name()) {
    return GRef<GdkPixbuf>::adopt(gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), name, kLargestPixmap,
                                                           GTK_ICON_LOOKUP_FORCE_SIZE, nullptr));
  }
  return {};
}

// The image at `size` pixels on its longer side, with the badge drawn in its top right corner.
GRef<GdkPixbuf> render(GdkPixbuf* image, int width, int height, const std::optional<std::string>& badge) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  if (image != nullptr) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, width, height, GDK_INTERP_BILINEAR);
    gdk_cairo_set_source_pixbuf(cr, scaled, 0, 0);
    cairo_paint(cr);
    g_object_unref(scaled);
  }
  if (badge) {
    const double side = std::min(width, height);
    const double font = side * (badge->size() > 2 ? 0.34 : 0.45);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, font);
    cairo_text_extents_t text;
    cairo_text_extents(cr, badge->c_str(), &text);
    const double radius = side * 0.28;
    const double pill = std::max(0.0, text.x_advance - radius * 1.2);
    const double cy = radius;
    const double right = width - radius;
    // A red pill in the corner, longer for longer texts, with a white edge.
    cairo_new_path(cr);
    cairo_arc(cr, right - pill, cy, radius, M_PI / 2, 3 * M_PI / 2);
    cairo_arc(cr, right, cy, radius, -M_PI / 2, M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.86, 0.12, 0.12);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, std::max(1.0, side / 32));
    cairo_stroke(cr);
    cairo_move_to(cr, right - pill / 2 - text.x_advance / 2, cy - text.y_bearing - text.height / 2);
    cairo_show_text(cr, badge->c_str());
  }
  cairo_destroy(cr);
  GRef<GdkPixbuf> out = GRef<GdkPixbuf>::adopt(gdk_pixbuf_get_from_surface(surface, 0, 0, width, height));
  cairo_surface_destroy(surface);
  return out;
}

TrayPixmap pixmap_of(const GRef<GdkPixbuf>& pixbuf) {
  GdkPixbuf* p = pixbuf.get();
  const RgbaImageView view{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p), gdk_pixbuf_get_rowstride(p),
                           gdk_pixbuf_get_has_alpha(p) != FALSE, gdk_pixbuf_read_pixels(p)};
  return {view.width, view.height, argb32_network_order(view)};
}

std::vector<TrayPixmap> current_pixmaps() {
  const TrayState& s = tray();
  const std::optional<std::string> text = tray_badge_text(s.badge);
  std::vector<TrayPixmap> out;
  GdkPixbuf* image = s.image.get();
  if (image == nullptr) {
    if (text) out.push_back(pixmap_of(render(nullptr, kBlankIconSize, kBlankIconSize, text)));
    return out;
  }
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int longer = std::max(width, height);
  if (longer <= kLargestPixmap) {
    // Sent as it is: the image's own pixels while there is no badge.
    out.push_back(text ? pixmap_of(render(image, width, height, text)) : pixmap_of(s.image));
    return out;
  }
  for (int size : {kLargestPixmap, kSmallerPixmap}) {
    const int w = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * size / longer)));
    const int h = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * size / longer)));
    out.push_back(pixmap_of(render(image, w, h, text)));
  }
  return out;
}

void send_tooltip() { status_notifier_set_tooltip(tray().tooltip); }

void follow_title(GtkWindow* window) {
  TrayState& s = tray();
  const char* title = gtk_window_get_title(window);
  s.tooltip = title ? title : "";
  switch (s.tooltip_throttle.change()) {
    case UpdateThrottle::Step::SendNow:
      send_tooltip();
      break;
    case UpdateThrottle::Step::Schedule:
      g_timeout_add(
          s.tooltip_throttle.retry_ms(),
          [](gpointer) -> gboolean {
            if (!tray().tooltip_throttle.due()) return G_SOURCE_CONTINUE;
            send_tooltip();
            return G_SOURCE_REMOVE;
          },
          nullptr);
      break;
    case UpdateThrottle::Step::Held:
      break;
  }
}

}  // namespace

Status setup_tray(App& app) {
  if (!app.tray_enabled) return ok_status();
  TrayState& s = tray();
  s.image = load_tray_file(app.config.system_tray_path);
  if (!s.image) s.image = default_icon(app);
  if (!s.image) {
    std::fprintf(stderr, "[Vesk] No tray icon available; tray will build without an icon.\n");
    std::fflush(stderr);
  }
  StatusNotifierHandlers handlers;
  // The menu's items are the application's actions of the same names.
  handlers.menu_selected = [&app](const std::string& action) {
    g_action_group_activate_action(G_ACTION_GROUP(app.gtk_app), action.c_str(), nullptr);
  };
  handlers.activated = [&app](const std::string& token) { toggle_main_window(app, token); };
  status_notifier_start(app.shell.identifier, app.shell.product_name,
                        DbusMenuModel(tray_menu_items(app.config.multi_window)), std::move(handlers));
  s.started = true;
  status_notifier_set_icon(current_pixmaps());
  // The tooltip shows the main window's title: the configured one, or its page's.
  if (GtkWindow* main = app.main_window()) {
    follow_title(main);
    g_signal_connect(main, "notify::title", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer) { follow_title(w); }),
                     nullptr);
  }
  return ok_status();
}

void tray_show_badge(const std::optional<std::string>& label) {
  TrayState& s = tray();
  if (!s.started || tray_badge_text(s.badge) == tray_badge_text(label)) {
    s.badge = label;
    return;
  }
  s.badge = label;
  status_notifier_set_icon(current_pixmaps());
}

}  // namespace vesk
