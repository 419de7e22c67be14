// The activation shortcut in the desktop portal's notation, and the pieces of the portal's
// request and session paths.

#include "core/portal_trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

// parse_shortcut reads the configuration text and portal_trigger writes it out. Spaces are
// trimmed; modifier case is ignored; CmdOrCtrl becomes CTRL and Super, Command and Cmd become
// LOGO; a single letter is lowercased; named keys take their keysym spelling.
TEST(PortalTrigger, FromConfigurationText) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {" ctrl + ALT + k ", "CTRL+ALT+k"},
      {"CmdOrCtrl+Shift+H", "CTRL+SHIFT+h"},
      {"Shift+Super+Alt+Ctrl+F5", "CTRL+ALT+SHIFT+LOGO+F5"},  // one fixed order
      {"Command+Cmd+1", "LOGO+1"},                            // a repeated modifier once
      {"F12", "F12"},
      {"Ctrl+=", "CTRL+equal"},
      {"Alt+Space", "ALT+space"},
      {"Ctrl+PageDown", "CTRL+Page_Down"},
      {"Ctrl+NumpadAdd", "CTRL+KP_Add"},
      {"Ctrl+Numpad0", "CTRL+KP_0"},
      {"Ctrl+Backspace", "CTRL+BackSpace"},
      {"Ctrl+ArrowLeft", "CTRL+Left"},
  };
  for (const auto& [text, trigger] : cases) {
    SCOPED_TRACE(text);
    const auto shortcut = parse_shortcut(text);
    // Stops at the first text that fails to parse and prints the parser's error.
    ASSERT_TRUE(shortcut) << shortcut.error();
    EXPECT_EQ(portal_trigger(*shortcut), trigger);
  }
}

// The portal's notation takes keysym names, which hold only letters, digits and "_": every
// key of the configuration's vocabulary must come out as one, never as the typed character.
TEST(PortalTrigger, EveryKeyIsAKeysymName) {
  // Punctuation, named keys, keypad keys, the KeyZ and Digit9 code forms, a function key, a bare
  // letter and a bare digit, all after Ctrl.
  const std::vector<const char*> keys = {"`",
                                         "\\",
                                         "[",
                                         "]",
                                         ",",
                                         "=",
                                         "-",
                                         ".",
                                         "'",
                                         ";",
                                         "/",
                                         "Plus",
                                         "Backquote",
                                         "Quote",
                                         "Enter",
                                         "Tab",
                                         "Delete",
                                         "Insert",
                                         "Home",
                                         "End",
                                         "PageUp",
                                         "PrintScreen",
                                         "ScrollLock",
                                         "NumLock",
                                         "Pause",
                                         "CapsLock",
                                         "Escape",
                                         "ArrowUp",
                                         "NumpadDecimal",
                                         "NumpadDivide",
                                         "NumpadEnter",
                                         "NumpadEqual",
                                         "NumpadMultiply",
                                         "NumpadSubtract",
                                         "KeyZ",
                                         "Digit9",
                                         "F24",
                                         "A",
                                         "0"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    const auto shortcut = parse_shortcut(std::string("Ctrl+") + key);
    ASSERT_TRUE(shortcut) << shortcut.error();
    const std::string trigger = portal_trigger(*shortcut);
    // The modifier prefix is checked first so that the five characters of "CTRL+" can be cut off
    // below.
    ASSERT_TRUE(trigger.starts_with("CTRL+"));
    // What is left, the key alone, must be a valid object path element, which here means a keysym
    // name with no typed punctuation.
    EXPECT_TRUE(is_object_path_element(trigger.substr(5))) << trigger;
  }
}

TEST(PortalPaths, SenderElementAndTokens) {
  // The leading colon is dropped and each dot becomes an underscore, so a bus name can sit inside
  // an object path.
  EXPECT_EQ(sender_path_element(":1.42"), "1_42");
  EXPECT_EQ(sender_path_element(":1.0.3"), "1_0_3");
  EXPECT_TRUE(is_object_path_element("vesk_123_1"));
  // Empty text, a hyphen, a slash, a dot, a space and a non-ASCII letter are all rejected.
  for (const char* bad : {"", "a-b", "a/b", "a.b", "a b", "é"}) EXPECT_FALSE(is_object_path_element(bad)) << bad;
}

}  // namespace
}  // namespace vesk
