// The notice shown when a page starts a call on an engine built without WebRTC.
#pragma once

#include <webkit2/webkit2.h>

namespace vesk {

// Shows, at the bottom of the window of `view`, why calls do not work in this app, with a
// button that opens the view's current page in the system browser. One notice per view at a
// time; the line "[Vesk] Calls are not available: ..." goes to stderr once per notice.
void show_calls_notice(WebKitWebView* view);

}  // namespace vesk
