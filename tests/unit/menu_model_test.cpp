// The menu model: the submenus and entries for each combination of multi_window and
// enable_find, the accelerator notation, and the table of menu actions.

#include "core/menu_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

// One line per entry: "---" for a separator, "[action|label|accel]" for a standard item (the
// label only when it is overridden), "id|label|accel" plus " (disabled)" for a custom item.
std::vector<std::string> describe(const Submenu& submenu) {
  // Builds one comparable line per entry, so that a whole submenu can be checked with a single
  // vector comparison.
  std::vector<std::string> lines;
  for (const MenuEntry& e : submenu.entries) {
    switch (e.kind) {
      case MenuEntry::Kind::Separator:
        lines.push_back("---");
        break;
      case MenuEntry::Kind::Standard:
        // A standard item shows its action name from standard_item(e.role), plus "|label" only
        // when label_override is non-empty. No accelerator is printed, so standard lines never
        // show one.
        lines.push_back("[" + std::string(standard_item(e.role).action) +
                        (e.label_override.empty() ? "" : "|" + e.label_override) + "]");
        break;
      case MenuEntry::Kind::Custom:
        // The accelerator is appended even when empty, which leaves a trailing bar, as in
        // "always_on_top|Toggle Always on Top|".
        lines.push_back(e.id + "|" + e.label + "|" + e.accelerator + (e.enabled ? "" : " (disabled)"));
        break;
    }
  }
  return lines;
}

// Returns the first submenu with exactly this title.
const Submenu& find(const std::vector<Submenu>& bar, const std::string& title) {
  for (const Submenu& s : bar)
    if (s.title == title) return s;
  // A missing title is recorded as a non-fatal failure, and an empty submenu is returned so the
  // caller's comparison also fails. The object is static so that the returned reference outlives
  // this call.
  ADD_FAILURE() << "no submenu " << title;
  static const Submenu none;
  return none;
}

using Lines = std::vector<std::string>;

TEST(MenuModel, SubmenusAndEntriesWithoutOptions) {
  // The arguments are multi_window then enable_find. Both off is the baseline the variant test
  // compares against.
  const auto bar = menu_model(false, false);
  std::vector<std::string> titles;
  for (const Submenu& s : bar) titles.push_back(s.title);
  // The order of the bar is checked as well as its contents.
  EXPECT_EQ(titles, (Lines{"Vesk", "File", "Edit", "View", "Navigation", "Window", "Help"}));

  // The about item keeps its standard action but shows the label "Vesk" through its override.
  EXPECT_EQ(describe(find(bar, "Vesk")), (Lines{"[about|Vesk]", "---", "[quit]"}));
  EXPECT_EQ(describe(find(bar, "View")),
            (Lines{"reload|Reload|CmdOrCtrl+R", "---", "zoom_in|Zoom In|CmdOrCtrl+=", "zoom_out|Zoom Out|CmdOrCtrl+-",
                   "zoom_reset|Actual Size|CmdOrCtrl+0", "---", "[toggle-fullscreen]", "---",
                   "toggle_devtools|Toggle Developer Tools|CmdOrCtrl+Option+I (disabled)"}));
  EXPECT_EQ(describe(find(bar, "Navigation")),
            (Lines{"go_back|Back|CmdOrCtrl+[", "go_forward|Forward|CmdOrCtrl+]", "go_home|Go Home|CmdOrCtrl+Shift+H"}));
  EXPECT_EQ(describe(find(bar, "Window")), (Lines{"[minimize]", "[maximize]", "---",
                                                  "always_on_top|Toggle Always on Top|", "---", "[close-window]"}));
  EXPECT_EQ(describe(find(bar, "Help")), (Lines{"vesk_github_link|Built with Vesk V3.11.9|"}));
}

// File and Edit are the two submenus that change with the configuration.
struct Variant {
  // One parameter set: the two configuration flags and the lines expected for File and Edit under
  // them.
  bool multi_window;
  bool enable_find;
  Lines file;
  Lines edit;
};

// With multi_window, File gains a New Window item and a separator in front of close-window; the
// rest is shared.
const Lines kFileSingle = {"[close-window]", "---", "clear_cache_restart|Clear Cache & Restart|CmdOrCtrl+Shift+Backspace",
                           "reset_site_permissions|Reset Site Permissions|"};
const Lines kFileMulti = {"new_window|New Window|CmdOrCtrl+N", "---", "[close-window]", "---",
                          "clear_cache_restart|Clear Cache & Restart|CmdOrCtrl+Shift+Backspace",
                          "reset_site_permissions|Reset Site Permissions|"};
const Lines kEditPlain = {"[undo]", "[redo]", "---", "[cut]", "[copy]", "[paste]",
                          "paste_and_match_style|Paste and Match Style|CmdOrCtrl+Shift+Option+V", "[select-all]", "---",
                          "copy_url|Copy URL|CmdOrCtrl+L"};
// With enable_find, Edit gains three find items and a separator between select-all's group and
// Copy URL.
const Lines kEditFind = {"[undo]", "[redo]", "---", "[cut]", "[copy]", "[paste]",
                         "paste_and_match_style|Paste and Match Style|CmdOrCtrl+Shift+Option+V", "[select-all]", "---",
                         "find|Find|CmdOrCtrl+F", "find_next|Find Next|CmdOrCtrl+G",
                         "find_previous|Find Previous|CmdOrCtrl+Shift+G", "---", "copy_url|Copy URL|CmdOrCtrl+L"};

class MenuVariants : public testing::TestWithParam<Variant> {};

TEST_P(MenuVariants, FileAndEditFollowTheConfiguration) {
  const Variant& v = GetParam();
  const auto bar = menu_model(v.multi_window, v.enable_find);
  EXPECT_EQ(describe(find(bar, "File")), v.file);
  EXPECT_EQ(describe(find(bar, "Edit")), v.edit);
  // The other submenus do not depend on the configuration.
  const auto plain = menu_model(false, false);
  for (const char* title : {"Vesk", "View", "Navigation", "Window", "Help"})
    EXPECT_EQ(describe(find(bar, title)), describe(find(plain, title))) << title;
}

INSTANTIATE_TEST_SUITE_P(All, MenuVariants,
                         testing::Values(Variant{false, false, kFileSingle, kEditPlain},
                                         Variant{false, true, kFileSingle, kEditFind},
                                         Variant{true, false, kFileMulti, kEditPlain},
                                         Variant{true, true, kFileMulti, kEditFind}),
                         [](const testing::TestParamInfo<Variant>& info) {
                           // Gives each instance a readable name such as "MultiNoFind", made only
                           // of letters, as test names require.
                           return std::string(info.param.multi_window ? "Multi" : "Single") +
                                  (info.param.enable_find ? "Find" : "NoFind");
                         });

// Every non-empty accelerator, in all four flag combinations, must convert, so the menu never
// holds a notation the converter rejects.
TEST(MenuModel, EveryAcceleratorOfTheModelHasAGtkForm) {
  for (bool multi : {false, true})
    for (bool find_on : {false, true})
      for (const Submenu& s : menu_model(multi, find_on))
        for (const MenuEntry& e : s.entries)
          if (!e.accelerator.empty()) {
            EXPECT_TRUE(gtk_accelerator(e.accelerator).ok()) << e.accelerator;
          }
}

TEST(MenuModel, EveryCustomItemHasAnAction) {
  // Except reset_site_permissions, whose action belongs to the permission prompts.
  for (bool multi : {false, true})
    for (bool find_on : {false, true})
      for (const Submenu& s : menu_model(multi, find_on))
        for (const MenuEntry& e : s.entries)
          if (e.kind == MenuEntry::Kind::Custom && e.id != "reset_site_permissions") {
            // find_menu_action is used as a truth value here: any custom id without a row in the
            // action table fails.
            EXPECT_TRUE(find_menu_action(e.id)) << e.id;
          }
}

// Modifiers come out in the order Control, Shift, Alt, and "Option" becomes Alt. A single letter
// key is lowercased, and punctuation keys get names. In "CmdOrCtrl++", the last "+" is the key,
// giving "<Control>plus".
TEST(Accelerators, MenuNotationToGtk) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"CmdOrCtrl+N", "<Control>n"},
      {"CmdOrCtrl+Shift+Backspace", "<Control><Shift>BackSpace"},
      {"CmdOrCtrl+Shift+Option+V", "<Control><Shift><Alt>v"},
      {"CmdOrCtrl+=", "<Control>equal"},
      {"CmdOrCtrl+-", "<Control>minus"},
      {"CmdOrCtrl+0", "<Control>0"},
      {"CmdOrCtrl+[", "<Control>bracketleft"},
      {"CmdOrCtrl+]", "<Control>bracketright"},
      {"CmdOrCtrl+Option+I", "<Control><Alt>i"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"Ctrl+Alt+F11", "<Control><Alt>F11"},
      {"F5", "F5"},
  };
  for (const auto& [notation, gtk] : cases) {
    auto result = gtk_accelerator(notation);
    ASSERT_TRUE(result.ok()) << notation << ": " << result.error();
    EXPECT_EQ(*result, gtk) << notation;
  }
}

// The notations here are each rejected for a different reason. Modifier names are case-sensitive,
// a modifier may not repeat, and a key must be one character or F1 to F24. A non-ASCII key is
// refused as well.
TEST(Accelerators, MalformedNotationIsAnError) {
  for (const char* notation :
       {"", "CmdOrCtrl+", "CmdOrCtrl+Shift", "Hyper+N", "cmdorctrl+N", "Shift+Shift+N", "CmdOrCtrl+NN", "CmdOrCtrl+F0",
        "CmdOrCtrl+F25", "CmdOrCtrl+é"}) {
    auto result = gtk_accelerator(notation);
    EXPECT_FALSE(result.ok()) << notation << " gave " << (result.ok() ? *result : "");
  }
  // The error text names both the whole notation and the unknown modifier.
  EXPECT_EQ(gtk_accelerator("Hyper+N").error(), "Invalid accelerator 'Hyper+N': unknown modifier 'Hyper'");
}

// The table has seventeen rows, and its order is part of the contract. Rows of kinds other than
// Script and PasteScript carry an empty script.
TEST(MenuActions, SeventeenIdsInDispatchOrderWithFixedSnippets) {
  using K = MenuAction::Kind;
  struct Row {
    const char* id;
    K kind;
    const char* script;
  };
  const std::vector<Row> expected = {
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
  const auto& table = menu_actions();
  // Asserting the size first keeps the indexed comparisons below within both vectors.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table[i].id, expected[i].id);
    EXPECT_EQ(table[i].kind, expected[i].kind) << expected[i].id;
    // Each row reports its id on failure, so a mismatch shows which action changed.
    EXPECT_EQ(table[i].script, expected[i].script) << expected[i].id;
  }
}

TEST(MenuActions, LookupIsExactAndCaseSensitive) {
  // The -> shows the lookup returns something dereferenceable on a hit, such as a pointer or an
  // optional.
  EXPECT_EQ(find_menu_action("zoom_in")->script, "zoomIn()");
  // Lookup is exact: a different case, a trailing space or a hyphen misses. Standard items such as
  // quit are not in the action table, and neither is reset_site_permissions.
  for (const char* id : {"", "Reload", "reload ", "zoom-in", "quit", "hide_app", "reset_site_permissions"})
    EXPECT_FALSE(find_menu_action(id)) << id;
}

}  // namespace
}  // namespace vesk
