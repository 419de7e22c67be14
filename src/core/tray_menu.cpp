/*
 * Builds the tray menu items and serves them in the GVariant shapes of dbusmenu replies, and also
 * converts icon pixels and shortens badge text. DbusMenuModel holds the items: id 0 is the root
 * and id i names items_[i-1], and has_id and action_for convert between the two. layout and
 * group_properties both build on properties, which filters property names through add. The
 * GVariants returned are floating, so a builder or message they are added to takes ownership of
 * them.
 */
#include "core/tray_menu.h"

#include <algorithm>
#include <utility>

namespace vesk {
namespace {

bool wanted(const std::vector<std::string>& names, std::string_view name) {
  // An empty list of names means that every property is wanted.
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

void add(GVariantBuilder* builder, const std::vector<std::string>& names, const char* name, GVariant* value) {
  if (wanted(names, name)) {
    g_variant_builder_add(builder, "{sv}", name, value);
  } else {
    // An unwanted value is still floating; sinking it first takes ownership, so the unref then
    // frees it.
    g_variant_unref(g_variant_ref_sink(value));
  }
}

}  // namespace

std::vector<TrayMenuItem> tray_menu_items(bool multi_window) {
  std::vector<TrayMenuItem> items;
  if (multi_window) items.push_back({"new_window", "New Window"});
  items.push_back({"hide_app", "Hide"});
  items.push_back({"show_app", "Show"});
  items.push_back({"quit", "Quit"});
  return items;
}

std::optional<std::string> DbusMenuModel::action_for(std::int32_t id) const {
  // Both the root id 0 and anything above the item count give nullopt; id 1 maps to index 0.
  if (id < 1 || static_cast<std::size_t>(id) > items_.size()) return std::nullopt;
  return items_[static_cast<std::size_t>(id) - 1].action;
}

GVariant* DbusMenuModel::properties(std::int32_t id, const std::vector<std::string>& names) const {
  if (!has_id(id)) return nullptr;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    // The root carries only children-display, which marks it as a menu with children.
    add(&builder, names, "children-display", g_variant_new_string("submenu"));
  } else {
    const TrayMenuItem& item = items_[static_cast<std::size_t>(id) - 1];
    add(&builder, names, "type", g_variant_new_string("standard"));
    add(&builder, names, "label", g_variant_new_string(item.label.c_str()));
    add(&builder, names, "enabled", g_variant_new_boolean(TRUE));
    add(&builder, names, "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&builder);
}

GVariant* DbusMenuModel::layout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) const {
  GVariant* props = properties(parent, names);
  if (props == nullptr) return nullptr;
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children; depth 0 asks for the parent alone.
  if (parent == 0 && depth != 0) {
    for (std::size_t i = 1; i <= items_.size(); ++i)
      g_variant_builder_add(&children, "v", layout(static_cast<std::int32_t>(i), 0, names));
  }
  return g_variant_new("(i@a{sv}av)", parent, props, &children);
}

GVariant* DbusMenuModel::group_properties(const std::vector<std::int32_t>& ids,
                                          const std::vector<std::string>& names) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
  auto add_item = [&](std::int32_t id) {
    if (GVariant* props = properties(id, names)) g_variant_builder_add(&builder, "(i@a{sv})", id, props);
  };
  if (ids.empty()) {
    // With no ids given, 0 through items_.size() inclusive covers the root and every item.
    for (std::size_t i = 0; i <= items_.size(); ++i) add_item(static_cast<std::int32_t>(i));
  } else {
    // Ids that properties does not know give nullptr and are left out.
    for (std::int32_t id : ids) add_item(id);
  }
  return g_variant_builder_end(&builder);
}

std::vector<std::uint8_t> argb32_network_order(const RgbaImageView& image) {
  const int channels = image.has_alpha ? 4 : 3;
  // rowstride must hold a whole row: a width of 10 without alpha needs at least 30 bytes per row.
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0 || image.rowstride < image.width * channels)
    return {};
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels + static_cast<std::ptrdiff_t>(y) * image.rowstride;
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      // Without alpha, every pixel becomes opaque with A = 0xff; output rows are packed to width *
      // 4 bytes, whatever the input rowstride.
      out.push_back(image.has_alpha ? p[3] : 0xff);
      out.push_back(p[0]);
      out.push_back(p[1]);
      out.push_back(p[2]);
    }
  }
  return out;
}

std::optional<std::string> tray_badge_text(const std::optional<std::string>& label) {
  if (!label || label->empty()) return std::nullopt;
  const bool digits = std::all_of(label->begin(), label->end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    // Leading zeros are dropped before the length test: "007" shows "7", "000" shows "0", and
    // "100" has three digits, so it shows "99+".
    const std::size_t first = label->find_first_not_of('0');
    if (first == std::string::npos) return std::string("0");
    const std::string number = label->substr(first);
    return number.size() > 2 ? std::string("99+") : number;
  }
  // Invalid UTF-8 shows as "!" so that the cut below never splits a character.
  if (!g_utf8_validate(label->data(), static_cast<gssize>(label->size()), nullptr)) return std::string("!");
  if (g_utf8_strlen(label->data(), static_cast<gssize>(label->size())) <= 3) return *label;
  // Longer labels keep their first three characters, counted in UTF-8 code points rather than
  // bytes.
  gchar* cut = g_utf8_substring(label->c_str(), 0, 3);
  std::string text(cut);
  g_free(cut);
  return text;
}

}  // namespace vesk
