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
  EXPECT_EQ(own, (std::set<std::string>{"download_file", "send_notification", "increment_dock_badge",
                                        "set_dock_badge", "set_dock_badge_label", "clear_dock_badge",
                                        "update_theme_mode", "clear_cache_and_restart"}));
  EXPECT_EQ(page_commands().size(), 8u + 35u);
}

TEST(PageCommandTable, NamesMatchExactly) {
  for (const char* name : {"Download_File", "download_file ", "download-file", "", "window:Close", "window:",
                           "notification:", "window_state:save", "opener:open_url", "window:hide"})
    EXPECT_EQ(find_page_command(name), nullptr) << '"' << name << '"';
  EXPECT_EQ(find_page_command(std::string_view("download_file\0", 14)), nullptr);
}

TEST(PageCommandTable, EveryNameThePageScriptsCallHasARow) {
  const std::regex call(R"(invoke\(\s*"([^"]+)\")");
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VESK_PAGE_SCRIPTS_DIR)) {
    if (entry.path().extension() != ".js") continue;
    const std::string file = entry.path().filename().string();
    std::ifstream in(entry.path());
    ASSERT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
      ++found;
      EXPECT_NE(find_page_command((*it)[1].str()), nullptr) << file << ": " << (*it)[1];
    }
  }
  EXPECT_GT(found, 0) << "no calls found: the pattern no longer matches the scripts";
}

}  // namespace
}  // namespace vesk
