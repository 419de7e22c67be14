// Every key name of the shortcut vocabulary comes out as a name in GDK's keysym table, the
// table the key grabber and the desktop portal look the name up in.

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/portal_trigger.h"
#include "core/shortcut.h"

namespace vesk {
namespace {

// The named keys as the parser's table lists them (read from its source, so that a row added
// later is checked too), and the families the parser handles before the table.
std::vector<std::string> vocabulary() {
  std::ifstream in(VESK_SHORTCUT_SOURCE);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const auto start = source.find("kNamedKeys[] = {");
  const auto end = source.find("};", start);
  std::vector<std::string> names;
  if (start == std::string::npos || end == std::string::npos) return names;
  const std::string table = source.substr(start, end - start);
  const std::regex row(R"re(\{"((?:[^"\\]|\\.)+)",)re");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1].str();
    if (name == "\\\\") name = "\\";
    names.push_back(name);
  }
  for (char c = 'A'; c <= 'Z'; ++c) {
    names.push_back(std::string(1, c));
    names.push_back(std::string("Key") + c);
  }
  for (char c = '0'; c <= '9'; ++c) {
    names.push_back(std::string(1, c));
    names.push_back(std::string("Digit") + c);
    names.push_back(std::string("Numpad") + c);
  }
  for (int n = 1; n <= 24; ++n) names.push_back("F" + std::to_string(n));
  return names;
}

TEST(KeysymNames, EveryKeyOfTheVocabularyIsInGdksTable) {
  const std::vector<std::string> names = vocabulary();
  ASSERT_GT(names.size(), 150u) << "the parser's table of named keys was not found in " << VESK_SHORTCUT_SOURCE;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto shortcut = parse_shortcut("Ctrl+" + name);
    ASSERT_TRUE(shortcut) << shortcut.error();
    EXPECT_NE(gdk_keyval_from_name(shortcut->key.c_str()), static_cast<guint>(GDK_KEY_VoidSymbol)) << shortcut->key;
    const std::string trigger = portal_trigger(*shortcut);
    ASSERT_TRUE(trigger.starts_with("CTRL+")) << trigger;
    EXPECT_NE(gdk_keyval_from_name(trigger.substr(5).c_str()), static_cast<guint>(GDK_KEY_VoidSymbol)) << trigger;
  }
}

}  // namespace
}  // namespace vesk
