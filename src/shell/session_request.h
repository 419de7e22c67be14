// What a request the app sends for a page carries of the page's session, in one place for the
// download client and the notification icon fetch: the Cookie header made from the web view's
// cookie store, and the user agent, cookie, proxy and certificate options of a libcurl handle.
#pragma once

#include <curl/curl.h>
#include <glib.h>

#include <string>

namespace vesk {

// The Cookie header's value for `cookies` (a list of SoupCookie*, as WebKit's cookie manager
// returns it; "" for none). Takes the list and frees it and its cookies.
std::string take_cookie_header(GList* cookies);

// Sets the user agent, the Cookie header (none when empty), the proxy (everything goes through
// it, as in the web view; no_proxy of the environment does not apply) and, when `verify_tls` is
// false, no certificate checks.
void apply_session_options(CURL* handle, const std::string& user_agent, const std::string& cookie_header,
                           const std::string& proxy, bool verify_tls);

}  // namespace vesk
