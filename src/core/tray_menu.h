// The tray's menu and its com.canonical.dbusmenu form: which items exist, the ids a tray host
// clicks them by, and the layout and property replies it reads. Also the tray icon's pixels in
// the StatusNotifierItem form and the text of the badge drawn on it.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// One entry of the tray menu: the application action it activates and its label.
struct TrayMenuItem {
  std::string action;  // "new_window", "hide_app", "show_app", "quit"
  std::string label;   // "New Window", "Hide", "Show", "Quit"
};

// The menu, top to bottom: "New Window" only when several windows are allowed, then
// "Hide", "Show" and "Quit". No separators, all enabled.
std::vector<TrayMenuItem> tray_menu_items(bool multi_window);

// The dbusmenu form of that menu: the root has id 0, the items ids 1..n in order.
class DbusMenuModel {
 public:
  explicit DbusMenuModel(std::vector<TrayMenuItem> items) : items_(std::move(items)) {}

  const std::vector<TrayMenuItem>& items() const { return items_; }

  // The action of item `id`, or nullopt for the root and for ids that do not exist.
  std::optional<std::string> action_for(std::int32_t id) const;
  bool has_id(std::int32_t id) const { return id >= 0 && static_cast<std::size_t>(id) <= items_.size(); }

  // The properties of item `id` (the root included) as an a{sv} value, limited to `names`
  // when that is not empty. Floating reference; nullptr for an unknown id.
  GVariant* properties(std::int32_t id, const std::vector<std::string>& names) const;

  // GetLayout's layout (ia{sv}av) from `parent`, down `depth` levels (-1: all). Floating
  // reference; nullptr for an unknown parent.
  GVariant* layout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) const;

  // GetGroupProperties' a(ia{sv}) for `ids` (every item, root included, when empty); ids
  // that do not exist are left out. Floating reference.
  GVariant* group_properties(const std::vector<std::int32_t>& ids, const std::vector<std::string>& names) const;

 private:
  std::vector<TrayMenuItem> items_;
};

// An image in memory as GdkPixbuf keeps it: rows of `rowstride` bytes, each pixel R, G, B and,
// with `has_alpha`, A (not premultiplied).
struct RgbaImageView {
  int width = 0;
  int height = 0;
  int rowstride = 0;
  bool has_alpha = false;
  const std::uint8_t* pixels = nullptr;
};

// The pixels as StatusNotifierItem's IconPixmap wants them: ARGB32 in network byte order
// (A, R, G, B bytes per pixel), rows packed. Empty when the view is not a valid image.
std::vector<std::uint8_t> argb32_network_order(const RgbaImageView& image);

// The text drawn on the tray icon for a badge label (see BadgeCounter): nullopt for no badge;
// counts up to 99 as they are and "99+" above; other labels cut to their first 3 characters
// (a tray icon is too small for more).
std::optional<std::string> tray_badge_text(const std::optional<std::string>& label);

}  // namespace vesk
