// The bridge between pages and native code: one message channel per web view.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "app/app.h"

namespace vesk {

// A new random token for one web view's bridge.
std::string new_bridge_token();

// The page-side bridge script (the same for every view; tokens are handed out per document).
std::string bridge_script();

// Registers the message channel on the view's content manager and answers the calls that
// carry the view's token. WebKit may deliver a view's messages to the content manager of a
// related view (a pop-up and its opener), and a pop-up runs its opener's page scripts, so
// the token, handed to each document of the view's own top-level frame, names the caller.
void install_bridge(App& app, WebKitUserContentManager* scripts, WebKitWebView* view, const std::string& token);

}  // namespace vesk
