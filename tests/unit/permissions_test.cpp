#include "core/permissions.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct AccessCase {
  const char* command;
  const char* label;
  const char* url;
  BuiltinAccess expected;
};

TEST(BuiltinPermissions, OnlyTheMainWindowOnOwnOrSecureDottedPages) {
  const AccessCase cases[] = {
      {"window:set_fullscreen", "vesk", "https://app.example.com/inbox", BuiltinAccess::Allowed},
      {"shell:open", "vesk", "vesk://localhost/index.html", BuiltinAccess::Allowed},
      {"path:join", "vesk", "https://127.0.0.1:8443/", BuiltinAccess::Allowed},
      {"notification:notify", "vesk", "https://a.b/", BuiltinAccess::Allowed},
      // another window, whatever the page
      {"window:set_fullscreen", "vesk-1", "https://app.example.com/", BuiltinAccess::Refused},
      {"shell:open", "vesk-12", "vesk://localhost/index.html", BuiltinAccess::Refused},
      {"shell:open", "", "https://app.example.com/", BuiltinAccess::Refused},
      // pages that are not ours and not https on a dotted host
      {"shell:open", "vesk", "http://app.example.com/", BuiltinAccess::Refused},
      {"shell:open", "vesk", "https://localhost/a.b", BuiltinAccess::Refused},
      {"shell:open", "vesk", "about:blank", BuiltinAccess::Refused},
      {"shell:open", "vesk", "", BuiltinAccess::Refused},
      {"shell:open", "vesk", "file:///etc/passwd", BuiltinAccess::Refused},
      // the shell's other commands are refused everywhere
      {"window_state:save", "vesk", "https://app.example.com/", BuiltinAccess::Refused},
      {"global_shortcut:register", "vesk", "https://app.example.com/", BuiltinAccess::Refused},
      {"opener:open_url", "vesk", "https://app.example.com/", BuiltinAccess::Refused},
      {"window:hide", "vesk", "https://app.example.com/", BuiltinAccess::Refused},
      {"tray:set_icon", "vesk", "https://app.example.com/", BuiltinAccess::Refused},
      // names the shell does not have
      {"nope", "vesk", "https://app.example.com/", BuiltinAccess::Unknown},
      {"window:", "vesk", "https://app.example.com/", BuiltinAccess::Unknown},
      {"Window:close", "vesk", "https://app.example.com/", BuiltinAccess::Unknown},
  };
  for (const AccessCase& c : cases) {
    EXPECT_EQ(check_builtin(c.command, c.label, c.url), c.expected) << c.command << " " << c.label << " " << c.url;
  }
}

TEST(OpenableAddress, WebMailAndPhoneOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/page", true}, {"http://example.org", true},  {"mailto:someone@example.org", true},
      {"tel:12345", true},                {"https://", false},            {"https:// spaced", false},
      {"javascript:alert(1)", false},     {"file:///etc/passwd", false},  {"ftp://example.org/", false},
      {"HTTPS://example.org/", false},    {"mailto:", false},             {"", false},
      {"/usr/bin/xterm", false},          {"https://x", false},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(is_openable_address(address), expected) << address;
}

}  // namespace
}  // namespace vesk
