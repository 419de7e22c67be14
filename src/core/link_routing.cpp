/*
 * Sorts a page's navigation into proceed, open on the desktop, or drop, from the request fields
 * and the shared open rule; only a user gesture lets an outside navigation reach the desktop.
 */
#include "core/link_routing.h"

#include "core/permissions.h"

namespace vesk {

bool is_outside_only_address(std::string_view address) {
  const bool web = address.starts_with("http://") || address.starts_with("https://");
  return !web && is_openable_address(address);
}

NavigationRoute route_navigation(const NavigationRequest& request) {
  const bool outside = (request.kind == NavigationKind::NewWindow && request.frame_name == kOpenOutsideTarget) ||
                       is_outside_only_address(request.address);
  if (!outside) return NavigationRoute::Proceed;
  return request.user_gesture ? NavigationRoute::OpenOutside : NavigationRoute::Drop;
}

}  // namespace vesk
