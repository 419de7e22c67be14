// Whole-build checks of a vesk.json / shell.json pair, as the generator runs them.

#include "core/config_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

// Runs check_config_texts, the whole-build check, over a vesk.json and shell.json pair given as
// text, and checks the first line of any error it returns. good_vesk and good_shell build a pair
// that passes; they are rebuilt for each case, so one case's change never reaches the next. The
// table test changes or removes one member per case and expects either success or an error
// starting with a given text. Errors from reading either document carry a file-name prefix. Errors
// from later checks start with the path of the offending member instead.
nlohmann::json good_vesk() {
  return nlohmann::json::parse(R"json({
    "windows": [{"url": "https://mail.example.com/", "url_type": "web", "hide_title_bar": false,
      "fullscreen": false, "maximize": false, "width": 1200, "height": 800, "resizable": true,
      "always_on_top": false, "dark_mode": false, "activation_shortcut": "", "disabled_web_shortcuts": false,
      "hide_on_close": true, "incognito": false, "enable_wasm": false, "enable_drag_drop": false,
      "start_to_tray": false}],
    "user_agent": {"macos": "m", "linux": "l", "windows": "w"},
    "system_tray": {"macos": false, "linux": false, "windows": false},
    "system_tray_path": "", "proxy_url": "", "inject": []})json");
}

nlohmann::json good_shell() {
  return nlohmann::json::parse(R"json({"productName": "Example Mail", "identifier": "com.vesk.example-mail",
    "version": "1.0.0", "mainBinaryName": "vesk-example-mail", "app": {"withGlobalApi": true}})json");
}

// One row of the table. `value` replaces the member at `pointer`, except that a null value under
// "/shell" removes the key instead.
struct Case {
  const char* what;
  const char* pointer;  // JSON pointer of the changed member, in vesk.json or (with "/shell") shell.json
  nlohmann::json value;
  const char* error;  // expected start of the error text; nullptr when the pair is fine
};

TEST(ConfigCheck, TableOfPairs) {
  const std::vector<Case> cases = {
      {"the generator's output", "/windows/0/zoom", 100, nullptr},
      {"reader error comes first, named", "/windows/0/zoom", -5, "vesk.json: "},
      {"missing key of the shell document", "/shell/productName", nullptr, "shell.json: "},
      {"url type", "/windows/0/url_type", "Web", "windows[0].url_type"},
      {"web url without scheme", "/windows/0/url", "mail.example.com", "windows[0].url"},
      {"min width above width", "/windows/0/min_width", 1300, "windows[0].min_width"},
      {"zero height", "/windows/0/height", 0, "windows[0].width/height"},
      {"zoom 0", "/windows/0/zoom", 0, "windows[0].zoom"},
      {"bad application id", "/shell/identifier", "com.vesk.2048", "identifier"},
      {"binary name with a slash", "/shell/mainBinaryName", "../vesk", "mainBinaryName"},
      {"binary name starting like an option", "/shell/mainBinaryName", "-rf", "mainBinaryName"},
      {"product name of two lines", "/shell/productName", "A\nB", "productName"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json vesk = good_vesk();
    nlohmann::json shell = good_shell();
    std::string pointer = c.pointer;
    // Pointers starting with "/shell/" target the shell document. Erasing the first six characters
    // turns "/shell/productName" into "/productName", a pointer into that document.
    nlohmann::json& doc = pointer.rfind("/shell/", 0) == 0 ? shell : vesk;
    if (&doc == &shell) pointer.erase(0, 6);
    // Removal goes by top-level key name, so substr(1) drops the leading slash. A null for a
    // vesk.json pointer is written as a JSON null rather than removing anything.
    if (c.value.is_null() && &doc == &shell)
      doc.erase(pointer.substr(1));
    else
      doc[nlohmann::json::json_pointer(pointer)] = c.value;
    const Status status = check_config_texts(vesk.dump(), shell.dump());
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok()) << status.error();
    } else {
      ASSERT_FALSE(status.ok());
      // rfind with position 0 only matches at the start, so this is a prefix test. For example,
      // "windows[0].zoom" must open the error text.
      EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << status.error();
    }
  }
}

// A window that starts hidden in the tray, with no tray to bring it back from.
TEST(ConfigCheck, StartToTrayNeedsTheTray) {
  nlohmann::json vesk = good_vesk();
  vesk["windows"][0]["start_to_tray"] = true;
  const Status status = check_config_texts(vesk.dump(), good_shell().dump());
  ASSERT_FALSE(status.ok());
  // The message names the linux tray entry, and setting only that entry to true is enough for the
  // pair to pass.
  EXPECT_EQ(status.error(), "windows[0].start_to_tray: needs system_tray.linux to be true");
  vesk["system_tray"]["linux"] = true;
  EXPECT_TRUE(check_config_texts(vesk.dump(), good_shell().dump()).ok());
}

TEST(ConfigCheck, EmptyWindowList) {
  nlohmann::json vesk = good_vesk();
  // read_vesk_config accepts an empty list (see config_test), so this is rejected only by the
  // whole-build check, with its fixed message.
  vesk["windows"] = nlohmann::json::array();
  const Status status = check_config_texts(vesk.dump(), good_shell().dump());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), kNoWindowsError);
}

}  // namespace
}  // namespace vesk
