// Which navigations of a page the shell takes out of the web view and hands to the desktop:
// those the user started with a click, and only those.
#pragma once

#include <string_view>

namespace vesk {

// The window name under which the page scripts ask for an address to be opened outside the
// app (in the system browser, the mail or phone program). The shell answers such a request
// itself and never opens a window for it.
inline constexpr std::string_view kOpenOutsideTarget = "vesk-open-outside";

enum class NavigationKind {
  InPlace,    // a frame of the page goes to the address
  NewWindow,  // the page asks for a new window showing the address
};

struct NavigationRequest {
  NavigationKind kind = NavigationKind::InPlace;
  std::string_view address;
  std::string_view frame_name;  // the window name a new window was asked for under
  bool user_gesture = false;    // the engine saw the user's click or key behind it
};

enum class NavigationRoute {
  Proceed,      // the web view's own handling
  OpenOutside,  // not in the web view: the desktop opens the address
  Drop,         // nowhere: the request is ignored
};

// A request under kOpenOutsideTarget, and a navigation to a mail or telephone address (which
// no web view shows), go to the desktop when the user started them and nowhere when a script
// did on its own. Everything else proceeds. Whether the address may be opened at all is the
// open rule's to say (is_openable_address).
NavigationRoute route_navigation(const NavigationRequest& request);

// A mail or telephone address that the open rule accepts.
bool is_outside_only_address(std::string_view address);

}  // namespace vesk
