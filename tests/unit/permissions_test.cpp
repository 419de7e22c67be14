/*
 * Checks the bridge's access rules and input limits. page_may_call decides from an Access level, a
 * window label, the page address and, when given, the configured own site (an address plus an
 * optional pattern) whether a page may run a command. Other cases fix which names count as shell
 * areas, the wording of the refusal errors, which addresses may be handed to the desktop, and
 * check_args_text's caps on the size and nesting of argument text, which are checked before any
 * parsing.
 */
#include "core/permissions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/bridge_message.h"

namespace vesk {
namespace {

// One window and page; main_window_may_call is expected for both MainWindow and SecurePage, since
// no own site is configured here.
struct AccessCase {
  const char* label;
  const char* url;
  bool main_window_may_call;
};

TEST(PageAccess, BuiltinsOnlyInTheMainWindowOnOwnOrSecureDottedPages) {
  const AccessCase cases[] = {
      {"vesk", "https://app.example.com/inbox", true},
      {"vesk", "vesk://localhost/index.html", true},
      {"vesk", "https://127.0.0.1:8443/", true},
      {"vesk", "https://a.b/", true},
      // another window, whatever the page
      {"vesk-1", "https://app.example.com/", false},
      {"vesk-12", "vesk://localhost/index.html", false},
      {"", "https://app.example.com/", false},
      {"Vesk", "https://app.example.com/", false},
      // pages that are not ours and not https on a dotted host
      {"vesk", "http://app.example.com/", false},
      {"vesk", "https://localhost/a.b", false},
      {"vesk", "about:blank", false},
      {"vesk", "", false},
      {"vesk", "file:///etc/passwd", false},
      {"vesk", "data:text/html,https://a.b/", false},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.url);
    EXPECT_EQ(page_may_call(Access::MainWindow, c.label, c.url), c.main_window_may_call);
    EXPECT_EQ(page_may_call(Access::SecurePage, c.label, c.url), c.main_window_may_call);
    // AnyPage is granted for every pair, even an empty label or address.
    EXPECT_TRUE(page_may_call(Access::AnyPage, c.label, c.url));
  }
}

TEST(PageAccess, TheSiteItselfGetsTheWindowBuiltinsOnAnySchemeButOpensNothingOverHttp) {
  // An own site on plain http with no pattern; the pattern in the next site adds further addresses
  // that count as that site.
  const OwnSite lan{"http://media:8096/web/index.html", ""};
  const OwnSite loopback{"http://127.0.0.1:8888/lab", R"(^http://127\.0\.0\.1:9999/)"};
  struct Case {
    const OwnSite& site;
    const char* label;
    const char* url;
    bool window_builtins;
  };
  const Case cases[] = {
      {lan, "vesk", "http://media:8096/web/player", true},
      {lan, "vesk", "http://MEDIA:8096/", true},
      {lan, "vesk", "http://media:8097/", false},          // another port is another site
      {lan, "vesk", "http://evil/", false},
      {lan, "vesk", "http://evil.example.com/", false},    // plain http elsewhere: as before
      {lan, "vesk", "https://evil.example.com/", true},    // secure dotted pages: as before
      {lan, "vesk-1", "http://media:8096/web/", false},    // pop-ups: as before
      {loopback, "vesk", "http://127.0.0.1:8888/tree", true},
      {loopback, "vesk", "http://127.0.0.1:9999/sso", true},  // internal by the pattern
      {loopback, "vesk", "http://127.0.0.2:8888/", false},
      {loopback, "vesk", "http://localhost:8888/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.url);
    // With an own site, MainWindow also admits that site's exact origin over plain http (host case
    // ignored) and anything its pattern matches; other pages fall back to the rules of the test
    // above.
    EXPECT_EQ(page_may_call(Access::MainWindow, c.label, c.url, c.site), c.window_builtins);
    // Addresses go to the desktop only from secure pages, whatever the site.
    EXPECT_EQ(page_may_call(Access::SecurePage, c.label, c.url, c.site),
              std::string_view(c.url).starts_with("https://") && std::string_view(c.label) == "vesk");
  }
}

TEST(PageAccess, SessionEndingCommandsOnlyForTheOwnSiteInTheMainWindow) {
  const OwnSite web{"https://chat.example.com/app/", ""};
  const OwnSite lan{"http://notebook:8888/tree", ""};
  const OwnSite local{"index.html", ""};
  const OwnSite pattern{"https://chat.example.com/", R"(^https://sso\.example\.com/)"};
  // "(" is not a valid pattern: the cases show the site's own origin still allowed and nothing
  // else added.
  const OwnSite bad_pattern{"https://chat.example.com/", "("};
  struct Case {
    const OwnSite& site;
    const char* label;
    const char* url;
    bool allowed;
  };
  // Each row stays within one origin: a trailing dot on the host, a look-alike suffix, another
  // scheme or port, or the site's address in the query all fail; the pattern's ^ keeps a match
  // from starting mid-address; pop-up windows are refused even on the site itself.
  const Case cases[] = {
      {web, "vesk", "https://chat.example.com/app/settings", true},
      {web, "vesk", "https://CHAT.example.com:443/", true},
      {web, "vesk", "https://chat.example.com./", false},
      {web, "vesk", "https://evil.example.com/", false},         // a sibling is another origin
      {web, "vesk", "https://chat.example.com.evil.net/", false},
      {web, "vesk", "http://chat.example.com/", false},          // another scheme
      {web, "vesk", "https://chat.example.com:8443/", false},    // another port
      {web, "vesk", "https://evil.net/?https://chat.example.com/", false},
      {web, "vesk-1", "https://chat.example.com/app/", false},   // a pop-up of the site itself
      {web, "vesk", "about:blank", false},
      {web, "vesk", "", false},
      {lan, "vesk", "http://notebook:8888/lab", true},
      {lan, "vesk", "http://notebook/lab", false},
      {lan, "vesk", "http://127.0.0.2:8888/", false},
      {local, "vesk", "vesk://localhost/other.html", true},
      {local, "vesk", "https://chat.example.com/", false},
      {pattern, "vesk", "https://sso.example.com/logout", true},
      {pattern, "vesk", "https://evil.net/https://sso.example.com/", false},
      {pattern, "vesk-2", "https://sso.example.com/logout", false},
      {bad_pattern, "vesk", "https://chat.example.com/", true},
      {bad_pattern, "vesk", "https://other.example.com/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.url);
    EXPECT_EQ(page_may_call(Access::OwnSite, c.label, c.url, c.site), c.allowed);
  }
}

TEST(PageAccess, ShellAreasAreRefusedOtherNamesAreUnknown) {
  // Area names are case-sensitive and need a non-empty command after the colon; own commands
  // without a colon are not shell names.
  for (const char* name : {"window_state:save", "global_shortcut:register", "opener:open_url", "window:hide",
                           "tray:set_icon", "path:x"})
    EXPECT_TRUE(is_shell_command_name(name)) << name;
  for (const char* name : {"nope", "window:", "Window:close", "", ":close", "download_file"})
    EXPECT_FALSE(is_shell_command_name(name)) << name;
  // The name is echoed exactly as given, case included.
  EXPECT_EQ(unknown_command_error("Download_File"), "command Download_File not found");
  EXPECT_EQ(command_refused_error("shell:open", "vesk-1", "https://a.b/"),
            "command shell:open not allowed on window \"vesk-1\" for https://a.b/");
}

TEST(OpenableAddress, WebMailAndPhoneOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.org/page", true},  {"http://example.org", true},    {"mailto:someone@example.org", true},
      {"tel:12345", true},                 {"tel:+4912345", true},          {"tel:+49 123 45", true},
      {"https://", false},                 {"https:// spaced", false},      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},       {"ftp://example.org/", false},   {"HTTPS://example.org/", false},
      {"mailto:", false},                  {"tel:+", false},                {"tel:++49", false},
      {"", false},                         {"/usr/bin/xterm", false},       {"https://x", false},
      {std::string("https://a.b\0/x", 14), false},
      {"https://a.b/\xff", false},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(is_openable_address(address), expected) << address;
}

struct ShapeCase {
  std::string text;
  bool ok;
};

TEST(BridgeMessage, SizeAndDepthAreCappedBeforeParsing) {
  // kMaxArgsDepth opening brackets then as many closing ones: nesting exactly at the cap, which
  // the error text below gives as 32.
  const std::string deep = std::string(kMaxArgsDepth, '[') + std::string(kMaxArgsDepth, ']');
  // Depth counts only brackets outside strings, escaped quotes included; stray closers first do
  // not lower the count, so the later openers still go over the cap.
  const ShapeCase cases[] = {
      {"", true},
      {R"({"params": {"url": "u", "filename": "f"}})", true},
      {deep, true},                                           // at the limit
      {"[" + deep + "]", false},                              // one deeper
      {std::string(1'000'000, '['), false},                   // a million levels, never closed
      {"{\"a\":\"" + std::string(1000, '[') + "\"}", true},   // brackets inside a string do not count
      {R"(["\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])", true},  // nor after an escaped quote
      {"]]]]" + std::string(kMaxArgsDepth + 1, '{'), false},  // stray closers do not buy depth
      {std::string(kMaxArgsBytes, ' '), true},
      {std::string(kMaxArgsBytes + 1, ' '), false},
  };
  for (const ShapeCase& c : cases) {
    // The trace shows only 60 characters and the size, so megabyte inputs stay out of failure
    // output.
    SCOPED_TRACE(c.text.substr(0, 60) + " (" + std::to_string(c.text.size()) + " bytes)");
    EXPECT_EQ(check_args_text(c.text).ok(), c.ok);
  }
  // One byte over the 4194304-byte cap is refused with this message before any depth check.
  EXPECT_EQ(check_args_text(std::string(kMaxArgsBytes + 1, ' ')).error(),
            "bridge call refused: the arguments are larger than 4194304 bytes");
  EXPECT_EQ(check_args_text("[" + deep + "]").error(), "bridge call refused: the arguments nest deeper than 32 levels");
}

}  // namespace
}  // namespace vesk
