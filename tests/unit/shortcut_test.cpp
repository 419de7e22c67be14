// Reading the activation shortcut's text, and the interval between accepted triggers.

#include "core/shortcut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

struct Case {
  const char* text;
  const char* accelerator;  // nullptr: a parse error that contains `error`
  const char* error = "";
};

TEST(ParseShortcut, VocabularyTable) {
  const std::vector<Case> cases = {
      {"CmdOrCtrl+Shift+H", "<Shift><Control>h"},
      {"commandorcontrol+k", "<Control>k"},
      {"CommandOrCtrl+K", "<Control>k"},
      {"CMDORCONTROL+k", "<Control>k"},
      {" ctrl + alt + K ", "<Control><Alt>k"},
      {"Control+Option+Space", "<Control><Alt>space"},
      {"Super+Enter", "<Super>Return"},
      {"cmd+command+SUPER+1", "<Super>1"},  // repeated modifiers are one
      {"Alt+F1", "<Alt>F1"},
      {"Alt+f24", "<Alt>F24"},
      {"Shift+ArrowUp", "<Shift>Up"},
      {"Ctrl+PageDown", "<Control>Page_Down"},
      {"Ctrl+Numpad5", "<Control>KP_5"},
      {"Ctrl+NumpadAdd", "<Control>KP_Add"},
      {"Ctrl+=", "<Control>equal"},
      {"Ctrl+-", "<Control>minus"},
      {"Ctrl+[", "<Control>bracketleft"},
      {"Ctrl+KeyQ", "<Control>q"},
      {"Ctrl+Digit7", "<Control>7"},
      {"Ctrl+Esc", "<Control>Escape"},
      {"Ctrl+Backspace", "<Control>BackSpace"},
      {"F5", "F5"},  // no modifier is allowed
      {"", nullptr, "empty part"},
      {"Ctrl+", nullptr, "empty part"},
      {"Ctrl++K", nullptr, "empty part"},
      {"Ctrl+Shift", nullptr, "no key"},
      {"Ctrl+K+L", nullptr, "more than one key: 'K' and 'L'"},
      {"Ctrl+Hyper+K", nullptr, "unknown key 'Hyper'"},
      {"Ctrl+Foo", nullptr, "unknown key 'Foo'"},
      {"Ctrl+F0", nullptr, "unknown key"},
      {"Ctrl+F25", nullptr, "unknown key"},
      {"Ctrl+F01", nullptr, "unknown key"},
      {"Ctrl+KeyKK", nullptr, "unknown key"},
      {"Ctrl+é", nullptr, "unknown key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_shortcut(c.text);
    if (c.accelerator != nullptr) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->accelerator, c.accelerator);
    } else {
      ASSERT_FALSE(parsed) << parsed->accelerator;
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
  }
}

TEST(ParseShortcut, SpellingsOfOneShortcutAreEqual) {
  auto a = parse_shortcut("CmdOrCtrl+Shift+H");
  auto b = parse_shortcut("shift + CONTROL + h");
  auto c = parse_shortcut("Shift+Alt+H");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(a->modifiers, kModShift | kModControl);
  EXPECT_EQ(a->key, "h");
}

using Clock = ShortcutGate::Clock;
using std::chrono::milliseconds;

TEST(ShortcutGate, OneTriggerPerIntervalCountedFromRegistration) {
  const Clock::time_point t0{};  // registration
  ShortcutGate gate(t0);
  int runs = 0;
  const auto run = [&runs] { ++runs; };
  // (time since registration, accepted)
  const std::vector<std::pair<int, bool>> steps = {
      {0, false},                    // at registration
      {299, false},                  // still inside the first interval
      {300, true},                   // exactly the interval: accepted
      {450, false},                  // the release 150 ms after the press
      {599, false},  {600, true},    // the interval restarts with each accepted trigger
      {1200, true},  {1100, false},  // a clock that reads earlier counts as no time passed
      {1499, false}, {1500, true},
  };
  int expected_runs = 0;
  for (const auto& [ms, accepted] : steps) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(gate.trigger(t0 + milliseconds(ms), run), accepted);
    expected_runs += accepted ? 1 : 0;
    EXPECT_EQ(runs, expected_runs);
  }
}

}  // namespace
}  // namespace vesk
