// Who may call a page command, and the rule for addresses handed to the desktop.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Who may call one page command.
enum class Access {
  AnyPage,     // every page of every window (the app's own commands)
  MainWindow,  // the main window only, on the site the app was made for (whatever its scheme
               // and host form), the app's own pages (vesk: scheme) or https pages whose host
               // name contains a dot (the shell's built-in window, path and notification commands)
  SecurePage,  // the main window only, on the app's own pages or https pages whose host name
               // contains a dot (handing addresses to the desktop: a plain-http page could be
               // anyone's on the way)
  OwnSite,     // the main window only, on a page of the site the app was made for (what ends
               // the user's session: clearing the browsing data)
};

// The site the app was made for: the origin of its start address, and the addresses its
// internal address pattern matches (when it has one).
struct OwnSite {
  std::string start_url;            // as configured: an absolute address, or an asset file name
  std::string internal_url_regex;   // "" for none
};

// Whether `document_url` is a page of `site`: the same scheme, host and port as the start
// address (the app's own asset pages for a start address that names an asset), or an address
// the internal pattern matches. A pattern that does not compile matches nothing.
bool is_own_site_page(const OwnSite& site, std::string_view document_url);

// Whether a page at `document_url` in the window labelled `window_label` may call a command
// with this access. `document_url` is the address of the document that sent the call.
bool page_may_call(Access access, std::string_view window_label, std::string_view document_url,
                   const OwnSite& site = {});

// Names of the shell's areas ("window:", "tray:", "opener:", ...) that no page may use beyond
// the commands granted in the command table: such names are refused, other unknown names are
// not found.
bool is_shell_command_name(std::string_view command);

// The refusal text the page receives.
std::string command_refused_error(std::string_view command, std::string_view window_label,
                                  std::string_view document_url);

// "command <name> not found".
std::string unknown_command_error(std::string_view name);

// The addresses that go to the desktop's default handler: web, mail and telephone addresses.
// One pattern serves the native open command and the page scripts, so a page script never
// cancels a click for an address that the native side then refuses. It uses only what reads
// the same in PCRE and in JavaScript (ASCII classes, no flags).
inline constexpr std::string_view kOpenableAddressPattern =
    R"(^((mailto:[A-Za-z0-9_]+)|(tel:\+?[A-Za-z0-9_]+)|(https?://[A-Za-z0-9_]+)).+)";

bool is_openable_address(std::string_view address);

}  // namespace vesk
