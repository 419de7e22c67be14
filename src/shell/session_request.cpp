/*
 * Turns WebKit's cookie list into a Cookie header and puts the session's user agent, cookie, proxy
 * and TLS options on a libcurl handle.
 */
#include "shell/session_request.h"

#include <libsoup/soup.h>

#include "shell/gref.h"

namespace vesk {

std::string take_cookie_header(GList* cookies) {
  GSList* list = nullptr;
  // soup_cookies_to_cookie_header wants a GSList, so the GList's cookies are prepended one by one
  // and the list then reversed, which keeps their order.
  for (GList* c = cookies; c != nullptr; c = c->next) list = g_slist_prepend(list, c->data);
  list = g_slist_reverse(list);
  GCharPtr header(list != nullptr ? soup_cookies_to_cookie_header(list) : nullptr);
  g_slist_free(list);
  // The cookies are freed only after the header has been built from them.
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return header ? header.get() : "";
}

void apply_session_options(CURL* handle, const std::string& user_agent, const std::string& cookie_header,
                           const std::string& proxy, bool verify_tls) {
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
  if (!cookie_header.empty()) curl_easy_setopt(handle, CURLOPT_COOKIE, cookie_header.c_str());
  if (!proxy.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  }
  if (!verify_tls) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  }
}

}  // namespace vesk
