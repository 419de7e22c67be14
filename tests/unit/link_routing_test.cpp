/*
 * Tests two pure functions: route_navigation, which decides for each navigation whether the web
 * view handles it, the system opens it outside the app, or it is dropped, and window_title, which
 * picks the text of the window title. A navigation is described by its kind, its address, the
 * frame name it targets and whether a user gesture caused it. The route cases show that a new
 * window asked for under the outside name opens outside only on a user's click, whatever its
 * scheme. Mail and telephone addresses behave the same way. Anything else proceeds.
 */
#include "core/link_routing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/window_plan.h"

namespace vesk {
namespace {

// One row of the routing table; the first four fields are passed to route_navigation in this
// order, and route is the expected answer.
struct RouteCase {
  NavigationKind kind;
  const char* address;
  const char* frame_name;
  bool user_gesture;
  NavigationRoute route;
};

TEST(NavigationRoutes, OnlyTheUsersClicksLeaveTheApp) {
  using enum NavigationKind;
  using enum NavigationRoute;
  // Held in a local string so that the c_str() pointers stored in the rows below stay valid for
  // the whole loop.
  const std::string outside(kOpenOutsideTarget);
  const RouteCase cases[] = {
      // asked for under the outside name: the user's click opens, a script alone gets nothing
      {NewWindow, "https://example.org/a", outside.c_str(), true, OpenOutside},
      {NewWindow, "http://10.0.0.5:8080/a", outside.c_str(), true, OpenOutside},
      {NewWindow, "https://example.org/a", outside.c_str(), false, Drop},
      // the open rule is checked when opening: a refused address still goes nowhere else
      {NewWindow, "ftp://example.org/", outside.c_str(), true, OpenOutside},
      // mail and telephone addresses, in place or in a new window
      {InPlace, "mailto:someone@example.org", "", true, OpenOutside},
      {InPlace, "mailto:someone@example.org", "", false, Drop},
      {NewWindow, "tel:+15550100", "_blank", true, OpenOutside},
      {NewWindow, "tel:+15550100", "", false, Drop},
      // everything else is the web view's
      {InPlace, "https://example.org/a", "", true, Proceed},
      {InPlace, "https://example.org/a", "", false, Proceed},
      {NewWindow, "https://example.org/a", "_blank", true, Proceed},
      {NewWindow, "https://example.org/a", "Vesk-Open-Outside", true, Proceed},
      {InPlace, "https://example.org/a", outside.c_str(), true, Proceed},
      {InPlace, "about:blank", "", false, Proceed},
      {InPlace, "mailto:", "", true, Proceed},
      {InPlace, "MAILTO:a@example.org", "", true, Proceed},
  };
  // A failing row prints its address, frame name and gesture, so the broken case can be told apart
  // from the others in the table.
  for (const RouteCase& c : cases) {
    EXPECT_EQ(route_navigation({c.kind, c.address, c.frame_name, c.user_gesture}), c.route)
        << c.address << " under '" << c.frame_name << "' gesture " << c.user_gesture;
  }
}

// The configured title wins unless it is absent or empty; then the page title is used unless it is
// only whitespace; then the fallback.
TEST(WindowTitle, ConfiguredElsePageElseFallback) {
  struct Case {
    std::optional<std::string> configured;
    const char* page;
    const char* fallback;
    const char* title;
  };
  // An empty configured string counts as no configured title at all, and a page title of " \t\n"
  // counts as no page title.
  const Case cases[] = {
      {std::nullopt, "(3) general", "Norvane", "(3) general"},
      {std::nullopt, "", "Norvane", "Norvane"},
      {std::nullopt, " \t\n", "example.org", "example.org"},
      {std::string("Team Chat"), "(3) general", "Norvane", "Team Chat"},
      {std::string(""), "(3) general", "Norvane", "(3) general"},
      {std::string(""), "", "Norvane", "Norvane"},
  };
  for (const Case& c : cases) EXPECT_EQ(window_title(c.configured, c.page, c.fallback), c.title) << c.page;
}

}  // namespace
}  // namespace vesk
