// The application menu as data: submenus, their entries in order, the accelerator notation and
// its GTK form, and the link from a custom item's id to what it does. No toolkit header: the
// GTK adapter (app/menu) builds the menu bar and the actions from these tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vesk {

// The template's version, named in the Help submenu.
inline constexpr std::string_view kTemplateVersion = "3.11.9";

// "Built with Vesk V" followed directly by the template version.
std::string help_label();

// Items whose behaviour the desktop defines (their label and shortcut are the platform's).
// Linux has no services, hide, hide-others or show-all roles: they are not in this list.
enum class StandardRole {
  About,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ToggleFullScreen,
  Minimize,
  Maximize,
};

// How a standard item appears: the application action it activates ("app.<action>"), its
// label, its accelerator in GTK notation ("" for none), and whether that accelerator is bound.
// The editing keys are shown in the menu only: the web view handles them itself, so a page's
// own key handlers (an editor's undo, say) still see them. These action names keep to GLib's
// rule for action names (letters, digits, "-" and "."), which GTK checks for the accelerators
// it reads from a menu.
struct StandardItem {
  std::string_view action;
  std::string_view label;
  std::string_view accelerator;
  bool bound;
};
StandardItem standard_item(StandardRole role);

struct MenuEntry {
  enum class Kind { Custom, Standard, Separator };
  Kind kind = Kind::Separator;
  // Custom items: the id (also the name of the application action), the label, the
  // accelerator in the menu notation ("CmdOrCtrl+Shift+G"; "" for none), enabled flag.
  std::string id;
  std::string label;
  std::string accelerator;
  bool enabled = true;
  // Standard items.
  StandardRole role = StandardRole::About;
  // Standard items: the label to show instead of the platform's ("" keeps it).
  std::string label_override;
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

// The seven submenus in menu-bar order. "New Window" (and its separator) only with
// `multi_window`; the three find items and a separator after them only with `enable_find`.
std::vector<Submenu> menu_model(bool multi_window, bool enable_find);

// Turns the menu notation ("CmdOrCtrl+Shift+Option+V": modifiers, then one key) into GTK's
// ("<Control><Shift><Alt>v"). CmdOrCtrl and Ctrl are Control, Option and Alt are Alt, Cmd and
// Super are Super. An empty text, an unknown modifier, a repeated or missing key is an error.
Result<std::string> gtk_accelerator(std::string_view notation);

// What selecting a custom item does.
struct MenuAction {
  enum class Kind {
    NewWindow,        // the new-window operation
    OpenHomePage,     // the project home page in the default browser
    Nothing,          // the item is disabled
    Script,           // evaluate `script` in the main window
    PasteScript,      // the same, as the user's own paste: a clipboard read it makes is not asked
    ClearCacheRestart,
    ToggleAlwaysOnTop,
  };
  std::string_view id;
  Kind kind;
  std::string_view script;  // fixed text; nothing from the event or the page goes into it
};

// The seventeen ids, in dispatch order.
const std::vector<MenuAction>& menu_actions();

// Exact, case-sensitive lookup; nullopt for an id that is in no row.
std::optional<MenuAction> find_menu_action(std::string_view id);

}  // namespace vesk
