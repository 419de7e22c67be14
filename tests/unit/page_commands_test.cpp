// The page command table: exact names, who may call each, and that every name the page
// scripts call has a row.

#include "app/page_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

TEST(PageCommandTable, OwnCommandsForEveryPageBuiltinsForTheMainWindow) {
  std::set<std::string> own;
  for (const PageCommand& row : page_commands()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(find_page_command(row.name), &row);
    const bool builtin = row.name.find(':') != std::string_view::npos;
    // Clearing the browsing data logs the user out of the site: the site's own pages alone.
    const Access expected = row.name == "shell:open"                ? Access::SecurePage
                            : builtin                                 ? Access::MainWindow
                            : row.name == "clear_cache_and_restart" ? Access::OwnSite
                                                                      : Access::AnyPage;
    EXPECT_EQ(row.access, expected);
    if (!builtin) own.insert(std::string(row.name));
  }
  EXPECT_EQ(own, (std::set<std::string>{"download_file", "send_notification", "close_notification",
                                        "increment_dock_badge", "set_dock_badge", "set_dock_badge_label",
                                        "clear_dock_badge", "update_theme_mode", "clear_cache_and_restart",
                                        "set_zoom"}));
  EXPECT_EQ(page_commands().size(), 10u + 36u);
}

TEST(PageCommandTable, NamesMatchExactly) {
  for (const char* name : {"Download_File", "download_file ", "download-file", "", "window:Close", "window:",
                           "notification:", "window_state:save", "opener:open_url", "window:hide"})
    EXPECT_EQ(find_page_command(name), nullptr) << '"' << name << '"';
  EXPECT_EQ(find_page_command(std::string_view("download_file\0", 14)), nullptr);
}

// Every command name the page scripts hand to the bridge: the literal first argument of each
// invoke(...) call, and of each call of a helper that passes its own first parameter on to
// invoke (such as the badge commands' helper).
TEST(PageCommandTable, EveryNameThePageScriptsCallHasARow) {
  const std::regex helper(R"(function\s+(\w+)\s*\(\s*(\w+)[^)]*\)\s*\{[^}]*?\binvoke\(\s*\2\s*[,)])");
  std::set<std::string> callers{"invoke"}, helpers_called;
  std::vector<std::pair<std::string, std::string>> sources;
  for (const auto& entry : std::filesystem::directory_iterator(VESK_PAGE_SCRIPTS_DIR)) {
    if (entry.path().extension() != ".js") continue;
    std::ifstream in(entry.path());
    ASSERT_TRUE(in) << entry.path();
    std::stringstream text;
    text << in.rdbuf();
    sources.emplace_back(entry.path().filename().string(), text.str());
    const std::string& source = sources.back().second;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), helper); it != std::sregex_iterator(); ++it)
      callers.insert((*it)[1].str());
  }
  int found = 0;
  for (const auto& [file, source] : sources) {
    for (const std::string& caller : callers) {
      // A call with a string literal (either quote) as its first argument; a definition
      // ("function name(") has no literal there.
      const std::regex call("\\b" + caller + R"(\(\s*(["'])([^"']*)\1)");
      for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
        ++found;
        if (caller != "invoke") helpers_called.insert(caller);
        EXPECT_NE(find_page_command((*it)[2].str()), nullptr) << file << ": " << caller << "(" << (*it)[2] << ")";
      }
    }
  }
  EXPECT_GT(found, 0) << "no calls found: the pattern no longer matches the scripts";
  // The badge commands go through a helper: the scan must see its calls.
  EXPECT_FALSE(helpers_called.empty()) << "no helper that passes a command on to invoke was found";
}

}  // namespace
}  // namespace vesk
