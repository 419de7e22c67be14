// Reading vesk.json and the shell configuration, and the page form of a window entry.

#include "core/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

// Whether `text` contains `part`, showing both when it does not.
::testing::AssertionResult Contains(const std::string& text, std::string_view part) {
  // Tests read_vesk_config and read_shell_config, which turn JSON text into WindowConfig and shell
  // records or an error text, and page_form, which writes one window entry back out as JSON. Most
  // cases start from the shipped documents, with one change made through ordered_json or by
  // editing the text directly. Text is edited directly where a JSON library would lose what is
  // being tested, such as repeated keys or a number's exact spelling. Exact error texts are
  // compared where the wording matters. Page forms are compared byte for byte against
  // kShippedPageForm, whose key order is also the order used by records written as arrays.
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" does not contain \"" << part << "\"";
}

// The configuration that ships with the app (config/vesk.json).
constexpr std::string_view kShippedConfig = R"json({
  "windows": [
    {
      "url": "https://www.wikipedia.org/",
      "url_type": "web",
      "hide_title_bar": true,
      "fullscreen": false,
      "width": 1200,
      "height": 800,
      "resizable": true,
      "always_on_top": false,
      "dark_mode": false,
      "activation_shortcut": "",
      "disabled_web_shortcuts": false,
      "hide_on_close": true,
      "incognito": false,
      "enable_wasm": false,
      "enable_drag_drop": false,
      "maximize": false,
      "start_to_tray": false,
      "force_internal_navigation": false,
      "internal_url_regex": "",
      "enable_find": false,
      "new_window": false,
      "zoom": 100,
      "min_width": 0,
      "min_height": 0,
      "ignore_certificate_errors": false
    }
  ],
  "user_agent": {
    "macos": "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/26.0 Safari/605.1.15",
    "linux": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 Safari/537.36",
    "windows": "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 Safari/537.36"
  },
  "system_tray": {
    "macos": false,
    "linux": true,
    "windows": true
  },
  "system_tray_path": "png/icon_512.png",
  "proxy_url": "",
  "multi_instance": false,
  "multi_window": false,
  "inject": ["custom.css"]
})json";

// The shell configuration that ships with the app (config/shell.json).
constexpr std::string_view kShippedShellConfig = R"json({
  "productName": "Norvane",
  "identifier": "com.vesk.v49587e",
  "version": "1.0.0",
  "mainBinaryName": "vesk-norvane",
  "app": {
    "withGlobalApi": true,
    "security": { "csp": null }
  },
  "build": {
    "assetsDir": "../assets"
  },
  "bundle": {
    "icon": ["../assets/icon.png"],
    "category": "Network",
    "desktopEntry": {
      "comment": "Norvane as a desktop app",
      "categories": ["Network", "WebBrowser"]
    }
  }
})json";

// The page form of the shipped window entry, byte for byte.
constexpr std::string_view kShippedPageForm =
    R"({"url":"https://www.wikipedia.org/","hide_title_bar":true,"fullscreen":false,"maximize":false,)"
    R"("width":1200.0,"height":800.0,"resizable":true,"url_type":"web","always_on_top":false,)"
    R"("dark_mode":false,"disabled_web_shortcuts":false,"activation_shortcut":"","hide_on_close":true,)"
    R"("incognito":false,"title":null,"enable_wasm":false,"enable_drag_drop":false,"new_window":false,)"
    R"("start_to_tray":false,"force_internal_navigation":false,"internal_url_regex":"","enable_find":false,)"
    R"("zoom":100,"min_width":0.0,"min_height":0.0,"ignore_certificate_errors":false})";

using Json = nlohmann::ordered_json;

// ordered_json keeps keys in the order they were written, so dumps of this document keep the
// shipped layout.
Json shipped() { return Json::parse(kShippedConfig); }

// The shipped document with one value replaced by raw JSON text, written exactly as
// given (so that 100.0, 1e2 or 4294967296 reach the reader in that spelling).
std::string with_raw_value(const nlohmann::json_pointer<std::string>& where, std::string_view raw) {
  constexpr std::string_view kMarker = "\"@@raw@@\"";
  Json doc = shipped();
  // The marker is a plain string with no characters that need escaping, so the dump holds it
  // quoted and unchanged, ready to be found.
  doc[where] = "@@raw@@";
  std::string text = doc.dump();
  // Only the first occurrence is replaced. With a width of "1e3", the dump's "width":"@@raw@@"
  // becomes "width":1e3.
  text.replace(text.find(kMarker), kMarker.size(), raw);
  return text;
}

std::string window_with_raw_value(const std::string& key, std::string_view raw) {
  // operator[] on a pointer creates missing members, so keys the shipped entry lacks, such as
  // title, can be set this way too.
  return with_raw_value(nlohmann::json_pointer<std::string>("/windows/0/" + key), raw);
}

// ---------------------------------------------------------------------------
// The shipped documents

TEST(ConfigShipped, ReadsEveryValue) {
  auto config = read_vesk_config(kShippedConfig);
  ASSERT_TRUE(config.ok()) << config.error();

  ASSERT_EQ(config->windows.size(), 1u);
  // first_window gives a pointer, which is null when the window list is empty (see
  // EmptyWindowList).
  const WindowConfig* window = config->first_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->url, "https://www.wikipedia.org/");
  EXPECT_EQ(window->url_type, "web");
  EXPECT_TRUE(window->hide_title_bar);
  EXPECT_TRUE(window->resizable);
  EXPECT_TRUE(window->hide_on_close);
  EXPECT_FALSE(window->fullscreen);
  EXPECT_FALSE(window->maximize);
  EXPECT_DOUBLE_EQ(window->width, 1200.0);
  EXPECT_DOUBLE_EQ(window->height, 800.0);
  EXPECT_EQ(window->activation_shortcut, "");
  // The shipped entry has no title key, so the optional stays empty.
  EXPECT_FALSE(window->title.has_value());
  EXPECT_EQ(window->zoom, 100u);

  EXPECT_EQ(config->user_agent.macos,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/26.0 Safari/605.1.15");
  // current() is expected to return the linux entry here, as in the array-form test below.
  EXPECT_EQ(config->user_agent.current(),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 "
            "Safari/537.36");
  EXPECT_EQ(config->user_agent.windows,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/147.0.0.0 Safari/537.36");
  EXPECT_FALSE(config->system_tray.macos);
  EXPECT_TRUE(config->system_tray.linux_);
  EXPECT_TRUE(config->system_tray.windows);
  EXPECT_EQ(config->system_tray_path, "png/icon_512.png");
  EXPECT_EQ(config->proxy_url, "");
  EXPECT_FALSE(config->multi_instance);
  EXPECT_FALSE(config->multi_window);
}

TEST(ConfigShipped, PageFormOfTheWindowEntry) {
  auto config = read_vesk_config(kShippedConfig);
  ASSERT_TRUE(config.ok()) << config.error();
  // The comparison is byte for byte. It covers key order, ".0" on sizes, a null title and an
  // integer zoom.
  EXPECT_EQ(page_form(*config->first_window()), kShippedPageForm);
}

TEST(ShellConfigShipped, ReadsIdentityAndGlobalApiSwitch) {
  auto shell = read_shell_config(kShippedShellConfig);
  ASSERT_TRUE(shell.ok()) << shell.error();
  EXPECT_EQ(shell->product_name, "Norvane");
  EXPECT_EQ(shell->identifier, "com.vesk.v49587e");
  EXPECT_EQ(shell->version, "1.0.0");
  EXPECT_EQ(shell->main_binary_name, "vesk-norvane");
  EXPECT_TRUE(shell->with_global_api);
}

// ---------------------------------------------------------------------------
// Required and optional keys

TEST(ConfigKeys, EachMissingRequiredKeyFailsNamingIt) {
  struct Case {
    // An empty pointer names the document root, so those rows remove top-level keys.
    const char* object;  // JSON pointer of the object that loses the key
    const char* key;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"/windows/0", "url", "missing field `url` in windows[0]"},
      {"/windows/0", "hide_title_bar", "missing field `hide_title_bar` in windows[0]"},
      {"/windows/0", "fullscreen", "missing field `fullscreen` in windows[0]"},
      {"/windows/0", "maximize", "missing field `maximize` in windows[0]"},
      {"/windows/0", "width", "missing field `width` in windows[0]"},
      {"/windows/0", "height", "missing field `height` in windows[0]"},
      {"/windows/0", "resizable", "missing field `resizable` in windows[0]"},
      {"/windows/0", "url_type", "missing field `url_type` in windows[0]"},
      {"/windows/0", "always_on_top", "missing field `always_on_top` in windows[0]"},
      {"/windows/0", "dark_mode", "missing field `dark_mode` in windows[0]"},
      {"/windows/0", "disabled_web_shortcuts", "missing field `disabled_web_shortcuts` in windows[0]"},
      {"/windows/0", "activation_shortcut", "missing field `activation_shortcut` in windows[0]"},
      {"/windows/0", "hide_on_close", "missing field `hide_on_close` in windows[0]"},
      {"/windows/0", "incognito", "missing field `incognito` in windows[0]"},
      {"/windows/0", "enable_wasm", "missing field `enable_wasm` in windows[0]"},
      {"/windows/0", "enable_drag_drop", "missing field `enable_drag_drop` in windows[0]"},
      {"/windows/0", "start_to_tray", "missing field `start_to_tray` in windows[0]"},
      {"", "windows", "missing field `windows`"},
      {"", "user_agent", "missing field `user_agent`"},
      {"", "system_tray", "missing field `system_tray`"},
      {"", "system_tray_path", "missing field `system_tray_path`"},
      {"", "proxy_url", "missing field `proxy_url`"},
      {"/user_agent", "macos", "missing field `macos` in user_agent"},
      {"/user_agent", "linux", "missing field `linux` in user_agent"},
      {"/user_agent", "windows", "missing field `windows` in user_agent"},
      {"/system_tray", "macos", "missing field `macos` in system_tray"},
      {"/system_tray", "linux", "missing field `linux` in system_tray"},
      {"/system_tray", "windows", "missing field `windows` in system_tray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + "/" + c.key);
    Json doc = shipped();
    // erase returns the number of removed members. Requiring 1 makes sure the key was really
    // present, so the error comes from its absence.
    ASSERT_EQ(doc[nlohmann::json_pointer<std::string>(c.object)].erase(c.key), 1u);
    auto config = read_vesk_config(doc.dump());
    ASSERT_FALSE(config.ok());
    // Errors name the key and its enclosing record. Top-level keys have no " in ..." part.
    EXPECT_EQ(config.error(), c.error);
  }
}

TEST(ConfigKeys, MissingOptionalKeysTakeTheirDefaults) {
  Json doc = shipped();
  // These are exactly the window keys absent from the required list above, so removing them must
  // still read.
  for (const char* key : {"new_window", "force_internal_navigation", "internal_url_regex", "enable_find", "zoom",
                          "min_width", "min_height", "ignore_certificate_errors"}) {
    doc["windows"][0].erase(key);
  }
  doc.erase("multi_instance");
  doc.erase("multi_window");

  auto config = read_vesk_config(doc.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  const WindowConfig& window = config->windows.at(0);
  EXPECT_FALSE(window.new_window);
  EXPECT_FALSE(window.force_internal_navigation);
  EXPECT_EQ(window.internal_url_regex, "");
  EXPECT_FALSE(window.enable_find);
  // zoom defaults to 100 and sizes default to 0. These match the values the shipped file writes
  // out explicitly.
  EXPECT_EQ(window.zoom, 100u);
  EXPECT_EQ(window.min_width, 0.0);
  EXPECT_EQ(window.min_height, 0.0);
  EXPECT_FALSE(window.ignore_certificate_errors);
  EXPECT_FALSE(window.title.has_value());
  EXPECT_FALSE(config->multi_instance);
  EXPECT_FALSE(config->multi_window);
}

TEST(ConfigKeys, OptionalKeysAreReadWhenGiven) {
  Json doc = shipped();
  Json& window = doc["windows"][0];
  // The C++ escapes leave single backslashes in the regex, and the test expects them back
  // unchanged.
  window["internal_url_regex"] = "^https://([a-z]+\\.)?wikipedia\\.org/";
  window["zoom"] = 150;
  window["min_width"] = 400.25;
  window["min_height"] = 300;
  window["title"] = "Norvane";
  doc["multi_instance"] = true;
  doc["multi_window"] = true;

  auto config = read_vesk_config(doc.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  const WindowConfig& read = config->windows.at(0);
  EXPECT_EQ(read.internal_url_regex, "^https://([a-z]+\\.)?wikipedia\\.org/");
  EXPECT_EQ(read.zoom, 150u);
  EXPECT_EQ(read.min_width, 400.25);
  EXPECT_EQ(read.min_height, 300.0);
  EXPECT_EQ(read.title, "Norvane");
  EXPECT_TRUE(config->multi_instance);
  EXPECT_TRUE(config->multi_window);
}

// Each boolean key lands in its own member: set one to true, all others false.
TEST(ConfigKeys, EachBooleanKeyFillsItsOwnMember) {
  struct Flag {
    const char* key;
    // A pointer to member lets a single loop reach each boolean field by table.
    bool WindowConfig::*member;
  };
  const std::vector<Flag> flags = {
      {"hide_title_bar", &WindowConfig::hide_title_bar},
      {"fullscreen", &WindowConfig::fullscreen},
      {"maximize", &WindowConfig::maximize},
      {"resizable", &WindowConfig::resizable},
      {"always_on_top", &WindowConfig::always_on_top},
      {"dark_mode", &WindowConfig::dark_mode},
      {"disabled_web_shortcuts", &WindowConfig::disabled_web_shortcuts},
      {"hide_on_close", &WindowConfig::hide_on_close},
      {"incognito", &WindowConfig::incognito},
      {"enable_wasm", &WindowConfig::enable_wasm},
      {"enable_drag_drop", &WindowConfig::enable_drag_drop},
      {"new_window", &WindowConfig::new_window},
      {"start_to_tray", &WindowConfig::start_to_tray},
      {"force_internal_navigation", &WindowConfig::force_internal_navigation},
      {"enable_find", &WindowConfig::enable_find},
      {"ignore_certificate_errors", &WindowConfig::ignore_certificate_errors},
  };
  for (const Flag& on : flags) {
    SCOPED_TRACE(on.key);
    Json doc = shipped();
    // All sixteen flags are set false first, so the shipped true values (hide_title_bar,
    // resizable, hide_on_close) cannot mask a key read into the wrong member.
    for (const Flag& flag : flags) doc["windows"][0][flag.key] = false;
    doc["windows"][0][on.key] = true;
    auto config = read_vesk_config(doc.dump());
    ASSERT_TRUE(config.ok()) << config.error();
    for (const Flag& flag : flags) {
      // Exactly one member may be true. A key wired to another member, or two keys sharing one,
      // makes at least one row fail.
      EXPECT_EQ(config->windows.at(0).*flag.member, flag.member == on.member) << flag.key;
    }
    // The page form writes the same member back under the same key.
    Json form = Json::parse(page_form(config->windows.at(0)));
    for (const Flag& flag : flags) {
      // at throws if page_form leaves a key out, so the form must also carry every boolean key.
      EXPECT_EQ(form.at(flag.key).get<bool>(), flag.member == on.member) << flag.key;
    }
  }
}

TEST(ConfigKeys, StringsAreTakenAsTheyAre) {
  Json doc = shipped();
  // The reader neither trims, lowercases nor validates. "Web" and the padded URL are caught only
  // by the whole-build check.
  doc["windows"][0]["url_type"] = "Web";
  doc["windows"][0]["url"] = "  https://example.org/ ";
  doc["windows"][0]["activation_shortcut"] = "CmdOrCtrl+Shift+Ä";
  doc["proxy_url"] = "socks5://127.0.0.1:1080";
  auto config = read_vesk_config(doc.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->windows[0].url_type, "Web");
  EXPECT_EQ(config->windows[0].url, "  https://example.org/ ");
  EXPECT_EQ(config->windows[0].activation_shortcut, "CmdOrCtrl+Shift+Ä");
  EXPECT_EQ(config->proxy_url, "socks5://127.0.0.1:1080");
}

TEST(ConfigKeys, EmptyWindowListReads) {
  Json doc = shipped();
  doc["windows"] = Json::array();
  auto config = read_vesk_config(doc.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_TRUE(config->windows.empty());
  // Reading accepts the empty list; check_config_texts rejects it with kNoWindowsError.
  EXPECT_EQ(config->first_window(), nullptr);
}

TEST(ConfigKeys, FurtherWindowEntriesAreValidatedButTheFirstIsUsed) {
  Json doc = shipped();
  Json second = doc["windows"][0];
  second["url"] = "https://second.example/";
  // The second entry's own values are not checked against anything. Only the first entry's page
  // form is compared.
  second["zoom"] = 50;
  doc["windows"].push_back(second);
  auto config = read_vesk_config(doc.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  ASSERT_EQ(config->windows.size(), 2u);
  EXPECT_EQ(config->first_window()->url, "https://www.wikipedia.org/");
  EXPECT_EQ(page_form(*config->first_window()), kShippedPageForm);

  doc["windows"][1].erase("url");
  auto broken = read_vesk_config(doc.dump());
  ASSERT_FALSE(broken.ok());
  // Every entry is read fully, and its index appears in the error.
  EXPECT_EQ(broken.error(), "missing field `url` in windows[1]");
}

// ---------------------------------------------------------------------------
// Unknown, duplicate and case-different keys

TEST(ConfigKeys, UnknownKeysAreSkippedAtEveryLevel) {
  Json doc = shipped();
  // Nested under unknown keys, "url" and "zoom" with wrong types must not be taken for window
  // fields.
  Json odd = Json::parse(R"({"a": [1, {"b": [null, true, -1.5e3]}], "url": 5, "zoom": "x", "a": {}})");
  doc["inject"] = Json::array({"/build/custom.css", odd});
  doc["future_top_level"] = odd;
  doc["windows"][0]["future_window_key"] = odd;
  doc["windows"][0]["Zoom"] = 250;  // keys are case-sensitive: this is not `zoom`
  doc["windows"][0]["URL"] = "https://elsewhere.example/";
  doc["user_agent"]["freebsd"] = odd;
  // A differently cased key must not override the real system_tray linux value, which stays true.
  doc["system_tray"]["Linux"] = false;

  auto config = read_vesk_config(doc.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->windows[0].zoom, 100u);
  EXPECT_EQ(config->windows[0].url, "https://www.wikipedia.org/");
  EXPECT_TRUE(config->system_tray.linux_);
  // Unknown keys also leave no trace in the page form.
  EXPECT_EQ(page_form(config->windows[0]), kShippedPageForm);
}

TEST(ConfigKeys, KeyInAnotherCaseDoesNotStandInForARequiredKey) {
  Json doc = shipped();
  doc["windows"][0].erase("url");
  // Only the exact lowercase key counts, so the error is the same as if no URL were given.
  doc["windows"][0]["Url"] = "https://www.wikipedia.org/";
  auto config = read_vesk_config(doc.dump());
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), "missing field `url` in windows[0]");
}

TEST(ConfigKeys, DeclaredKeyGivenTwiceInOneObjectFails) {
  // Written by hand: a JSON library would keep only one of the two keys.
  const std::string top = std::string(kShippedConfig).insert(1, R"("proxy_url": "http://proxy:1",)");
  std::string window = std::string(kShippedConfig);
  window.insert(window.find("\"zoom\""), R"("zoom": 100, )");
  std::string agent = std::string(kShippedConfig);
  // The first "linux" key in the shipped text is the user_agent one, since user_agent comes before
  // system_tray.
  agent.insert(agent.find("\"linux\""), R"("linux": "x", )");
  std::string tray = std::string(kShippedConfig);
  // Searching with the value ": true" skips the user_agent linux key, whose value is a string, and
  // lands in system_tray.
  tray.insert(tray.find("\"linux\": true"), R"("linux": true, )");
  std::string title = std::string(kShippedConfig);
  // A repeated optional key fails too, even with both values null and equal.
  title.insert(title.find("\"zoom\""), R"("title": null, "title": null, )");

  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {top, "duplicate field `proxy_url`"},
      {window, "duplicate field `zoom` in windows[0]"},
      {agent, "duplicate field `linux` in user_agent"},
      {tray, "duplicate field `linux` in system_tray"},
      {title, "duplicate field `title` in windows[0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto config = read_vesk_config(c.text);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), c.error);
  }
}

TEST(ConfigKeys, RepeatedKeysOutsideOneDeclaredObjectAreFine) {
  // The same key in two different objects, and repeated keys that no record declares.
  std::string text = std::string(kShippedConfig);
  // The shipped text already has a top-level inject, so inject now appears twice. This passes
  // because inject is not a declared key; the same holds for "extra", and for url inside the
  // unknown "nested" object.
  text.insert(1, R"("inject": {"a": 1, "a": 2}, "extra": 1, "extra": 2, "nested": {"url": 1, "url": 2},)");
  auto config = read_vesk_config(text);
  ASSERT_TRUE(config.ok()) << config.error();
}

// ---------------------------------------------------------------------------
// Value types

TEST(ConfigTypes, NumbersAndTitleByTable) {
  struct Case {
    const char* key;
    const char* raw;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"zoom", "0", true},
      {"zoom", "4294967295", true},
      {"zoom", "100.0", false},
      {"zoom", "1e2", false},
      {"zoom", "-5", false},
      {"zoom", "-0", false},
      {"zoom", "4294967296", false},
      {"zoom", "18446744073709551616", false},
      {"zoom", "\"100\"", false},
      {"zoom", "null", false},
      {"zoom", "true", false},
      {"width", "1200", true},
      {"width", "1200.5", true},
      {"width", "-1", true},
      {"width", "1e3", true},
      {"width", "\"1200\"", false},
      {"width", "null", false},
      {"height", "[800]", false},
      {"min_width", "{}", false},
      {"min_height", "false", false},
      {"title", "null", true},
      {"title", "\"Norvane\"", true},
      {"title", "5", false},
      {"title", "false", false},
      {"url", "5", false},
      {"url", "null", false},
      {"url_type", "[\"web\"]", false},
      {"internal_url_regex", "null", false},
      {"hide_title_bar", "1", false},
      {"hide_title_bar", "\"true\"", false},
      {"new_window", "null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.raw);
    auto config = read_vesk_config(window_with_raw_value(c.key, c.raw));
    // The error is printed only when reading failed; otherwise there is none to show.
    EXPECT_EQ(config.ok(), c.ok) << (config.ok() ? std::string() : config.error());
    if (!config.ok()) {
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string&&
      // once it inlines the insert at -O2 and above.
      std::string where = "`";
      where += c.key;
      where += "` in windows[0]";
      // The expected text is built from pieces; each failure must name the key and its window.
      EXPECT_TRUE(Contains(config.error(), where));
    }
  }
}

TEST(ConfigTypes, NumbersReadToTheirValues) {
  auto zoom = read_vesk_config(window_with_raw_value("zoom", "4294967295"));
  ASSERT_TRUE(zoom.ok()) << zoom.error();
  EXPECT_EQ(zoom->windows[0].zoom, 4294967295u);

  auto width = read_vesk_config(window_with_raw_value("width", "1200.5"));
  ASSERT_TRUE(width.ok()) << width.error();
  EXPECT_EQ(width->windows[0].width, 1200.5);

  auto negative = read_vesk_config(window_with_raw_value("min_height", "-20"));
  ASSERT_TRUE(negative.ok()) << negative.error();
  EXPECT_EQ(negative->windows[0].min_height, -20.0);

  auto title = read_vesk_config(window_with_raw_value("title", "null"));
  ASSERT_TRUE(title.ok()) << title.error();
  EXPECT_FALSE(title->windows[0].title.has_value());
}

TEST(ConfigTypes, ErrorTextsShowWhatWasFound) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {window_with_raw_value("zoom", "100.0"),
       "invalid type for `zoom` in windows[0]: expected an unsigned 32-bit integer, got 100.0"},
      {window_with_raw_value("zoom", "-5"),
       "invalid value for `zoom` in windows[0]: expected an unsigned 32-bit integer, got -5"},
      {window_with_raw_value("zoom", "4294967296"),
       "invalid value for `zoom` in windows[0]: expected an unsigned 32-bit integer, got 4294967296"},
      {window_with_raw_value("url", "5"), "invalid type for `url` in windows[0]: expected a string, got 5"},
      {window_with_raw_value("width", "\"wide\""),
       "invalid type for `width` in windows[0]: expected a number, got string \"wide\""},
      {window_with_raw_value("title", "{}"),
       "invalid type for `title` in windows[0]: expected a string or null, got an object"},
      {with_raw_value(nlohmann::json_pointer<std::string>("/user_agent/linux"), "null"),
       "invalid type for `linux` in user_agent: expected a string, got null"},
      {with_raw_value(nlohmann::json_pointer<std::string>("/system_tray/macos"), "\"no\""),
       "invalid type for `macos` in system_tray: expected a boolean, got string \"no\""},
      {with_raw_value(nlohmann::json_pointer<std::string>("/multi_window"), "0"),
       "invalid type for `multi_window`: expected a boolean, got 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto config = read_vesk_config(c.text);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), c.error);
  }
}

TEST(ConfigTypes, RecordsOfTheWrongShapeFail) {
  const struct {
    const char* pointer;
    const char* raw;
    const char* names;
  } cases[] = {
      {"/windows", "{}", "`windows`"},
      {"/windows", "\"https://www.wikipedia.org/\"", "`windows`"},
      {"/windows/0", "5", "windows[0]"},
      {"/windows/0", "null", "windows[0]"},
      {"/user_agent", "\"Mozilla/5.0\"", "`user_agent`"},
      {"/system_tray", "true", "`system_tray`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " = " + c.raw);
    auto config = read_vesk_config(with_raw_value(nlohmann::json_pointer<std::string>(c.pointer), c.raw));
    ASSERT_FALSE(config.ok());
    EXPECT_TRUE(Contains(config.error(), c.names));
  }
  // A document whose top level is a scalar cannot be read.
  for (std::string_view text : {"5", "\"vesk\"", "null", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_vesk_config(text).ok());
  }
}

// ---------------------------------------------------------------------------
// Records written as arrays of their values in declaration order

TEST(ConfigArrayForm, RecordsMayBeWrittenAsArrays) {
  // Window values follow the page-form order, with title at index 14 between incognito and
  // enable_wasm. The top-level array gives windows, user_agent, system_tray, system_tray_path,
  // proxy_url and multi_instance in that order, and leaves out multi_window.
  const std::string text = R"([
    [["https://www.wikipedia.org/", true, false, false, 1200, 800, true, "web", false, false, false, "",
      true, false, "Wiki", false, false, true, false, true, "^https://", true, 120, 300, 200.5, true]],
    ["mac agent", "linux agent", "windows agent"],
    [false, true, true],
    "png/icon_512.png",
    "",
    true
  ])";
  auto config = read_vesk_config(text);
  ASSERT_TRUE(config.ok()) << config.error();
  const WindowConfig& window = config->windows.at(0);
  EXPECT_EQ(window.url, "https://www.wikipedia.org/");
  EXPECT_EQ(window.width, 1200.0);
  EXPECT_EQ(window.height, 800.0);
  EXPECT_EQ(window.url_type, "web");
  EXPECT_EQ(window.title, "Wiki");
  EXPECT_TRUE(window.new_window);
  EXPECT_TRUE(window.force_internal_navigation);
  EXPECT_EQ(window.internal_url_regex, "^https://");
  EXPECT_TRUE(window.enable_find);
  EXPECT_EQ(window.zoom, 120u);
  EXPECT_EQ(window.min_width, 300.0);
  EXPECT_EQ(window.min_height, 200.5);
  EXPECT_TRUE(window.ignore_certificate_errors);
  // The second user_agent value is the linux one, matching the shipped document's reading.
  EXPECT_EQ(config->user_agent.current(), "linux agent");
  EXPECT_FALSE(config->system_tray.macos);
  EXPECT_TRUE(config->multi_instance);
  EXPECT_FALSE(config->multi_window);  // not in the array: default
}

TEST(ConfigArrayForm, ShortAndLongArrays) {
  Json doc = shipped();
  // All values in declaration order, taken from the page form of the shipped entry.
  const Json form = Json::parse(kShippedPageForm);
  Json values = Json::array();
  // The page form is parsed as ordered_json, so items() yields values in declaration order.
  for (const auto& item : form.items()) values.push_back(item.value());
  // The window record declares 26 values.
  ASSERT_EQ(values.size(), 26u);

  // Up to and including start_to_tray (the last required value): the rest take defaults.
  Json short_values(values.begin(), values.begin() + 19);
  short_values[17] = true;  // new_window
  doc["windows"][0] = short_values;
  auto config = read_vesk_config(doc.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_TRUE(config->windows[0].new_window);
  EXPECT_EQ(config->windows[0].zoom, 100u);
  EXPECT_EQ(config->windows[0].min_width, 0.0);

  // One value fewer: start_to_tray is missing.
  doc["windows"][0] = Json(values.begin(), values.begin() + 18);
  auto missing = read_vesk_config(doc.dump());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Contains(missing.error(), "missing field `start_to_tray` in windows[0]"));

  // More values than the record has.
  Json long_values = values;
  // A 27th value has no field to go to, so the entry is rejected.
  long_values.push_back(false);
  doc["windows"][0] = long_values;
  auto too_long = read_vesk_config(doc.dump());
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(Contains(too_long.error(), "windows[0]"));

  // Values are still type-checked by position: a string where `width` belongs.
  Json wrong = values;
  // Index 4 is width, so the string fails the number check, named by key.
  wrong[4] = "1200";
  doc["windows"][0] = wrong;
  auto wrong_type = read_vesk_config(doc.dump());
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_TRUE(Contains(wrong_type.error(), "`width` in windows[0]"));
}

// ---------------------------------------------------------------------------
// Text that is not a readable JSON document

TEST(ConfigSyntax, BrokenJsonFailsWithAPosition) {
  const std::string shipped_text(kShippedConfig);
  // Each text is broken in one way: empty or blank, cut off, trailing text, trailing comma, single
  // quotes, a comment, a byte that is not UTF-8, a raw NUL, a lone surrogate escape, or a number
  // beyond the range of double.
  const std::vector<std::string> texts = {
      "",
      "   ",
      "{",
      "not json",
      shipped_text.substr(0, shipped_text.size() / 2),
      shipped_text.substr(0, shipped_text.size() - 1),
      shipped_text + " x",
      shipped_text + "{}",
      R"({"windows": [],})",
      "{'windows': []}",
      "{\"windows\": [] /* comment */}",
      std::string("{\"proxy_url\": \"\xff\"}"),
      std::string("{\"proxy_url\": \"a") + '\0' + "b\"}",
      R"({"proxy_url": "\ud800"})",
      R"({"inject": 1e400})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    auto config = read_vesk_config(text);
    ASSERT_FALSE(config.ok());
    // Syntax errors report where reading stopped, as a line and a column.
    EXPECT_TRUE(Contains(config.error(), "line "));
    EXPECT_TRUE(Contains(config.error(), "column "));
    // The text is fit to print or to pass on as a JSON string, even when the input was not UTF-8.
    EXPECT_NO_THROW((void)nlohmann::json(config.error()).dump());
  }
}

TEST(ConfigSyntax, DeepNestingFailsCleanly) {
  std::string text(kShippedConfig);
  const std::size_t depth = 100000;
  // 100000 nested arrays under an unknown key must end in an error that mentions nesting, rather
  // than exhausting the stack.
  text.insert(1, "\"inject\": " + std::string(depth, '[') + std::string(depth, ']') + ",");
  auto config = read_vesk_config(text);
  ASSERT_FALSE(config.ok());
  EXPECT_TRUE(Contains(config.error(), "nesting"));

  // Moderate nesting inside an unknown key is fine.
  std::string moderate(kShippedConfig);
  moderate.insert(1, "\"inject\": " + std::string(50, '[') + std::string(50, ']') + ",");
  // 50 levels are still accepted. The limit lies somewhere between the two depths.
  EXPECT_TRUE(read_vesk_config(moderate).ok());
}

// ---------------------------------------------------------------------------
// Page form

WindowConfig shipped_window() {
  auto config = read_vesk_config(kShippedConfig);
  // EXPECT is used instead of ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(config.ok());
  return config->windows.at(0);
}

TEST(PageForm, StringsAreEscapedAndTitleIsWritten) {
  WindowConfig window = shipped_window();
  // The quotes and the backslash must come out escaped in the form.
  window.url = "https://example.org/?q=\"a\"&b=\\";
  window.title = "Tab\tline\nend </script> \x01 Ä ✓";
  window.internal_url_regex = "^https://(www\\.)?example\\.org/";
  const std::string form = page_form(window);

  EXPECT_TRUE(Contains(form, R"("url":"https://example.org/?q=\"a\"&b=\\")"));
  EXPECT_TRUE(Contains(form, R"("title":"Tab\tline\nend </script> \u0001 Ä ✓")"));
  EXPECT_TRUE(Contains(form, R"("internal_url_regex":"^https://(www\\.)?example\\.org/")"));

  // Parsing the form back must restore each string exactly.
  Json parsed = Json::parse(form);
  EXPECT_EQ(parsed.at("url"), window.url);
  EXPECT_EQ(parsed.at("title"), *window.title);
  EXPECT_EQ(parsed.at("internal_url_regex"), window.internal_url_regex);
}

TEST(PageForm, SizesAlwaysCarryAFractionAndZoomIsAnInteger) {
  WindowConfig window = shipped_window();
  window.width = 1200.5;
  window.height = 0.0;
  window.min_width = 640.0;
  window.min_height = -1.0;
  window.zoom = 4294967295u;
  const std::string form = page_form(window);
  // Sizes always carry a fraction, even 0.0 and -1.0, while zoom is written as a bare integer. The
  // largest zoom, 4294967295, is written in full.
  EXPECT_TRUE(Contains(form, R"("width":1200.5,"height":0.0,)"));
  EXPECT_TRUE(Contains(form, R"("zoom":4294967295,"min_width":640.0,"min_height":-1.0,)"));
}

TEST(PageForm, ExtremeSizesStayValidJsonNumbers) {
  // These values test very large, very small and subnormal sizes, as well as those near the switch
  // to exponent notation.
  const double values[] = {1e300, -1e300, 1e21, 1e16, 123456789012345.0, 1e-7, 5e-324,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::min()};
  for (double value : values) {
    SCOPED_TRACE(value);
    WindowConfig window = shipped_window();
    window.width = value;
    window.min_height = value;
    Json form = Json::parse(page_form(window));  // throws on invalid JSON
    // Each size must read back as a float, even 1e300, and equal to the original bit for bit.
    ASSERT_TRUE(form.at("width").is_number_float());
    EXPECT_EQ(form.at("width").get<double>(), value);
    EXPECT_EQ(form.at("min_height").get<double>(), value);
  }
}

TEST(PageForm, ReadsBackAsTheSameWindowEntry) {
  WindowConfig window = shipped_window();
  window.title = "Norvane \"beta\"";
  window.width = 1024.75;
  window.zoom = 90;
  window.new_window = true;
  window.internal_url_regex = "\\d+";
  Json doc = shipped();
  // The page form doubles as a window entry in vesk.json, since it uses the same keys.
  doc["windows"][0] = Json::parse(page_form(window));
  auto config = read_vesk_config(doc.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  // A second page form must be identical to the first, so writing and reading are stable across a
  // round trip.
  EXPECT_EQ(page_form(config->windows[0]), page_form(window));
  EXPECT_EQ(config->windows[0].title, window.title);
  EXPECT_EQ(config->windows[0].width, 1024.75);
}

TEST(PageForm, InvalidUtf8GivesEmptyObject) {
  WindowConfig window = shipped_window();
  // If any string is not valid UTF-8, the whole form is "{}", not a partial object.
  window.title = std::string("bad \xC3\x28 byte");
  EXPECT_EQ(page_form(window), "{}");
  // With the title cleared, a bad byte in the URL alone still produces "{}".
  window.title.reset();
  window.url = std::string("https://example.org/\xFF");
  EXPECT_EQ(page_form(window), "{}");
}

// ---------------------------------------------------------------------------
// Shell configuration

TEST(ShellConfigRead, OptionalValuesDefault) {
  // mainBinaryName and app may be absent. A missing name stays empty and withGlobalApi defaults to
  // false.
  auto shell = read_shell_config(R"({"productName": "P", "identifier": "com.example.p", "version": "2.0.0"})");
  ASSERT_TRUE(shell.ok()) << shell.error();
  EXPECT_EQ(shell->product_name, "P");
  EXPECT_FALSE(shell->main_binary_name.has_value());
  EXPECT_FALSE(shell->with_global_api);

  auto without_switch =
      read_shell_config(R"({"productName": "P", "identifier": "i", "version": "1", "app": {"windows": []}})");
  ASSERT_TRUE(without_switch.ok()) << without_switch.error();
  EXPECT_FALSE(without_switch->with_global_api);
}

TEST(ShellConfigRead, MissingOrMistypedValuesFailNamingTheKey) {
  struct Case {
    const char* pointer;
    const char* raw;  // nullptr: remove the key
    const char* names;
  };
  const std::vector<Case> cases = {
      {"/productName", nullptr, "missing field `productName`"},
      {"/identifier", nullptr, "missing field `identifier`"},
      {"/version", nullptr, "missing field `version`"},
      {"/version", "1", "invalid type for `version`"},
      {"/productName", "null", "invalid type for `productName`"},
      {"/mainBinaryName", "[\"vesk\"]", "invalid type for `mainBinaryName`"},
      {"/app", "true", "invalid type for `app`"},
      {"/app/withGlobalApi", "\"yes\"", "invalid type for `withGlobalApi` in app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pointer);
    Json doc = Json::parse(kShippedShellConfig);
    const nlohmann::json_pointer<std::string> pointer(c.pointer);
    std::string text;
    if (c.raw == nullptr) {
      // The key is removed from its parent object, by its last pointer token.
      doc[pointer.parent_pointer()].erase(pointer.back());
      text = doc.dump();
    } else {
      doc[pointer] = "@@raw@@";
      text = doc.dump();
      // 9 is the length of the quoted marker "@@raw@@", quotes included.
      text.replace(text.find("\"@@raw@@\""), 9, c.raw);
    }
    auto shell = read_shell_config(text);
    ASSERT_FALSE(shell.ok());
    EXPECT_TRUE(Contains(shell.error(), c.names));
  }
}

TEST(ShellConfigRead, BrokenJsonFails) {
  // A text that is empty, cut off, an array or a number is never read as a shell configuration.
  for (std::string_view text : {"", "{\"productName\": ", "[]", "42"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_shell_config(text).ok());
  }
}

}  // namespace
}  // namespace vesk
