/*
 * Builds the application menu as plain data. menu_model assembles the seven submenus from the
 * local custom, standard and separator helpers. standard_item gives each standard role its action
 * name, label and GTK accelerator, and gtk_accelerator converts a custom item's menu notation into
 * GTK's. menu_actions maps custom ids to what they do, and the ids are matched only by string, so
 * find_menu_action returns nullopt for an entry id with no row, such as reset_site_permissions.
 */
#include "core/menu_model.h"

#include <array>
#include <cctype>
#include <utility>

namespace vesk {
namespace {

// The accelerator is kept in the menu notation; gtk_accelerator is what converts it.
MenuEntry custom(std::string id, std::string label, std::string accelerator = "", bool enabled = true) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Custom;
  entry.id = std::move(id);
  entry.label = std::move(label);
  entry.accelerator = std::move(accelerator);
  entry.enabled = enabled;
  return entry;
}

// Sets only the kind, the role and an optional label. The action, label and accelerator come from
// standard_item when the menu is built.
MenuEntry standard(StandardRole role, std::string label_override = "") {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Standard;
  entry.role = role;
  entry.label_override = std::move(label_override);
  return entry;
}

// A default MenuEntry is a separator, because Kind defaults to Separator.
MenuEntry separator() { return MenuEntry{}; }

// Modifier words of the menu notation and their GTK names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kModifiers = {{
    {"CmdOrCtrl", "<Control>"},
    {"CommandOrControl", "<Control>"},
    {"Ctrl", "<Control>"},
    {"Control", "<Control>"},
    {"Shift", "<Shift>"},
    {"Option", "<Alt>"},
    {"Alt", "<Alt>"},
    {"Super", "<Super>"},
}};

// Keys whose GTK name differs from their text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kKeyNames = {{
    {"=", "equal"},          {"+", "plus"},        {"-", "minus"},          {"[", "bracketleft"},
    {"]", "bracketright"},   {",", "comma"},       {".", "period"},         {"/", "slash"},
    {";", "semicolon"},      {"'", "apostrophe"},  {"`", "grave"},          {"\\", "backslash"},
    {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Enter", "Return"},  {"Return", "Return"},
    {"Escape", "Escape"},    {"Tab", "Tab"},       {"Space", "space"},      {"Home", "Home"},
}};

// The key part: a letter or digit (letters in lower case, as GTK matches them), a named key,
// or a function key F1..F24.
std::optional<std::string> gtk_key(std::string_view key) {
  // A single letter or digit is lowered: "V" gives "v", "0" stays "0".
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  // Named keys are matched exactly and case-sensitively, so "enter" is unknown while "Enter" gives
  // "Return".
  for (const auto& [text, name] : kKeyNames)
    if (key == text) return std::string(name);
  // "F" plus one or two digits: "F5" and "F12" pass, while "F0", "F05" (leading zero) and "F25"
  // fail. The name is returned as written.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24 && key[1] != '0') return std::string(key);
  }
  return std::nullopt;
}

}  // namespace

std::string help_label() { return "Built with Vesk V" + std::string(kTemplateVersion); }

// Action names use "-" where custom ids use "_". bound is true only for quit, close-window and
// toggle-fullscreen; the editing keys stay unbound so the web view receives them.
StandardItem standard_item(StandardRole role) {
  switch (role) {
    case StandardRole::About: return {"about", "About", "", false};
    case StandardRole::Quit: return {"quit", "Quit", "<Control>q", true};
    case StandardRole::CloseWindow: return {"close-window", "Close Window", "<Control>w", true};
    case StandardRole::Undo: return {"undo", "Undo", "<Control>z", false};
    case StandardRole::Redo: return {"redo", "Redo", "<Control><Shift>z", false};
    case StandardRole::Cut: return {"cut", "Cut", "<Control>x", false};
    case StandardRole::Copy: return {"copy", "Copy", "<Control>c", false};
    case StandardRole::Paste: return {"paste", "Paste", "<Control>v", false};
    case StandardRole::SelectAll: return {"select-all", "Select All", "<Control>a", false};
    case StandardRole::ToggleFullScreen: return {"toggle-fullscreen", "Toggle Full Screen", "F11", true};
    case StandardRole::Minimize: return {"minimize", "Minimize", "", false};
    case StandardRole::Maximize: return {"maximize", "Maximize", "", false};
  }
  // Reached only for a value outside the enumerators, which yields an empty, unbound item.
  return {"", "", "", false};
}

// Builds a fresh vector on each call. The flags only add entries: with both false, File starts at
// Close Window and Edit has no find group.
std::vector<Submenu> menu_model(bool multi_window, bool enable_find) {
  std::vector<Submenu> bar;

  // The services, hide, hide-others and show-all roles have no Linux counterpart; the
  // application submenu keeps the about item and quit.
  bar.push_back({"Vesk", {standard(StandardRole::About, "Vesk"), separator(), standard(StandardRole::Quit)}});

  Submenu file{"File", {}};
  // The separator is added with New Window, so File never opens with a separator.
  if (multi_window) {
    file.entries.push_back(custom("new_window", "New Window", "CmdOrCtrl+N"));
    file.entries.push_back(separator());
  }
  file.entries.push_back(standard(StandardRole::CloseWindow));
  file.entries.push_back(separator());
  // "CmdOrCtrl+Shift+Backspace" converts to "<Control><Shift>BackSpace".
  file.entries.push_back(custom("clear_cache_restart", "Clear Cache & Restart", "CmdOrCtrl+Shift+Backspace"));
  // Forgets the site permissions remembered for this app (the action belongs to the
  // permission prompts; the item is greyed out while no such action exists).
  file.entries.push_back(custom("reset_site_permissions", "Reset Site Permissions"));
  bar.push_back(std::move(file));

  // "CmdOrCtrl+Shift+Option+V" on Paste and Match Style converts to "<Control><Shift><Alt>v".
  Submenu edit{"Edit",
               {standard(StandardRole::Undo), standard(StandardRole::Redo), separator(), standard(StandardRole::Cut),
                standard(StandardRole::Copy), standard(StandardRole::Paste),
                custom("paste_and_match_style", "Paste and Match Style", "CmdOrCtrl+Shift+Option+V"),
                standard(StandardRole::SelectAll), separator()}};
  if (enable_find) {
    edit.entries.push_back(custom("find", "Find", "CmdOrCtrl+F"));
    edit.entries.push_back(custom("find_next", "Find Next", "CmdOrCtrl+G"));
    edit.entries.push_back(custom("find_previous", "Find Previous", "CmdOrCtrl+Shift+G"));
    edit.entries.push_back(separator());
  }
  edit.entries.push_back(custom("copy_url", "Copy URL", "CmdOrCtrl+L"));
  bar.push_back(std::move(edit));

  // "CmdOrCtrl+=" converts to "<Control>equal" and "CmdOrCtrl+0" to "<Control>0". The
  // developer-tools item is created disabled, and its action row is Nothing.
  bar.push_back({"View",
                 {custom("reload", "Reload", "CmdOrCtrl+R"), separator(), custom("zoom_in", "Zoom In", "CmdOrCtrl+="),
                  custom("zoom_out", "Zoom Out", "CmdOrCtrl+-"), custom("zoom_reset", "Actual Size", "CmdOrCtrl+0"),
                  separator(), standard(StandardRole::ToggleFullScreen), separator(),
                  custom("toggle_devtools", "Toggle Developer Tools", "CmdOrCtrl+Option+I", false)}});

  // "CmdOrCtrl+[" converts to "<Control>bracketleft".
  bar.push_back({"Navigation",
                 {custom("go_back", "Back", "CmdOrCtrl+["), custom("go_forward", "Forward", "CmdOrCtrl+]"),
                  custom("go_home", "Go Home", "CmdOrCtrl+Shift+H")}});

  // No window-list menu on Linux: the Window submenu holds only its own entries.
  bar.push_back({"Window",
                 {standard(StandardRole::Minimize), standard(StandardRole::Maximize), separator(),
                  custom("always_on_top", "Toggle Always on Top"), separator(), standard(StandardRole::CloseWindow)}});

  // The label is built at run time from help_label. The id's row in menu_actions opens the home
  // page.
  bar.push_back({"Help", {custom("vesk_github_link", help_label())}});
  return bar;
}

// Each part's "+" search starts one character in, so a "+" that begins a part stays in it.
// "CmdOrCtrl++" splits into "CmdOrCtrl" and "+", giving "<Control>plus", while "Ctrl+" leaves
// nothing after the "+" and fails with "no key". Every error message quotes the whole notation.
Result<std::string> gtk_accelerator(std::string_view notation) {
  const auto invalid = [notation](std::string_view why) {
    return Result<std::string>::error("Invalid accelerator '" + std::string(notation) + "': " + std::string(why));
  };
  if (notation.empty()) return invalid("empty");
  std::vector<std::string_view> parts;
  std::string_view rest = notation;
  for (;;) {
    // A "+" right after a separator is the key itself ("CmdOrCtrl++").
    const auto at = rest.find('+', 1);
    if (at == std::string_view::npos) {
      parts.push_back(rest);
      break;
    }
    parts.push_back(rest.substr(0, at));
    rest = rest.substr(at + 1);
    if (rest.empty()) return invalid("no key");
  }
  std::string modifiers;
  // Every part but the last must be a modifier word. "Shift+Shift+A" fails as repeated, and so
  // does "CmdOrCtrl+Ctrl+A", because both words map to <Control>.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view gtk;
    for (const auto& [word, name] : kModifiers)
      if (parts[i] == word) gtk = name;
    if (gtk.empty()) return invalid("unknown modifier '" + std::string(parts[i]) + "'");
    if (modifiers.find(gtk) != std::string::npos) return invalid("repeated modifier");
    modifiers += gtk;
  }
  // The last part is the key. "CmdOrCtrl+Shift+G" ends as "<Control><Shift>g", with the modifiers
  // in the order written.
  const auto key = gtk_key(parts.back());
  if (!key) return invalid("unknown key '" + std::string(parts.back()) + "'");
  return modifiers + *key;
}

const std::vector<MenuAction>& menu_actions() {
  using K = MenuAction::Kind;
  // The function-local static is built once, on the first call, and returned by reference. Its
  // string_views point at literals, so they never dangle.
  static const std::vector<MenuAction> table = {
      {"new_window", K::NewWindow, ""},
      {"vesk_github_link", K::OpenHomePage, ""},
      {"reload", K::Script, "window.location.reload()"},
      {"toggle_devtools", K::Nothing, ""},
      {"zoom_in", K::Script, "zoomIn()"},
      {"zoom_out", K::Script, "zoomOut()"},
      {"zoom_reset", K::Script, "setZoom('100%')"},
      {"go_back", K::Script, "window.history.back()"},
      {"go_forward", K::Script, "window.history.forward()"},
      {"go_home", K::Script, "window.location.href = window.veskConfig.url"},
      {"copy_url", K::Script, "navigator.clipboard.writeText(window.location.href)"},
      {"paste_and_match_style", K::PasteScript, "triggerPasteAsPlainText()"},
      {"find", K::Script, "window.veskFind?.open()"},
      {"find_next", K::Script, "window.veskFind?.next()"},
      {"find_previous", K::Script, "window.veskFind?.previous()"},
      {"clear_cache_restart", K::ClearCacheRestart, ""},
      {"always_on_top", K::ToggleAlwaysOnTop, ""},
  };
  return table;
}

// Linear scan in table order that returns a copy of the first row with that id. Standard items
// have no rows here.
std::optional<MenuAction> find_menu_action(std::string_view id) {
  for (const MenuAction& action : menu_actions())
    if (action.id == id) return action;
  return std::nullopt;
}

}  // namespace vesk
