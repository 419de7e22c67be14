// A page that cannot be loaded shows a clear page of our own in its place (what failed, the
// address, a Retry button) instead of a blank window, and loads again by itself once the network
// can reach its host again. The address stays the one the user was on.
#pragma once

#include <webkit2/webkit2.h>

namespace vesk {

void watch_load_errors(WebKitWebView* view);

}  // namespace vesk
