// The page zoom of a window: the engine's own zoom of its web view, as a browser zooms a tab.
//
// The page's zoom script (page-scripts/zoom.js) keeps the zoom text per site in the site's
// local storage and asks for the matching factor through the set_zoom command; the view lays
// the page out at that factor, so clicks, scrolling and the page's own geometry all agree.
#pragma once

#include <webkit2/webkit2.h>

#include <nlohmann/json_fwd.hpp>

#include "app/invoke.h"
#include "core/config.h"

namespace vesk {

// set_zoom {"factor": number}: sets the zoom of the calling document's own view (the top-level
// document of its window; frames cannot call), clamped to the engine's bounds. Answers with
// the factor the view now has.
void set_zoom_command(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply);

// Gives a new view the configured zoom (or 100%) before its first page loads, and again at every
// document it commits: the zoom a document has until its site's own stored zoom asks for
// another, so the first page of a site without a zoom of its own does not change size once its
// script runs.
void apply_configured_zoom(WebKitWebView* view, const WindowConfig& window);

}  // namespace vesk
