// The tray menu in its dbusmenu form, the icon's pixels for IconPixmap and the badge text.

#include "core/tray_menu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

// The printed form of a floating GVariant, which it consumes.
std::string print(GVariant* value) {
  // A null GVariant, which layout returns for an unknown id, prints as (null) so it can be
  // compared like any other result.
  if (value == nullptr) return "(null)";
  // g_variant_ref_sink turns the floating reference into one this function owns, which the unref
  // below drops after printing.
  g_variant_ref_sink(value);
  gchar* text = g_variant_print(value, FALSE);
  std::string out(text);
  g_free(text);
  g_variant_unref(value);
  return out;
}

TEST(TrayMenu, ItemsByMultiWindow) {
  const auto labels = [](bool multi) {
    std::vector<std::string> out;
    for (const auto& item : tray_menu_items(multi)) out.push_back(item.action + "=" + item.label);
    return out;
  };
  EXPECT_EQ(labels(false), (std::vector<std::string>{"hide_app=Hide", "show_app=Show", "quit=Quit"}));
  EXPECT_EQ(labels(true),
            (std::vector<std::string>{"new_window=New Window", "hide_app=Hide", "show_app=Show", "quit=Quit"}));
}

TEST(TrayMenu, IdsMapToActionsAndNothingElse) {
  // Ids are given from 1 in item order, with 0 the root, so with four items 1 is new_window and 4
  // is quit; 0, negatives and ids past the items map to no action.
  const DbusMenuModel model(tray_menu_items(true));
  EXPECT_EQ(model.action_for(1), "new_window");
  EXPECT_EQ(model.action_for(4), "quit");
  for (int id : {0, -1, 5, 1 << 30}) EXPECT_EQ(model.action_for(id), std::nullopt) << id;
}

TEST(TrayMenu, Layout) {
  const DbusMenuModel model(tray_menu_items(false));
  const std::string hide =
      "<(1, {'type': <'standard'>, 'label': <'Hide'>, 'enabled': <true>, 'visible': <true>}, @av [])>";
  const std::string show =
      "<(2, {'type': <'standard'>, 'label': <'Show'>, 'enabled': <true>, 'visible': <true>}, @av [])>";
  const std::string quit =
      "<(3, {'type': <'standard'>, 'label': <'Quit'>, 'enabled': <true>, 'visible': <true>}, @av [])>";
  // layout takes a parent id, a depth where -1 means every level, and property names where an
  // empty list sends all of them; each child is a variant of (id, properties, children).
  EXPECT_EQ(print(model.layout(0, -1, {})),
            "(0, {'children-display': <'submenu'>}, [" + hide + ", " + show + ", " + quit + "])");
  // Depth 0: the root alone; property names limit what is sent.
  EXPECT_EQ(print(model.layout(0, 0, {})), "(0, {'children-display': <'submenu'>}, [])");
  EXPECT_EQ(print(model.layout(0, 1, {"label"})),
            "(0, {}, [<(1, {'label': <'Hide'>}, @av [])>, <(2, {'label': <'Show'>}, @av [])>, "
            "<(3, {'label': <'Quit'>}, @av [])>])");
  EXPECT_EQ(print(model.layout(2, -1, {"label"})), "(2, {'label': <'Show'>}, [])");
  EXPECT_EQ(print(model.layout(4, -1, {})), "(null)");
}

TEST(TrayMenu, GroupPropertiesIncludeTheRootAndSkipUnknownIds) {
  const DbusMenuModel model(tray_menu_items(false));
  // Unknown ids 99 and -2 are skipped, and each entry carries only the requested properties it
  // has; an empty id list means the root and every item.
  EXPECT_EQ(print(model.group_properties({0, 3, 99, -2}, {"label", "children-display"})),
            "[(0, {'children-display': <'submenu'>}), (3, {'label': <'Quit'>})]");
  EXPECT_EQ(print(model.group_properties({}, {"enabled"})),
            "[(0, {}), (1, {'enabled': <true>}), (2, {'enabled': <true>}), (3, {'enabled': <true>})]");
}

TEST(TrayIconPixels, ArgbInNetworkOrderWithRowPadding) {
  // 2x2 RGBA with 4 bytes of padding after each row.
  const std::uint8_t rgba[] = {
      1, 2, 3, 4, 5, 6, 7, 8, 0xee, 0xee, 0xee, 0xee, 9, 10, 11, 12, 13, 14, 15, 16, 0xee, 0xee, 0xee, 0xee,
  };
  // Rows are 12 bytes apart though their pixels take 8, so the padding never reaches the output;
  // each RGBA group comes out alpha first, e.g. 1,2,3,4 becomes 4,1,2,3.
  EXPECT_EQ(argb32_network_order({2, 2, 12, true, rgba}),
            (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7, 12, 9, 10, 11, 16, 13, 14, 15}));
  // RGB without alpha is opaque.
  const std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 0, 0};
  // Without alpha a pixel is 3 bytes, and 255 is put in front of each.
  EXPECT_EQ(argb32_network_order({2, 1, 8, false, rgb}), (std::vector<std::uint8_t>{255, 1, 2, 3, 255, 4, 5, 6}));
  // Views that do not describe an image give no pixels.
  EXPECT_TRUE(argb32_network_order({0, 1, 4, true, rgba}).empty());
  EXPECT_TRUE(argb32_network_order({2, 1, 7, true, rgba}).empty());
  EXPECT_TRUE(argb32_network_order({2, 1, 8, true, nullptr}).empty());
}

TEST(TrayBadgeText, Table) {
  // Missing or empty text gives no badge, numbers lose leading zeros and cap at 99+, and other
  // text keeps its first three characters, counted as characters rather than bytes, as the
  // accented case shows.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"1", "1"},
      {"42", "42"},
      {"99", "99"},
      {"100", "99+"},
      {"99999", "99+"},
      {"007", "7"},
      {"0", "0"},
      {"New", "New"},
      {"Hello", "Hel"},
      {"éèêë", "éèê"},
  };
  for (const auto& [label, text] : cases) EXPECT_EQ(tray_badge_text(label), text) << label.value_or("<none>");
}

}  // namespace
}  // namespace vesk
