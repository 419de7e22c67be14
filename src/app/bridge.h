// The bridge between pages and native code.
//
// The page sees only window.__VESK__ (page-scripts/bridge.js), which relays each call through
// a DOM event to the bridge's private half (page-scripts/bridge-private.js). That half runs in
// a script world of its own: page code cannot read its variables, replace its built-ins or
// reach the message channel, which exists in that world only. Frames never get it. The native
// side hands the private half of each new document of a view's top-level frame a fresh token
// that names the view and the document; a call is judged by the document that sent it.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "app/app.h"

namespace vesk {

// The script world of the bridge's private half.
inline constexpr char kBridgeWorld[] = "vesk-bridge";

// The page-world half and the private half of the bridge script.
std::string bridge_script();
std::string bridge_private_script();

// Registers the message channel on the view's content manager (in the bridge's world) and
// hands each document of the view's top-level frame its token as it commits. WebKit may
// deliver a view's messages to the content manager of a related view (a pop-up and its
// opener), so every channel answers by token, never by the manager it arrived on.
void install_bridge(App& app, WebKitUserContentManager* scripts, WebKitWebView* view);

}  // namespace vesk
