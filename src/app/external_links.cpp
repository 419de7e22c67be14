/*
 * Hands addresses to the desktop's default handler and takes a web view's outbound navigations to
 * it. route_user_links_outside hooks the view's policy decisions into on_decide_policy, which asks
 * route_navigation where each navigation goes and, for those sent outside, stops it in the view
 * and calls open_outside. open_outside checks the address and a rate limit shared by every caller,
 * then launches asynchronously and reports through its callback.
 */
#include "app/external_links.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "core/link_routing.h"
#include "core/permissions.h"
#include "core/rate_limit.h"

namespace vesk {
namespace {

// Every address handed on starts a program on the desktop: a few at once and a couple a second
// after that, never a flood, whoever asks (a page's command or the user's clicks).
constexpr double kOpenBurst = 20;
constexpr double kOpensPerSecond = 2;

using Done = std::function<void(std::optional<std::string>)>;

// Only navigation and new-window decisions are routed; any other type returns FALSE and is left to
// the engine's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  NavigationKind kind = NavigationKind::InPlace;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    kind = NavigationKind::NewWindow;
  else if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* frame = webkit_navigation_action_get_frame_name(action);
  const std::string address = uri ? uri : "";
  const NavigationRoute route = route_navigation(
      NavigationRequest{kind, address, frame ? frame : "", webkit_navigation_action_is_user_gesture(action) != FALSE});
  if (route == NavigationRoute::Proceed) return FALSE;  // the next handler decides
  // Every route but Proceed stops the navigation in the view; only OpenOutside then hands the
  // address to the desktop.
  webkit_policy_decision_ignore(decision);
  if (route == NavigationRoute::OpenOutside) {
    open_outside(address, [address](std::optional<std::string> error) {
      if (error) std::fprintf(stderr, "[Vesk] Failed to open %s: %s\n", address.c_str(), error->c_str());
    });
  }
  // TRUE marks the decision as handled, so later handlers leave it alone.
  return TRUE;
}

}  // namespace

void open_outside(const std::string& address, Done done) {
  // One static limiter for the process, so page commands and user clicks draw from the same
  // budget.
  static RateLimit opens(kOpenBurst, kOpensPerSecond);
  if (!is_openable_address(address)) return done("Not allowed to open path " + address);
  if (!opens.take()) return done("Too many addresses opened at once; try again in a moment");
  g_app_info_launch_default_for_uri_async(
      address.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // From here the callback owns the heap copy of `done` and frees it after its single call.
        std::unique_ptr<Done> held(static_cast<Done*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*held)(std::nullopt);
        } else {
          std::string text = error->message;
          g_error_free(error);
          (*held)(std::move(text));
        }
      },
      new Done(std::move(done)));
}

void route_user_links_outside(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace vesk
